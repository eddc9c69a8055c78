// Elements and regions of the array classes handed to Python: copies and
// references of elements, nested lists, numpy values, iteration, and the
// two assignment paths of __setitem__. Written once per kind
// (array_items.cpp); the class bodies (array_group_*.h) only pick the class
// of the views they hand out.
//
// Lifetimes: an element reference (`data`, the items of iterating an object
// of at most one dimension) is a polynomial object over an element of the
// buffer; it holds a share of that buffer (through a small owner object) and
// its source object. An iterator holds a buffer share, the layout the source
// had when iteration began and the source. Either stays valid whatever then
// happens to the source (deleted, reshaped, given new storage).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/array_layout.h"
#include "core/poly_array.h"
#include "python/array_numpy.h"
#include "python/array_types.h"

namespace corvane {

// A buffer share and where an array's or view's elements lie in it.
template <class Kind, class C>
struct ArrayTarget {
  using P = liborv::Poly<Kind, C>;
  using Buffer = typename liborv::PolyArray<Kind, C>::Buffer;
  std::shared_ptr<Buffer> buffer;
  liborv::StridedLayout layout;

  liborv::StridedAccess<P> Access() const { return liborv::AccessAt(buffer->data(), layout); }
};

template <class V>
auto TargetOf(const V& v) {
  using P = typename V::P;
  return ArrayTarget<typename P::kind_type, typename P::coef_type>{v.buffer(), liborv::LayoutOf(v)};
}

// An iterator over the first axis of an array or view (the Python class
// "iterator"): each step makes the k-th item through `make`.
struct ArrayIterator {
  using Make = py::object (*)(ArrayIterator&, std::size_t k);
  py::object source;             // kept alive by every item too
  std::shared_ptr<void> buffer;  // the buffer the layout refers to
  py::object owner;              // the buffer share element references hold
  liborv::StridedLayout layout;  // of the source when iteration began
  std::size_t next = 0;
  std::size_t count = 0;
  Make make = nullptr;
};

// The Python iterator object; it keeps `it.source` alive.
py::object MakeArrayIterator(ArrayIterator&& it);
// Makes the iterator's class; called once, with the array classes.
void DefineArrayIterator();

// A buffer of strides kept for the calling thread. Its destructor is
// registered with the thread at its first use, which with memory short ends
// the process: the importing thread uses it first at start-up.
liborv::ArrayStrides& ThreadStrides();

// A tuple of Python ints (shape, strides).
py::tuple IntTuple(const liborv::ArrayShape& values);
py::tuple IntTuple(const liborv::ArrayStrides& values);

// A small Python object that holds a share of a buffer: element references
// keep it alive instead of the whole source chain's storage.
py::object BufferOwner(std::shared_ptr<void> buffer);

template <class Kind, class C>
struct ArrayElements {
  using P = liborv::Poly<Kind, C>;
  using A = liborv::PolyArray<Kind, C>;
  using Buffer = typename A::Buffer;
  using Target = ArrayTarget<Kind, C>;
  using Read = liborv::ConstAccess<Kind, C>;

  // A new polynomial object holding a copy of p.
  static py::object Copy(const P& p);
  // A polynomial object over a buffer element, keeping `owner` (a
  // BufferOwner of that buffer) alive: the storage is all it reaches. Not
  // the array or view it came through: the polynomial classes are outside
  // the cyclic collector, so a reference kept on its own array's subclass
  // instance would hold that array in a cycle the collector cannot see.
  static py::object Ref(P* element, py::handle owner);
  // `data`: the first element of the buffer as a reference, None without one.
  static py::object First(const std::shared_ptr<Buffer>& buffer);

  // Nested lists of element copies in the shape (numpy's tolist: no dimension
  // gives the element itself).
  static py::object ToList(const Read& a);
  // The constants of the elements in a numpy array of the shape.
  static NumpyResult<C> ToNumpy(const Read& a);

  // Element iteration (at most one dimension) of a target.
  static py::object IterateElements(const Target& t, py::handle source);
  // numpy's object array of copies of the elements, in the shape. numpy's
  // reading of a sequence would lose the shape of an array of no dimension
  // or with an empty axis, and stop where the views stop nesting.
  static py::object ToObjectArray(const Read& a);

  // Assignment of one polynomial to what a resolved key (liborv::ResolveKey)
  // addresses from `first`: the element, or every element of the region.
  // All or nothing.
  static void AssignPoly(P* first, const liborv::ResolvedKey& r, const P& value);
  // Assignment of an array-like value to a resolved region, with
  // broadcasting.
  static void AssignArray(P* first, const liborv::StridedLayout& region, const Read& value);
};

}  // namespace corvane
