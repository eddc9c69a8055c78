// Group 1 of an array class body (see array_class.h): the constructors of
// the array class, then the properties and the shape methods.
#pragma once

#include <pybind11/pybind11.h>

#include "python/array_context.h"
#include "python/array_convert.h"
#include "python/py_args.h"

namespace corvane {

template <class Kind, class C, int Level>
void RegisterConstructionGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using A = typename ArrayClassContext<Kind, C, Level>::A;
  if constexpr (ArrayClassContext<Kind, C, Level>::kIsArray) {
    // A tuple is always a shape (it comes before the Iterable overload), any
    // other iterable is data, anything else (also no argument) is a shape.
    ctx.cls.def(py::init([](SelfArg<A> src) { return A(*src.ptr); }))
        .def(py::init([](const py::tuple& shape) { return A(TupleToShape(shape)); }), py::arg("shape"))
        .def(py::init([](const ArrayLikeArg& object) { return IterableToPolyArray<Kind, C>(object.object); }),
             py::arg("object"))
        .def(py::init([](const py::args& args) { return A(TupleToShape(args)); }));
  }
  // The properties (data, size, itemsize, ndim, strides, shape, isview), T,
  // transpose and view (as kDeepest selects), then copy, diagonal, fill,
  // flatten, ravel, roll, reshape, sum, tolist, numpy go here.
}

}  // namespace corvane
