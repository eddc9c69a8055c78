// Conversion of Python values into polynomial arrays, written once for every
// place that takes an array-like operand: the constructors, einsum, and the
// Iterable operands of item assignment, arithmetic and comparisons.
//
// What converts, tried in this order:
// 1. an array or view of the target kind: its elements are copied directly;
// 2. a numpy array of float64, int64, float32, uint64, bool, int8, int16,
//    int32, uint8, uint16 or uint32: read through its strides, each element a
//    constant polynomial;
// 3. anything else that can be iterated: one depth-first walk, its leaves
//    (polynomials of the kind, Python floats, Python ints other than bool)
//    laid out in the shape of the nesting. A ragged nesting raises ValueError
//    ("... inhomogeneous shape ..."), a str or bytes (operand or item: text,
//    as numpy takes it; a bytearray or memoryview is numbers, as there) and
//    any other leaf raise ValueError "Cannot cast an element of list to Poly:
//    <text>", nesting beyond kMaxNesting raises RecursionError (a list
//    containing itself), a Python int item outside 32 bits the cast error.
//    Arrays and views met as items are taken as blocks of their shape (those
//    of another kind refuse their first element).
//
// Two forms:
// - fixed kind (constructors, item assignment): reals stored in an integer
//   kind are truncated toward zero (NaN or infinity: ValueError; outside 32
//   bits: OverflowError); numpy integers outside 32 bits raise OverflowError.
// - kind-following (arithmetic, comparisons, einsum): an integer kind yields
//   its real twin, in the same walk, once a real value is met (a Python float
//   item, a numpy floating dtype); real kinds are as the fixed form.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <Python.h>

#include <pybind11/pybind11.h>

#include "core/poly_array.h"
#include "python/array_types.h"
#include "python/forced_unwind.h"
#include "python/py_args.h"

