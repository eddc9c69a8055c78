// Group 2 of an array class body (see array_class.h): __len__, __getitem__
// (int; int, int; int, int, int; tuple; slice) and the twenty-four
// __setitem__ overloads (value kinds in operand order, each with the keys
// tuple, slice, object).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/array_args.h"
#include "python/array_context.h"
#include "python/array_convert.h"
#include "python/array_items.h"
#include "python/array_keys.h"
#include "python/lifetime.h"
#include "python/py_args.h"

namespace corvane {

// What the item group and the other groups of a class body share: where the
// object's elements start, and the objects handed out for an element or a
// region of it.
template <class Kind, class C, int Level>
struct ItemMethods {
  using Ctx = ArrayClassContext<Kind, C, Level>;
  using Self = typename Ctx::Self;
  using P = typename Ctx::P;
  using E = ArrayElements<Kind, C>;
  using Items = liborv::KeyItems;
  static constexpr bool kDeepest = Ctx::kDeepest;

  static std::ptrdiff_t Start(const Self& s) {
    if constexpr (Ctx::kIsArray) {
      return 0;
    } else {
      return s.offset();
    }
  }

  // A view one level deeper over `region` (its offset relative to the first
  // element of s), keeping `self` alive; on the deepest class the error
  // every such request ends in.
  static py::object Deeper(py::handle self, const Self& s, liborv::StridedLayout&& region) {
    if constexpr (kDeepest) {
      throw std::runtime_error("Nested array view too deep");
    } else {
      using D = ArrayValue<Kind, C, Level + 1>;
      D view(s.buffer(), Start(s) + region.offset, std::move(region.shape), std::move(region.strides));
      return KeepAlive(py::cast(std::move(view)), self);
    }
  }

  static P* First(const Self& s) { return s.buffer()->data() + Start(s); }

  // The strides of s for the key work of one call (an array's are made in
  // a buffer kept for the thread, sparing an allocation per access; nothing
  // runs Python code while they are used).
  static const liborv::ArrayStrides& Strides(const Self& s) {
    if constexpr (Ctx::kIsArray) {
      liborv::ArrayStrides& strides = ThreadStrides();
      liborv::RowMajorStridesInto(s.shape(), strides);
      return strides;
    } else {
      return s.strides();
    }
  }

  // The layout of s relative to its first element.
  static liborv::StridedLayout Own(const Self& s) { return {s.shape(), s.strides(), 0}; }
  // The elements a layout relative to the first element of s places.
  static liborv::ConstAccess<Kind, C> ReadAt(const Self& s, const liborv::StridedLayout& l) {
    return liborv::AccessAt<const P>(s.buffer()->data() + Start(s), l);
  }

  // s with its axes reordered: a view one level deeper, or on the deepest
  // class a new array holding copies.
  static py::object Reordered(py::handle self, const Self& s, liborv::StridedLayout&& l) {
    if constexpr (kDeepest) {
      return py::cast(liborv::CopyToArray(ReadAt(s, l)));
    } else {
      return Deeper(self, s, std::move(l));
    }
  }

  // Iteration over the first axis: sub-views one level deeper for two or
  // more dimensions, element references for fewer.
  static py::object Iterate(const SelfArg<Self>& self) {
    const Self& s = *self.ptr;
    auto target = TargetOf(s);
    if (s.ndim() < 2) return E::IterateElements(target, self.object);
    ArrayIterator it;
    it.source = py::reinterpret_borrow<py::object>(self.object);
    it.count = s.shape()[0];
    it.buffer = std::move(target.buffer);
    it.layout = std::move(target.layout);
    it.make = &SubViewItem;
    return MakeArrayIterator(std::move(it));
  }
  static py::object SubViewItem(ArrayIterator& it, std::size_t k) {
    if constexpr (kDeepest) {
      throw py::type_error("cannot iterate over the sub-arrays of a " + std::to_string(Ctx::kLevel) +
                           "-level view: they would be a view one level too deep");
    } else {
      using D = ArrayValue<Kind, C, Level + 1>;
      const liborv::StridedLayout& l = it.layout;
      D view(std::static_pointer_cast<typename E::Buffer>(it.buffer),
             l.offset + static_cast<std::ptrdiff_t>(k) * l.strides[0], liborv::ArrayShape(l.shape.begin() + 1, l.shape.end()),
             liborv::ArrayStrides(l.strides.begin() + 1, l.strides.end()));
      return KeepAlive(py::cast(std::move(view)), it.source);
    }
  }

