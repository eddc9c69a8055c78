// The C++ values behind the Python constraint classes, for every binding unit
// that passes constraints, terms or constraint lists between Python and C++.
// Include this header in any unit that casts these types (before
// pybind11/stl.h if it uses that): the casters declared here must be the same
// in every unit.
//
// Python class (prefix Binary)  C++ value held by the Python object
//   BinaryConstraint            liborv::Constraint<Binary, double>, owned
//   BinaryConstraintTerm        TermObject<Binary, double>: an owned term, or a
//                               view of one term of a constraint list
//   BinaryConstraintTermRef     TermRefObject<Binary, double>: a view of one
//                               term held by another object (a quadratic model)
//   BinaryConstraints           std::vector<ConstraintTerm<Binary, double, double>>, owned
//
// A view never points into storage: it holds a strong reference to the
// Python object that owns the term (so the owner lives as long as the view)
// and the term's position, and finds the term again on every use, checking
// the position against the owner's current length. A view whose position no
// longer exists raises IndexError; one whose position holds another term after
// an insertion or deletion sees that term, as a position in a Python list
// would.
//
// Functions may take and return liborv::ConstraintTerm<K, C, C> directly: the
// caster below loads it from a term object (owned or view, resolved at the
// call) and returns a term by value as a new owned term object.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/constraint.h"

namespace corvane {

namespace py = pybind11;

// One term held inside another Python object: the owner, how to reach the
// owner's term list, and the term's position in it.
template <class Kind, class C>
struct TermSlot {
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  using Terms = std::vector<Term>;
  // The owner's term list, or nullptr when the owner holds none (anymore).
  using Resolver = Terms* (*)(py::handle owner);

  py::object owner;
  Resolver resolve = nullptr;
  std::size_t index = 0;

  Term& Get() const {
    Terms* terms = owner ? resolve(owner) : nullptr;  // no owner: let go by the cyclic collector
    if (terms == nullptr || index >= terms->size()) {
      throw py::index_error("the constraint term that this object refers to no longer exists");
    }
    return (*terms)[index];
  }
};

// The value of the term classes.
template <class Kind, class C>
class TermObject {
 public:
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  using Slot = TermSlot<Kind, C>;

  explicit TermObject(Term t) : state_(std::in_place_index<0>, std::move(t)) {}
  explicit TermObject(Slot slot) : state_(std::in_place_index<1>, std::move(slot)) {}

  Term& Get() { return state_.index() == 0 ? std::get<0>(state_) : std::get<1>(state_).Get(); }
  const Term& Get() const { return state_.index() == 0 ? std::get<0>(state_) : std::get<1>(state_).Get(); }
  bool IsView() const { return state_.index() == 1; }
  // The object a view keeps alive (for the cyclic collector), or null.
  py::object* KeptOwner() { return state_.index() == 1 ? &std::get<1>(state_).owner : nullptr; }

 private:
  std::variant<Term, Slot> state_;
};

// The value of the term-reference classes: always a view.
template <class Kind, class C>
class TermRefObject {
 public:
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  using Slot = TermSlot<Kind, C>;

  explicit TermRefObject(Slot slot) : slot_(std::move(slot)) {}

  Term& Get() const { return slot_.Get(); }
  const Slot& slot() const { return slot_; }
  py::object* KeptOwner() { return &slot_.owner; }

 private:
  Slot slot_;
};

// A term reference to term `index` of the list that `resolve` finds in
// `owner` (for a quadratic model: its constraint terms). The reference keeps
// `owner` alive. For example, with `self` the Python model object:
//
//   auto resolve = [](py::handle h) -> Terms* { return &py::cast<Model&>(h).constraints; };
//   py::object ref = py::cast(MakeTermRef<Kind, C>(self, resolve, i));
//
// Never hand a term list to Python by reference (a non-owning list object
// over another object's storage): return a copy, or term references.
template <class Kind, class C>
TermRefObject<Kind, C> MakeTermRef(py::object owner, typename TermSlot<Kind, C>::Resolver resolve,
                                   std::size_t index) {
  return TermRefObject<Kind, C>(TermSlot<Kind, C>{std::move(owner), resolve, index});
}

}  // namespace corvane

// The constraint lists are classes of their own, never Python lists.
PYBIND11_MAKE_OPAQUE(std::vector<liborv::ConstraintTerm<liborv::Binary, double, double>>)
PYBIND11_MAKE_OPAQUE(std::vector<liborv::ConstraintTerm<liborv::Binary, int, int>>)
PYBIND11_MAKE_OPAQUE(std::vector<liborv::ConstraintTerm<liborv::Ising, double, double>>)
PYBIND11_MAKE_OPAQUE(std::vector<liborv::ConstraintTerm<liborv::Ising, int, int>>)

namespace pybind11::detail {

// liborv::ConstraintTerm through the term classes.
template <class Kind, class C>
class type_caster<liborv::ConstraintTerm<Kind, C, C>> {
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  using Object = corvane::TermObject<Kind, C>;

 public:
  static constexpr auto name = const_name<Object>();

  bool load(handle src, bool convert) { return inner_.load(src, convert); }

  static handle cast(const Term& t, return_value_policy, handle parent) {
    return type_caster_base<Object>::cast(Object(t), return_value_policy::move, parent);
  }
  static handle cast(Term&& t, return_value_policy, handle parent) {
    return type_caster_base<Object>::cast(Object(std::move(t)), return_value_policy::move, parent);
  }
  static handle cast(const Term* t, return_value_policy policy, handle parent) {
    if (t == nullptr) return none().release();
    return cast(*t, policy, parent);
  }

  template <class T>
  using cast_op_type = detail::cast_op_type<T>;

  // NOLINTNEXTLINE(google-explicit-constructor)
  operator Term*() {
    Object* o = inner_;
    return o == nullptr ? nullptr : &o->Get();
  }
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator Term&() {
    Object& o = inner_;  // None loaded in the converting pass: reference_cast_error, the next overload
    return o.Get();
  }

 private:
  type_caster_base<Object> inner_;
};

}  // namespace pybind11::detail
