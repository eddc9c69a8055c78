#include "python/array_items.h"

#include <array>
#include <utility>

#include "core/poly_array_ops.h"
#include "python/array_convert.h"
#include "python/lifetime.h"
#include "python/new_sequences.h"

namespace corvane {

namespace {
// Taken by value: making the tuple can start a collection, and a finaliser
// run by it can reshape the array whose shape is being read.
template <class T>
py::tuple IntTupleOf(std::vector<T> values) {
  py::tuple out = NewTuple(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t k = 0; k < values.size(); ++k) {
    PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), py::int_(values[k]).release().ptr());
  }
  return out;
}
}  // namespace

py::tuple IntTuple(const liborv::ArrayShape& values) { return IntTupleOf(values); }
py::tuple IntTuple(const liborv::ArrayStrides& values) { return IntTupleOf(values); }

py::object BufferOwner(std::shared_ptr<void> buffer) {
  return py::capsule(new std::shared_ptr<void>(std::move(buffer)),
                     [](void* p) { delete static_cast<std::shared_ptr<void>*>(p); });
}

namespace {

std::array<py::object*, 2> KeptByIterator(ArrayIterator& it) { return {&it.source, &it.owner}; }

}  // namespace

void DefineArrayIterator() {
  // Local to the module and in no namespace, as the binding library makes
  // its own iterator classes; made with the array classes rather than on
  // first use, where memory running short would leave it half made.
  py::class_<ArrayIterator> cls(py::handle(), "iterator", py::module_local(),
                                Collectable<ArrayIterator, &KeptByIterator>());
  RefuseUnconstructed(cls);  // in no namespace: RefuseBareNew never sees it
  DefineSteps(cls, [](ArrayIterator& s, std::size_t k) { return k < s.count ? s.make(s, k) : py::object(); });
}

py::object MakeArrayIterator(ArrayIterator&& it) { return py::cast(std::move(it)); }

liborv::ArrayStrides& ThreadStrides() {
  thread_local liborv::ArrayStrides strides;
  return strides;
}

namespace {

// A new object over a new polynomial made from `source` (copied or moved):
// the copy and move policies would hand back an existing wrapper of the
// source (an element reference) instead.
template <class P, class Source>
py::object NewObjectOf(Source&& source) {
  return py::cast(new P(std::forward<Source>(source)), py::return_value_policy::take_ownership);
}

}  // namespace

template <class Kind, class C>
py::object ArrayElements<Kind, C>::Copy(const P& p) {
  return NewObjectOf<P>(p);
}

template <class Kind, class C>
py::object ArrayElements<Kind, C>::Ref(P* element, py::handle owner) {
  // An element that has a wrapper already is handed out as that object as
  // it is: it holds a share of the buffer the element lives in.
  if (py::object existing = ExistingWrapper(static_cast<const P*>(element))) return existing;
  py::object ref = py::cast(element, py::return_value_policy::reference);
  TieLifetime(ref, owner);
  return ref;
}

template <class Kind, class C>
py::object ArrayElements<Kind, C>::First(const std::shared_ptr<Buffer>& buffer) {
  if (buffer->empty()) return py::none();
  return Ref(buffer->data(), BufferOwner(buffer));
}

namespace {

// A list of n empty slots. The binding library's own raises RuntimeError
// when the list cannot be had; an empty array's extents can ask for any
// length at no cost in elements, so this one raises Python's MemoryError.
py::list NewList(std::size_t n) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (list == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(list);
}

// The lists of the elements from `first` on, each element moved into its
// polynomial object.
template <class Kind, class C>
py::object ListLevel(const liborv::StridedAccess<liborv::Poly<Kind, C>>& a, liborv::Poly<Kind, C>* first,
                     std::size_t axis) {
  CheckNesting(axis);
  const std::size_t n = a.shape[axis];
  py::list out = NewList(n);
  const std::ptrdiff_t stride = a.strides[axis];
  for (std::size_t i = 0; i < n; ++i) {
    py::object item = axis + 1 == a.ndim() ? NewObjectOf<liborv::Poly<Kind, C>>(std::move(*first))
                                           : ListLevel(a, first, axis + 1);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
    // Not past the last one: the step after it may leave the storage.
    if (i + 1 < n) first += stride;
  }
  return out;
}

// The nested lists of an array without elements, made from its shape alone:
// its storage may be none, and its strides need not address anything.
py::object EmptyLevel(const liborv::ArrayShape& shape, std::size_t axis) {
  CheckNesting(axis);
  const std::size_t n = shape[axis];
  py::list out = NewList(n);
  // An extent of 0 at or after this axis ends the nesting before the last.
  for (std::size_t i = 0; i < n; ++i) {
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), EmptyLevel(shape, axis + 1).release().ptr());
  }
  return out;
}

}  // namespace