  // A copy of the element at `offset` from the first element of s: it
  // refers to nothing of s, so it does not keep s alive.
  static py::object Element(py::handle, const Self& s, std::ptrdiff_t offset) {
    return E::Copy(First(s)[offset]);
  }

  static py::object Select(py::handle self, const Self& s, liborv::ResolvedKey&& r) {
    if (r.element) return Element(self, s, r.layout.offset);
    return Deeper(self, s, std::move(r.layout));
  }

  template <std::size_t N>
  static py::object GetIndices(const SelfArg<Self>& self, const std::int64_t (&indices)[N]) {
    const Self& s = *self.ptr;
    return Select(self.object, s, liborv::ResolveIndices(indices, N, s.shape(), Strides(s)));
  }
  // The key is read before the shape: an item's __index__ may change it.
  static py::object GetKey(const SelfArg<Self>& self, const Items& items) {
    const Self& s = *self.ptr;
    return Select(self.object, s, liborv::ResolveKey(items, s.shape(), Strides(s)));
  }

  // The result of an assignment to a region: a view one level deeper, or
  // None on the deepest class (whose region has no class).
  static py::object Region(py::handle self, const Self& s, liborv::StridedLayout&& region) {
    if constexpr (kDeepest) {
      return py::none();
    } else {
      return Deeper(self, s, std::move(region));
    }
  }

  // Whether s still has the storage and the layout it had when `t` was
  // taken from it (t's buffer share keeps the address from being reused).
  static bool Unchanged(const Self& s, const typename E::Target& t) {
    if (s.buffer().get() != t.buffer.get() || s.shape() != t.layout.shape) return false;
    if constexpr (Ctx::kIsArray) {
      return true;
    } else {
      return s.strides() == t.layout.strides && s.offset() == t.layout.offset;
    }
  }

  // An assignment makes its result before it writes: a result that cannot
  // be had raises with the target as it was. An element's result is a copy
  // of the value, which is what the element holds once written (a
  // polynomial object is not tracked by the cyclic collector: making it runs
  // no Python code). A region's result is a view, whose making can start a
  // collection; its finalizers may give s other storage or another shape,
  // so the key is resolved again against s as it then is until s stays as
  // it was.
  static py::object SetPoly(const SelfArg<Self>& self, const Items& items, const P& value) {
    const Self& s = *self.ptr;
    for (;;) {
      const liborv::ResolvedKey r = liborv::ResolveKey(items, s.shape(), Strides(s));
      if (r.element) {
        py::object result = E::Copy(value);
        E::AssignPoly(First(s), r, value);
        return result;
      }
      const auto before = TargetOf(s);
      py::object result = Region(self.object, s, liborv::StridedLayout(r.layout));
      if (!Unchanged(s, before)) continue;
      E::AssignPoly(First(s), r, value);
      return result;
    }
  }

