// Group 1 of an array class body (see array_class.h): the constructors of
// the array class, then the properties and the shape methods.
#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/array_layout.h"
#include "core/poly_array_ops.h"
#include "python/array_args.h"
#include "python/array_context.h"
#include "python/array_convert.h"
#include "python/array_group_items.h"
#include "python/array_group_module.h"
#include "python/array_items.h"
#include "python/py_args.h"

namespace corvane {

// The elements' size as the module reports it (one polynomial record).
inline constexpr int kElementItemSize = 80;

// Nothing here holds state: each helper works on the object passed in. Permuted goes through
// M::Reordered and so shares the buffer except on the deepest class, Reshaped and Flat return new
// arrays, and Fill writes into the existing buffer.
template <class Kind, class C, int Level>
struct ShapeMethods {
  using M = ItemMethods<Kind, C, Level>;
  using Self = typename M::Self;
  using P = typename M::P;
  using E = typename M::E;
  using A = typename ArrayClassContext<Kind, C, Level>::A;
  using Me = SelfArg<Self>;
  using Extents = ListArg<IndexArg<int>>;

  static std::vector<int> Ints(const Extents& l) {
    std::vector<int> out;
    out.reserve(l.items.size());
    for (const auto& item : l.items) out.push_back(item.value);
    return out;
  }

  // Only the layout is permuted: shape (2, 3) with strides (3, 1) and perm (1, 0) becomes shape
  // (3, 2) with strides (1, 3), over the same elements. On the deepest class the result is a copy
  // instead.
  static py::object Permuted(const Me& self, const std::vector<int>& perm) {
    const Self& s = *self.ptr;
    return M::Reordered(self.object, s, liborv::PermutedAxes(M::Own(s), perm));
  }
  static A Reshaped(const Self& s, const std::vector<int>& extents) {
    // The extents are settled against the element count before anything is copied.
    liborv::ArrayShape shape = liborv::ReshapedExtents(extents, s.size());
    A out = liborv::CopyToArray(ReadAccess(s));
    // Only the fresh copy changes shape here; s keeps its own, unlike with the shape setter below.
    out.SetShape(std::move(shape));
    return out;
  }
  static A Flat(const Self& s) {
    A out = liborv::CopyToArray(ReadAccess(s));
    // One axis as long as the element count: shape (2, 3) becomes (6).
    out.SetShape({out.size()});
    return out;
  }
  template <class Value>
  static void Fill(const Self& s, const Value& value) {
    // The const on s does not cover its elements: they live in the shared buffer, so the array and
    // its other views see the new value. The temporary target holds a share of that buffer until
    // the fill ends.
    liborv::FillElements(TargetOf(s).Access(), value);
  }
};

// The order of the definitions matters, as pybind11 tries overloads in the order they were
// registered. The py::args forms come last because they accept any positional arguments: placed
// first, transpose((1, 0)) would reach them as one argument that is itself a tuple.
template <class Kind, class C, int Level>
void RegisterConstructionGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using S = ShapeMethods<Kind, C, Level>;
  using M = typename S::M;
  using A = typename S::A;
  using P = typename S::P;
  using E = typename S::E;
  using Self = typename S::Self;
  using Me = typename S::Me;
  auto& cls = ctx.cls;
  if constexpr (ArrayClassContext<Kind, C, Level>::kIsArray) {
    // A tuple is always a shape (it comes before the Iterable overload), any
    // other iterable is data, anything else (also no argument) is a shape.
    cls.def(py::init([](SelfArg<A> src) { return A(*src.ptr); }))
        .def(py::init([](const py::tuple& shape) { return A(TupleToShape(shape)); }), py::arg("shape"))
        .def(py::init([](const ArrayLikeArg& object) { return IterableToPolyArray<Kind, C>(object.object); }),
             py::arg("object"))
        .def(py::init([](const py::args& args) { return A(TupleToShape(args)); }));
  }