template <class Kind, class C>
py::object ArrayElements<Kind, C>::ToList(const Read& a) {
  if (a.ndim() == 0) return Copy(*a.first);
  if (a.size() == 0) return EmptyLevel(a.shape, 0);
  // Copied before any list is made: making a list can start a collection,
  // whose finalizers may change the elements `a` reads or free their
  // storage. The copy is this call's own.
  A copy = liborv::CopyToArray(a);
  const liborv::StridedAccess<P> all = liborv::AccessAt(copy.buffer()->data(), liborv::LayoutOf(copy));
  return ListLevel(all, all.first, 0);
}

template <class Kind, class C>
NumpyResult<C> ArrayElements<Kind, C>::ToNumpy(const Read& a) {
  const std::size_t n = a.size();
  liborv::CheckElementCount(n, sizeof(C));
  std::vector<C> out(n);
  liborv::ConstantsInto(a, out.data());
  return MakeNumpyArray(std::move(out), a.shape);
}

template <class Kind, class C>
py::object ArrayElements<Kind, C>::IterateElements(const Target& t, py::handle source) {
  ArrayIterator it;
  it.source = py::reinterpret_borrow<py::object>(source);
  it.buffer = t.buffer;
  it.owner = BufferOwner(t.buffer);
  it.layout = t.layout;
  it.count = t.layout.shape.empty() ? 1 : t.layout.shape[0];
  it.make = [](ArrayIterator& s, std::size_t k) {
    auto* data = static_cast<Buffer*>(s.buffer.get())->data();
    std::ptrdiff_t position = s.layout.offset;
    if (!s.layout.shape.empty()) position += static_cast<std::ptrdiff_t>(k) * s.layout.strides[0];
    return Ref(data + position, s.owner);
  };
  return MakeArrayIterator(std::move(it));
}

template <class Kind, class C>
py::object ArrayElements<Kind, C>::ToObjectArray(const Read& a) {
  // The numpy array owns its elements, as every numpy result does: with
  // references, an element changed in place through it (objects[0] += 1)
  // changed the array. Copied before any object is made, as for tolist: a
  // collection started by making one may change or free what `a` reads.
  std::vector<P*> elements;
  A copy;
  if (a.size() != 0) {
    copy = liborv::CopyToArray(a);
    elements.reserve(a.size());
    liborv::AccessAt(copy.buffer()->data(), liborv::LayoutOf(copy)).ForEach([&](P& e) { elements.push_back(&e); });
  }
  return MakeNumpyObjectArray(a.shape, [&](std::size_t k) { return NewObjectOf<P>(std::move(*elements[k])); });
}

template <class Kind, class C>
void ArrayElements<Kind, C>::AssignPoly(P* first, const liborv::ResolvedKey& r, const P& value) {
  if (r.element) {
    P& e = first[r.layout.offset];
    if (&e == &value) return;
    // Copied before the element is replaced: a copy assignment that ran out
    // of memory part way would leave the element neither old nor new.
    P copy(value);
    e = std::move(copy);
  } else {
    liborv::FillElements(liborv::AccessAt(first, r.layout), value);
  }
}

template <class Kind, class C>
void ArrayElements<Kind, C>::AssignArray(P* first, const liborv::StridedLayout& region, const Read& value) {
  liborv::AssignBroadcast(liborv::AccessAt(first, region), value);
}

template struct ArrayElements<liborv::Binary, double>;
template struct ArrayElements<liborv::Binary, int>;
template struct ArrayElements<liborv::Ising, double>;
template struct ArrayElements<liborv::Ising, int>;

}  // namespace corvane
