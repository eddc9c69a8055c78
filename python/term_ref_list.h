// Results that hand out references to the constraint terms stored in a model:
// a list of term references (input_constraints) and a list of (reference,
// satisfied) pairs (check_constraints). The C++ result holds positions only;
// the caster makes each reference object from the model's Python object (the
// call's self), so every reference keeps the model alive and finds its term by
// position on each use (python/constraint_objects.h): it never reaches storage
// that the model has moved, and raises IndexError for a term that is gone.
#pragma once

#include <Python.h>

#include <cstddef>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/constraint_objects.h"
#include "python/new_sequences.h"

namespace corvane {

template <class Model>
struct TermRefList {
  std::vector<std::size_t> positions;
};

template <class Model>
struct TermRefCheckList {
  std::vector<std::pair<std::size_t, bool>> items;
};

template <class Model>
struct ModelTermRefs {
  using Kind = typename Model::kind_type;
  using C = typename Model::coef_type;
  using Object = TermRefObject<Kind, C>;

  static typename TermSlot<Kind, C>::Terms* Resolve(py::handle owner) {
    return &py::cast<Model&>(owner).constraint_terms_;
  }
  static py::object Make(py::handle owner, std::size_t position) {
    return py::cast(MakeTermRef<Kind, C>(py::reinterpret_borrow<py::object>(owner), &Resolve, position));
  }
};

}  // namespace corvane

namespace pybind11::detail {

template <class Model>
struct type_caster<corvane::TermRefList<Model>> {
  using Refs = corvane::ModelTermRefs<Model>;
  PYBIND11_TYPE_CASTER(corvane::TermRefList<Model>,
                       const_name("List[") + make_caster<typename Refs::Object>::name + const_name("]"));

  bool load(handle, bool) { return false; }

  static handle cast(const corvane::TermRefList<Model>& src, return_value_policy, handle owner) {
    list result = corvane::NewList(static_cast<Py_ssize_t>(src.positions.size()));
    for (std::size_t i = 0; i < src.positions.size(); ++i) {
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), Refs::Make(owner, src.positions[i]).release().ptr());
    }
    return result.release();
  }
};

template <class Model>
struct type_caster<corvane::TermRefCheckList<Model>> {
  using Refs = corvane::ModelTermRefs<Model>;
  PYBIND11_TYPE_CASTER(corvane::TermRefCheckList<Model>,
                       const_name("List[Tuple[") + make_caster<typename Refs::Object>::name + const_name(", bool]]"));

  bool load(handle, bool) { return false; }

  static handle cast(const corvane::TermRefCheckList<Model>& src, return_value_policy, handle owner) {
    list result = corvane::NewList(static_cast<Py_ssize_t>(src.items.size()));
    for (std::size_t i = 0; i < src.items.size(); ++i) {
      const auto& [position, satisfied] = src.items[i];
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                      make_tuple(Refs::Make(owner, position), bool_(satisfied)).release().ptr());
    }
    return result.release();
  }
};

}  // namespace pybind11::detail