  // `value` is read after the key, whose items may run Python code, and
  // after the result is made, which may change it as it may change s.
  template <class V>
  static py::object SetArray(const SelfArg<Self>& self, const Items& items, const V& value) {
    const Self& s = *self.ptr;
    for (;;) {
      // A key of integers on every axis addresses a region of no dimension.
      const liborv::ResolvedKey r = liborv::ResolveKey(items, s.shape(), Strides(s), true);
      const auto before = TargetOf(s);
      py::object result = Region(self.object, s, liborv::StridedLayout(r.layout));
      if (!Unchanged(s, before)) continue;
      E::AssignArray(First(s), r.layout, ReadAccess(value));
      return result;
    }
  }
};

template <class Kind, class C, int Level>
void RegisterItemGroup(ArrayClassContext<Kind, C, Level>& ctx) {
  using M = ItemMethods<Kind, C, Level>;
  using Self = typename M::Self;
  using P = typename M::P;
  using A = typename ArrayClassContext<Kind, C, Level>::A;
  using I = IndexArg<int>;
  using Me = SelfArg<Self>;
  auto& cls = ctx.cls;

  cls.def("__len__", [](const Self& s) -> std::size_t { return s.ndim() == 0 ? 0 : s.shape()[0]; });
  cls.def("__getitem__", [](const Me& self, I i) { return M::GetIndices(self, {i.value}); })
      .def("__getitem__", [](const Me& self, I i, I j) { return M::GetIndices(self, {i.value, j.value}); })
      .def("__getitem__", [](const Me& self, I i, I j, I k) { return M::GetIndices(self, {i.value, j.value, k.value}); })
      .def("__getitem__", [](const Me& self, const py::tuple& key) { return M::GetKey(self, ReadTupleKey(key)); })
      .def("__getitem__", [](const Me& self, const py::slice& key) { return M::GetKey(self, ReadSingleKey(key)); });

  // The three key forms of one value kind, in the order tuple, slice, object.
  // `set(self, key, key_item_count, is_tuple, value)` does the assignment.
  auto keys = [&](auto set, auto value_tag) {
    using V = typename decltype(value_tag)::type;
    cls.def("__setitem__", [set](const Me& self, const py::tuple& key, const V& value) {
      return set(self, key, PyTuple_GET_SIZE(key.ptr()), true, value);
    });
    cls.def("__setitem__", [set](const Me& self, const py::slice& key, const V& value) {
      return set(self, key, 1, false, value);
    });
    cls.def("__setitem__", [set](const Me& self, const py::object& key, const V& value) {
      return set(self, key, 1, false, value);
    });
  };
  auto read = [](py::handle key, bool is_tuple) { return is_tuple ? ReadTupleKey(key) : ReadSingleKey(key); };
  auto poly = [read](const Me& self, py::handle key, std::size_t, bool is_tuple, const P& value) {
    return M::SetPoly(self, read(key, is_tuple), value);
  };
  // A number becomes a constant polynomial of the kind before anything else
  // (an integer kind refuses NaN, infinities and values past 32 bits).
  auto number = [read](const Me& self, py::handle key, std::size_t, bool is_tuple, auto value) {
    const P constant(value.value);
    return M::SetPoly(self, read(key, is_tuple), constant);
  };
  auto array = [read](const Me& self, py::handle key, std::size_t n, bool is_tuple, const auto& value) {
    CheckArrayLikeKey(n, is_tuple, self.ptr->ndim());
    return M::SetArray(self, read(key, is_tuple), *value.ptr);
  };
  auto iterable = [read](const Me& self, py::handle key, std::size_t n, bool is_tuple, const ArrayLikeArg& value) {
    const A converted = IterableToPolyArray<Kind, C>(value.object);
    CheckArrayLikeKey(n, is_tuple, self.ptr->ndim());
    return M::SetArray(self, read(key, is_tuple), converted);
  };
  auto poly_value = [poly](const Me& self, py::handle key, std::size_t n, bool t, const SelfArg<P>& v) {
    return poly(self, key, n, t, *v.ptr);
  };
  keys(poly_value, std::type_identity<SelfArg<P>>{});
  keys(array, std::type_identity<SelfArg<ArrayValue<Kind, C, 0>>>{});
  keys(array, std::type_identity<SelfArg<ArrayValue<Kind, C, 3>>>{});
  keys(array, std::type_identity<SelfArg<ArrayValue<Kind, C, 2>>>{});
  keys(array, std::type_identity<SelfArg<ArrayValue<Kind, C, 1>>>{});
  keys(iterable, std::type_identity<ArrayLikeArg>{});
  keys(number, std::type_identity<FloatArg>{});
  keys(number, std::type_identity<IntArg>{});
}

}  // namespace corvane
