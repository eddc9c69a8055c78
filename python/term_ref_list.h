// Results that hand out references to the constraint terms stored in a model:
// a list of term references (input_constraints) and a list of (reference,
// satisfied) pairs (check_constraints). Each reference object keeps the model
// object alive, so it never outlives the term list it reads; a reference whose
// term has gone raises IndexError (ConstraintTermRef resolves by position).
#pragma once

#include <Python.h>

#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace corvane {

template <class Ref>
struct TermRefList {
  std::vector<Ref> refs;
};

template <class Ref>
struct TermRefCheckList {
  std::vector<std::pair<Ref, bool>> items;
};

}  // namespace corvane

namespace pybind11::detail {

// A new reference object for `ref`, tied to `owner`.
template <class Ref>
object NewTermRef(Ref&& ref, handle owner) {
  object o = reinterpret_steal<object>(make_caster<Ref>::cast(std::move(ref), return_value_policy::move, owner));
  if (!o) throw error_already_set();
  keep_alive_impl(o, owner);
  return o;
}

template <class Ref>
struct type_caster<corvane::TermRefList<Ref>> {
  PYBIND11_TYPE_CASTER(corvane::TermRefList<Ref>, const_name("List[") + make_caster<Ref>::name + const_name("]"));

  bool load(handle, bool) { return false; }

  static handle cast(corvane::TermRefList<Ref>&& src, return_value_policy, handle owner) {
    list result(src.refs.size());
    for (std::size_t i = 0; i < src.refs.size(); ++i) {
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), NewTermRef(std::move(src.refs[i]), owner).release().ptr());
    }
    return result.release();
  }
};

template <class Ref>
struct type_caster<corvane::TermRefCheckList<Ref>> {
  PYBIND11_TYPE_CASTER(corvane::TermRefCheckList<Ref>,
                       const_name("List[Tuple[") + make_caster<Ref>::name + const_name(", bool]]"));

  bool load(handle, bool) { return false; }

  static handle cast(corvane::TermRefCheckList<Ref>&& src, return_value_policy, handle owner) {
    list result(src.items.size());
    for (std::size_t i = 0; i < src.items.size(); ++i) {
      object ref = NewTermRef(std::move(src.items[i].first), owner);
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                      make_tuple(ref, bool_(src.items[i].second)).release().ptr());
    }
    return result.release();
  }
};

}  // namespace pybind11::detail