namespace corvane {

// Deepest nesting the conversions walk before they raise RecursionError.
inline constexpr std::size_t kMaxNesting = 256;

// ValueError "Cannot cast an element of list to <type_word>: <text>". The
// second form's text is the item's str() as it stands, NUL characters and
// lone surrogates included (an error of the item's own __str__ propagates).
[[noreturn]] void ThrowElementError(const char* type_word, const std::string& text);
[[noreturn]] void ThrowElementError(const char* type_word, py::handle item);

// Raises RecursionError when a walk goes deeper than kMaxNesting.
void CheckNesting(std::size_t depth);

// Shape and axis tuples: items convert as int arguments do (an int or bool,
// numpy's bool, an object with __index__, or one with only __int__,
// truncated; never a real number); an item that does not, or is out of
// range, raises the cast error. TupleToShape takes
// extents (unsigned 64-bit), TupleToIntVector axes and extents that may be
// negative (signed 32-bit).
liborv::ArrayShape TupleToShape(py::handle tuple);
std::vector<int> TupleToIntVector(py::handle tuple);

// One level of a depth-first walk of nested sequences: the items of the
// iterator `it` of a sequence at `depth`, each handed to item(obj, depth + 1)
// in order, their count recorded in `shape` (RecursionError past kMaxNesting).
template <class F>
void WalkIteratorItems(py::handle it, std::size_t depth, liborv::NestedShape& shape, F&& item) {
  CheckNesting(depth);
  shape.Enter(depth);
  std::size_t count = 0;
  for (py::object next = NextItem(it); next; next = NextItem(it)) {
    item(std::move(next), depth + 1);
    ++count;
  }
  shape.Leave(depth, count);
  if (count == 0) shape.End(depth + 1);
}

// An array or view met at `depth` of a walk: its axes recorded as nested
// sequences, its elements as leaves at depth + ndim (where they would sit,
// when it has none).
template <class Q>
void RecordBlockShape(const liborv::StridedAccess<Q>& a, std::size_t depth, liborv::NestedShape& shape) {
  const std::size_t nd = a.ndim();
  for (std::size_t k = 0; k < nd; ++k) {
    CheckNesting(depth + k);
    shape.Enter(depth + k);
  }
  for (std::size_t k = 0; k < nd; ++k) shape.Leave(depth + k, a.shape[k]);
  if (a.size() > 0) {
    shape.Leaf(depth + nd);
  } else {
    shape.End(depth + nd);
  }
}

// A numpy array without elements, met at `depth` of a walk (the operand or
// an item): its axes recorded, which walking its items (none, below a first
// axis of 0) would not see. False, and nothing recorded, for anything else.
bool EmptyNumpyBlock(py::handle obj, std::size_t depth, liborv::NestedShape& shape);

// The elements of an array or view of exactly this kind, read in place (the
// caller keeps `obj` alive while it uses them); nullopt for anything else.
template <class Kind, class C>
std::optional<liborv::ConstAccess<Kind, C>> SameKindAccess(py::handle obj);

// Whether `obj` is an array or view of this kind.
template <class Kind, class C>
bool IsArrayOfKind(py::handle obj);


// The Iterable argument of the constructors and of item assignment: anything
// Python can iterate, every numpy array (also one of no dimension), and every
// array and view of any kind.
bool IsArrayLike(py::handle obj);
struct ArrayLikeArg {
  py::object object;
};

// The array-like operand of the operators and of einsum: what Python can
// iterate and every array and view of any kind. A numpy array of no
// dimension cannot be iterated and is not one: to the operators it is a
// number, as a numpy scalar is (a divisor, a constant, a truth value to the
// logical ones), and einsum refuses it as it refuses a number.
bool IsIterableOperand(py::handle obj);
struct IterableOperandArg : ArrayLikeArg {};

// Fixed kind.
template <class Kind, class C>
liborv::PolyArray<Kind, C> IterableToPolyArray(py::handle obj);

// Kind-following: the array of the kind, or of its real twin.
template <class Kind, class C>
using FollowedArray = std::conditional_t<std::is_same_v<C, int>,
                                         std::variant<liborv::PolyArray<Kind, int>, liborv::PolyArray<Kind, double>>,
                                         std::variant<liborv::PolyArray<Kind, double>>>;
template <class Kind, class C>
FollowedArray<Kind, C> IterableToPolyArrayFollowing(py::handle obj);

// The numbers of an iterable as a number array (the divisors of / and //):
// a numpy array of an element type read in place read as the polynomial
// conversion reads it (an integer divisor out of 32 bits raises
// OverflowError); anything else walked depth first like the polynomial
// conversion (ragged nesting, depth and iteration errors alike). Leaves:
// numbers (double: anything with a real value, ints as their double; int:
// ints and objects with __index__ or __int__ within 32 bits, never a
// float), constant polynomials of any kind as their exact value, arrays and
// views of any kind as blocks of constants.
// Anything else, a str or bytes included, raises ValueError "Cannot cast an
// element of list to double: <text>" ("... to int: ..."), naming the element
// itself.
template <class T>
struct NumberArray {
  liborv::ArrayShape shape;
  std::vector<T> values;
  liborv::StridedAccess<const T> Access() const { return {values.data(), shape, liborv::RowMajorStrides(shape)}; }
};
template <class T>
NumberArray<T> IterableToNumberArray(py::handle obj);

}  // namespace corvane

namespace pybind11::detail {

// Either Iterable argument, by the test that admits it.
template <class Arg, bool (*Admits)(handle)>
struct IterableArgCaster {
  PYBIND11_TYPE_CASTER(Arg, const_name("collections.abc.Iterable"));

  bool load(handle src, bool) {
    if (!src || !Admits(src)) return false;
    value.object = reinterpret_borrow<object>(src);
    return true;
  }
};

template <>
struct type_caster<corvane::ArrayLikeArg> : IterableArgCaster<corvane::ArrayLikeArg, corvane::IsArrayLike> {};
template <>
struct type_caster<corvane::IterableOperandArg>
    : IterableArgCaster<corvane::IterableOperandArg, corvane::IsIterableOperand> {};

}  // namespace pybind11::detail