  // Strides count elements, not bytes: an array of shape (2, 3) reports (3, 1), without the item
  // size multiplied in.
  cls.def_property_readonly("data", [](const Me& self) { return E::First(self.ptr->buffer()); })
      .def_property_readonly("size", [](const Self& s) -> std::size_t { return s.size(); })
      .def_property_readonly("itemsize", [](const Self&) { return kElementItemSize; })
      .def_property_readonly("ndim", [](const Self& s) -> std::size_t { return s.ndim(); })
      .def_property_readonly("strides", [](const Self& s) { return IntTuple(s.strides()); });
  auto shape = [](const Self& s) { return IntTuple(s.shape()); };
  if constexpr (ArrayClassContext<Kind, C, Level>::kIsArray) {
    // In place: the buffer (and every view of it) is kept.
    cls.def_property("shape", shape, [](A& a, const typename S::Extents& extents) {
      // The element count stays as it is, so 6 elements may go from (2, 3) to (3, 2). Views taken
      // earlier carry their own shape, strides and offset, and keep addressing the same elements.
      a.SetShape(liborv::ReshapedExtents(S::Ints(extents), a.size()));
    });
  } else {
    // With no setter, assigning to the shape of a view raises AttributeError; reshape gives a copy
    // instead.
    cls.def_property_readonly("shape", shape);
  }
  // The class alone decides this: an array whose buffer is shared with views still reports False.
  cls.def_property_readonly("isview", [](const Self&) { return !ArrayClassContext<Kind, C, Level>::kIsArray; });

  // On the deepest class T and transpose still succeed, returning copies whose changes do not
  // reach self, whereas view raises there because it goes straight to M::Deeper.
  cls.def_property_readonly("T", [](const Me& self) {
       return M::Reordered(self.object, *self.ptr, liborv::ReversedAxes(M::Own(*self.ptr)));
     })
      .def("transpose",
           [](const Me& self) { return M::Reordered(self.object, *self.ptr, liborv::ReversedAxes(M::Own(*self.ptr))); })
      .def("transpose", [](const Me& self, const py::tuple& axes) { return S::Permuted(self, TupleToIntVector(axes)); },
           py::arg("axes"))
      .def("transpose", [](const Me& self, const py::args& axes) { return S::Permuted(self, TupleToIntVector(axes)); })
      .def("view", [](const Me& self) { return M::Deeper(self.object, *self.ptr, M::Own(*self.ptr)); });

  // Apart from fill, which writes in place, these return new arrays. That includes ravel, which in
  // NumPy may return a view.
  cls.def("copy", [](const Self& s) { return liborv::CopyToArray(ReadAccess(s)); })
      .def(
          "diagonal",
          [](const Self& s, IndexArg<int> offset, IndexArg<std::uint64_t> axis1, IndexArg<std::uint64_t> axis2) {
            // The layout is relative to the first element of s, and ReadAt adds the start of a
            // view. For shape (3, 3) with strides (3, 1), offset 1 starts at element 1 and steps
            // by 3 + 1 = 4, giving elements 1 and 5.
            return liborv::CopyToArray(M::ReadAt(s, liborv::DiagonalLayout(M::Own(s), offset.value, axis1.value,
                                                                           axis2.value)));
          },
          py::arg("offset") = 0, py::arg("axis1") = 0, py::arg("axis2") = 1)
      .def("fill", [](const Self& s, const SelfArg<P>& value) { S::Fill(s, *value.ptr); }, py::arg("value"))
      .def("fill", [](const Self& s, IndexArg<int> value) { S::Fill(s, P(value.value)); }, py::arg("value"))
      .def("fill", [](const Self& s, FloatArg value) { S::Fill(s, P(value.value)); }, py::arg("value"))
      .def("flatten", [](const Self& s) { return S::Flat(s); })
      .def("ravel", [](const Self& s) { return S::Flat(s); })
      .def("roll", [](const Self& s, IndexArg<int> shift) { return liborv::RollFlat(ReadAccess(s), shift.value); },
           py::arg("shift"))
      .def(
          "roll",
          [](const Self& s, IndexArg<int> shift, IndexArg<int> axis) {
            return liborv::RollAlong(ReadAccess(s), shift.value, liborv::RollAxis(axis.value, s.ndim()));
          },
          py::arg("shift"), py::arg("axis"))
      .def("reshape", [](const Self& s, const typename S::Extents& shape) { return S::Reshaped(s, S::Ints(shape)); },
           py::arg("shape"))
      .def("reshape", [](const Self& s, const py::args& shape) { return S::Reshaped(s, TupleToIntVector(shape)); });
  // For shape (2, 3), sum(0) gives an array of shape (3), while sum((0, 1)) leaves no axis and
  // gives a polynomial.
  RegisterSumMethods(ctx);
  cls.def("tolist", [](const Self& s) { return E::ToList(ReadAccess(s)); })
      .def("numpy", [](const Self& s) { return E::ToNumpy(ReadAccess(s)); });
}

}  // namespace corvane
