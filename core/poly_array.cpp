/*
 * Creates, copies, evaluates, numbers and prints arrays of polynomials. An array pairs a buffer
 * held by a shared_ptr with a shape, and the buffer size must equal the ShapeSize of that shape;
 * constructors and SetShape enforce this. Operations read their input through a ConstAccess and
 * hand a freshly filled buffer to the constructor taking shape and elements. Printing chooses the
 * shown positions, renders their texts in row-major order and lets ArrayPrinter consume them in
 * that same order. NestedShape works apart from this: it derives a shape from the Enter, Leave and
 * Leaf calls of a walk over nested sequences.
 */
#include "core/poly_array.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include "core/text_stream.h"

namespace liborv {

// The element count: 1 for a shape without axes, 0 as soon as one extent is 0. On a 64-bit
// platform {0, 2^40, 2^40} still throws, because the product of the other extents overflows.
std::size_t ShapeSize(const ArrayShape& shape) {
  // The product of the extents other than 0 must fit in a stride, also in an
  // array without elements: it bounds every stride, which would otherwise
  // wrap and be reported wrong (numpy refuses such shapes too).
  std::size_t n = 1;
  bool zero = false;
  for (std::size_t e : shape) {
    if (e == 0) {
      zero = true;
    } else if (__builtin_mul_overflow(n, e, &n)) {
      throw std::invalid_argument("array is too big");
    }
  }
  if (!zero) return n;
  // Strides are signed, so an empty array's remaining product must also fit in ptrdiff_t. A
  // non-empty count is returned above; CheckElementCount bounds it, with the element size
  // included.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    throw std::invalid_argument("array is too big");
  }
  return 0;
}

ArrayStrides RowMajorStrides(const ArrayShape& shape) {
  ArrayStrides s;
  RowMajorStridesInto(shape, s);
  return s;
}

// Strides count elements, not bytes. An axis of length 1 gets stride 0, which is harmless because
// its index can only be 0. The shape {2, 1, 3} gives {3, 0, 1}: the last axis steps by 1, the
// middle one is skipped, the first steps by 3. The shape should have passed ShapeSize first, as
// the products here are unchecked.
void RowMajorStridesInto(const ArrayShape& shape, ArrayStrides& s) {
  s.assign(shape.size(), 0);
  // Each stride is a product of extents that ShapeSize bounds; a 0 extent
  // makes the strides before it 0.
  std::size_t step = 1;
  for (std::size_t a = shape.size(); a-- > 0;) {
    s[a] = shape[a] == 1 ? 0 : static_cast<std::ptrdiff_t>(step);
    step *= shape[a];
  }
}

// Dividing the limit instead of multiplying n keeps the test itself from overflowing. element_size
// must not be 0.
void CheckElementCount(std::size_t n, std::size_t element_size) {
  if (n > std::numeric_limits<std::ptrdiff_t>::max() / element_size) throw std::bad_alloc();
}

// ---- PolyArray -----------------------------------------------------------------------------

template <class Kind, class C>
PolyArray<Kind, C>::PolyArray() : buf_(std::make_shared<Buffer>(1)) {}

// Every element starts as the zero polynomial with the default symbol.
template <class Kind, class C>
PolyArray<Kind, C>::PolyArray(ArrayShape shape) : shape_(std::move(shape)) {
  // Uses the member shape_, since the parameter has already been moved from.
  const std::size_t n = ShapeSize(shape_);
  CheckElementCount(n, sizeof(P));
  buf_ = std::make_shared<Buffer>(n);
}

// Takes over the given elements, which must be in row-major order; the size check only catches a
// wrong count.
template <class Kind, class C>
PolyArray<Kind, C>::PolyArray(ArrayShape shape, Buffer elements)
    : buf_(std::make_shared<Buffer>(std::move(elements))), shape_(std::move(shape)) {
  if (ShapeSize(shape_) != buf_->size()) throw std::logic_error("PolyArray: element count differs from the shape");
}

// A deep copy: copying the shared_ptr alone would make both arrays write to the same elements.
template <class Kind, class C>
PolyArray<Kind, C>::PolyArray(const PolyArray& o) : buf_(std::make_shared<Buffer>(*o.buf_)), shape_(o.shape_) {}

template <class Kind, class C>
PolyArray<Kind, C>& PolyArray<Kind, C>::operator=(const PolyArray& o) {
  if (this != &o) {
    // Both copies are finished before either member changes, so an exception leaves this array as
    // it was. The old buffer is released, not overwritten, so another owner of it keeps its
    // elements.
    auto copy = std::make_shared<Buffer>(*o.buf_);
    ArrayShape s = o.shape_;
    buf_ = std::move(copy);
    shape_ = std::move(s);
  }
  return *this;
}

// Leaves the source as a valid array with shape {0} and an empty buffer, so the size rule holds
// there too. Allocating that buffer can throw, which is why this constructor is not noexcept.
template <class Kind, class C>
PolyArray<Kind, C>::PolyArray(PolyArray&& o) : buf_(std::make_shared<Buffer>()), shape_{0} {
  std::swap(buf_, o.buf_);
  std::swap(shape_, o.shape_);
}

// Swaps instead of allocating, so it cannot throw. The source ends up with this array's former
// elements, which live on until it is destroyed or reassigned.
template <class Kind, class C>
PolyArray<Kind, C>& PolyArray<Kind, C>::operator=(PolyArray&& o) noexcept {
  if (this != &o) {
    std::swap(buf_, o.buf_);
    std::swap(shape_, o.shape_);
  }
  return *this;
}

// Only the shape changes; no element moves. Six elements may go from {2, 3} to {3, 2} or {6},
// while {4} throws before anything is modified.
template <class Kind, class C>
void PolyArray<Kind, C>::SetShape(ArrayShape shape) {
  if (ShapeSize(shape) != buf_->size()) throw std::logic_error("PolyArray: element count differs from the shape");
  shape_ = std::move(shape);
}

// ---- operations ---------------------------------------------------------------------------

template <class Kind, class C>
PolyArray<Kind, C> CopyToArray(const ConstAccess<Kind, C>& a) {
  typename PolyArray<Kind, C>::Buffer out;
  out.reserve(a.size());
  a.ForEach([&](const Poly<Kind, C>& p) { out.push_back(p); });
  return PolyArray<Kind, C>(a.shape, std::move(out));
}

template <class Kind>
PolyArray<Kind, double> ToRealArray(const ConstAccess<Kind, int>& a) {
  std::vector<Poly<Kind, double>> out;
  out.reserve(a.size());
  a.ForEach([&](const Poly<Kind, int>& p) {
    out.emplace_back(p);
    // The converting constructor gives the default symbol, so the element's own has to be
    // restored.
    out.back().symbol = p.symbol;
  });
  return PolyArray<Kind, double>(a.shape, std::move(out));
}

// Accepts any shape holding one element, such as {} or {1, 1}. The result refers into the array's
// storage and must not outlive it.
template <class Kind, class C>
const Poly<Kind, C>& SingleElement(const ConstAccess<Kind, C>& a) {
  if (a.size() != 1) throw std::bad_cast();
  return *a.first;
}

// out needs room for a.size() values. If an evaluation throws, for example on integer overflow,
// the results written before it remain.
template <class Kind, class C>
void EvaluateInto(const ConstAccess<Kind, C>& a, const std::unordered_map<Index, int>& values, int default_value,
                  C* out) {
  a.ForEach([&](const Poly<Kind, C>& p) { *out++ = p.Evaluate(values, default_value); });
}

template <class Kind, class C>
void EvaluateInto(const ConstAccess<Kind, C>& a, const std::vector<int>& values, int default_value, C* out) {
  a.ForEach([&](const Poly<Kind, C>& p) { *out++ = p.Evaluate(values, default_value); });
}

// Replace returns polynomials with the default symbol, so the symbols of the source elements are
// not carried over.
template <class Kind, class C>
PolyArray<Kind, C> ReplaceElements(const ConstAccess<Kind, C>& a, const std::unordered_map<Index, int>& values) {
  typename PolyArray<Kind, C>::Buffer out;
  out.reserve(a.size());
  a.ForEach([&](const Poly<Kind, C>& p) { out.push_back(p.Replace(values)); });
  return PolyArray<Kind, C>(a.shape, std::move(out));
}

// ---- printing ----------------------------------------------------------------------------------

namespace {

constexpr std::size_t kEdgeItems = 3;
constexpr std::size_t kLineWidth = 75;
constexpr std::size_t kSummaryThreshold = 1000;
constexpr std::size_t kMaxPaddedWidth = 20;

// The positions of one axis that are shown, and after how many of them the
// "..." of a summarised axis goes (none: npos).
struct ShownAxis {
  std::vector<std::size_t> positions;
  // npos equals no reachable position, so the comparisons with cut fail on an axis shown in full.
  std::size_t cut = std::string::npos;
};

// Characters of a UTF-8 text (a symbol outside ASCII prints as two bytes).
std::size_t TextWidth(const std::string& t) {
  std::size_t n = 0;
  // Skips continuation bytes, those of the form 10xxxxxx: the two bytes C3 A9 count as one
  // character.
  for (unsigned char ch : t) n += (ch & 0xC0) != 0x80;
  return n;
}

// Holds references to axes and texts, which must outlive it. next_text only moves forward, so a
// printer serves for one Print.
struct ArrayPrinter {
  const std::vector<ShownAxis>& axes;
  const std::vector<std::string>& texts;
  std::size_t width;
  std::size_t per_line;
  std::size_t next_text = 0;
  std::string out;

  void Element() {
    const std::string& t = texts[next_text++];
    const std::size_t w = TextWidth(t);
    // Pads on the left, aligning the texts to the right; a width of 0 turns padding off.
    if (w < width) out.append(width - w, ' ');
    out += t;
  }

  // The shown elements in nested brackets, one bracket level per axis. A
  // loop over a stack of open levels rather than a call per level: an array
  // may have any number of axes (a reshape to 100000 axes of length 1).
  void Print() {
    std::vector<std::size_t> done;  // per open level: its sub-levels written so far
    out += '[';
    done.push_back(0);
    while (!done.empty()) {
      const std::size_t axis = done.size() - 1;
      const std::size_t depth = axis + 1;  // the indent of the level's new lines
      const ShownAxis& shown = axes[axis];
      const std::size_t count = shown.positions.size();
      // The innermost axis is written in one go and its level closed. A 2 by 2 array comes out as
      // "[[a, b],", then a new line indented by one space with "[c, d]]".
      if (axis + 1 == axes.size()) {
        LastAxis(shown, depth);
        out += ']';
        done.pop_back();
        continue;
      }
      const std::size_t k = done.back();
      // A separator goes only between two sub-levels, neither before the first nor after the last.
      if (k > 0 && k < count) {
        out += ",\n";
        out.append(depth, ' ');
        if (k == shown.cut) {
          out += "..., \n";
          out.append(depth, ' ');
        }
      }
      if (k == count) {
        out += ']';
        done.pop_back();
        continue;
      }
      // Counted when opened, so that when the inner level is popped this one continues with the
      // next sub-level.
      ++done.back();
      out += '[';
      done.push_back(0);
    }
  }

  void LastAxis(const ShownAxis& shown, std::size_t depth) {
    const std::size_t count = shown.positions.size();
    std::size_t on_line = 0;
    for (std::size_t k = 0; k < count; ++k) {
      // The break waits until another element follows, so no line is left empty. The "..." does
      // not count towards per_line.
      if (on_line == per_line) {
        out += '\n';
        out.append(depth, ' ');
        on_line = 0;
      }
      Element();
      ++on_line;
      if (k + 1 < count) {
        out += ", ";
        if (k + 1 == shown.cut) out += "..., ";
      }
    }
  }
};

}  // namespace

template <class Kind, class C>
std::string ArrayToString(const ConstAccess<Kind, C>& a) {
  const std::size_t n = a.size();
  // Must precede the walk below, which reads the first shown position of each axis and would find
  // none on an axis of length 0.
  if (n == 0) return "[]";
  const std::size_t d = a.ndim();
  if (d == 0) return a.first->ToString();

  // Decided by the total count, then applied per axis: {2, 600} has 1200 elements, so the first
  // axis shows both positions and the second 0, 1, 2, 597, 598 and 599.
  const bool summarise = n > kSummaryThreshold;
  std::vector<ShownAxis> axes(d);
  for (std::size_t k = 0; k < d; ++k) {
    const std::size_t e = a.shape[k];
    // More than twice the edge count ensures that the two ranges never overlap and something is
    // really left out.
    if (summarise && e > 2 * kEdgeItems) {
      for (std::size_t i = 0; i < kEdgeItems; ++i) axes[k].positions.push_back(i);
      for (std::size_t i = e - kEdgeItems; i < e; ++i) axes[k].positions.push_back(i);
      axes[k].cut = kEdgeItems;
    } else {
      for (std::size_t i = 0; i < e; ++i) axes[k].positions.push_back(i);
    }
  }

  // The texts of the shown elements in row-major order of the shown indices.
  std::vector<std::string> texts;
  std::vector<std::size_t> idx(d, 0);
  std::size_t width = 0;
  for (;;) {
    std::ptrdiff_t off = 0;
    // Maps shown positions through the strides, so views that are not contiguous print correctly.
    for (std::size_t k = 0; k < d; ++k) off += static_cast<std::ptrdiff_t>(axes[k].positions[idx[k]]) * a.strides[k];
    TextStream os;
    a.first[off].Print(os);
    texts.push_back(os.str());
    width = std::max(width, TextWidth(texts.back()));
    bool done = true;
    // Advances idx like an odometer, last axis fastest. An axis that runs out returns to 0 and
    // carries to the one before; when all of them carry, the walk is done.
    for (std::size_t k = d; k-- > 0;) {
      if (++idx[k] < axes[k].positions.size()) {
        done = false;
        break;
      }
      idx[k] = 0;
    }
    if (done) break;
  }
  // One long text would pad all the others, so beyond the limit padding is dropped. The 2 added
  // below is for ", ": width 8 gives 75 / 10 = 7 elements a line, width 20 gives 3, and width 0
  // gives 37.
  if (width > kMaxPaddedWidth) width = 0;
  ArrayPrinter printer{axes, texts, width, kLineWidth / (width + 2), 0, std::string()};
  printer.Print();
  // A returned member is not moved implicitly; without std::move the whole text would be copied.
  return std::move(printer.out);
}

// ---- symbol generators ------------------------------------------------------------------------

namespace {
[[noreturn]] void ThrowIndexPastEnd() {
  throw std::overflow_error("variable index past 4294967295: no more variables can be numbered");
}
}  // namespace

template <class Kind, class C>
Poly<Kind, C> SymbolGenerator2<Kind, C>::Scalar() {
  if (next_ >= kIndexEnd) ThrowIndexPastEnd();
  Poly<Kind, C> p;
  p.AddVariable(static_cast<Index>(next_));
  // Advanced only after the variable was added, so an exception uses up no index.
  ++next_;
  return p;
}

template <class Kind, class C>
PolyArray<Kind, C> SymbolGenerator2<Kind, C>::Array(const ArrayShape& shape) {
  const std::size_t n = ShapeSize(shape);
  // Testing n first keeps kIndexEnd - n from wrapping. An empty array passes even when no index is
  // left.
  if (n > 0 && (n > kIndexEnd || next_ > kIndexEnd - n)) ThrowIndexPastEnd();
  CheckElementCount(n, sizeof(Poly<Kind, C>));
  typename PolyArray<Kind, C>::Buffer out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    out.emplace_back();
    out.back().AddVariable(static_cast<Index>(next_ + k));
  }
  PolyArray<Kind, C> a(shape, std::move(out));
  // Last, after everything that can throw, so a failed call leaves the numbering untouched. With
  // next_ at 5, a {2, 3} array takes variables 5 to 10 and next_ becomes 11.
  next_ += n;
  return a;
}

// ---- NestedShape ---------------------------------------------------------------------------------

void NestedShape::Ragged(std::size_t depth) {
  throw std::invalid_argument(
      "setting an array element with a sequence. The requested array has an inhomogeneous shape after " +
      std::to_string(depth) + " dimensions.");
}

// Starts a sequence at the given depth, the outermost being 0. Once a leaf has fixed leaf_depth_,
// no sequence may start that deep: in [1, [2]] the leaf 1 sets it to 1, and the inner sequence at
// depth 1 is refused.
void NestedShape::Enter(std::size_t depth) {
  if (leaf_depth_ >= 0 && static_cast<std::ptrdiff_t>(depth) >= leaf_depth_) Ragged(static_cast<std::size_t>(leaf_depth_));
  if (extents_.size() <= depth) {
    extents_.resize(depth + 1, 0);
    known_.resize(depth + 1, false);
  }
}

// Needs an earlier Enter at this depth. The first sequence closed there sets the extent for all
// others: [[1, 2], [3]] fails with count 1 against 2. known_ tells an extent of 0 from one not yet
// set.
void NestedShape::Leave(std::size_t depth, std::size_t count) {
  if (known_[depth]) {
    if (extents_[depth] != count) Ragged(depth);
  } else {
    known_[depth] = true;
    extents_[depth] = count;
  }
}

// All leaves must share one depth. In [[1], 2] the first is at 2 and the second at 1, so the
// smaller, 1, is reported.
void NestedShape::Leaf(std::size_t depth) {
  if (leaf_depth_ < 0) {
    // Catches [[], 1], where the empty sequence left no leaf to compare with but did extend
    // extents_ to depth 1.
    if (extents_.size() > depth) Ragged(depth);  // a sequence was met at this depth before
    leaf_depth_ = static_cast<std::ptrdiff_t>(depth);
  } else if (leaf_depth_ != static_cast<std::ptrdiff_t>(depth)) {
    Ragged(std::min<std::size_t>(depth, static_cast<std::size_t>(leaf_depth_)));
  }
}

// Complete only after the outermost Leave, as open depths may still hold 0. A lone leaf gives no
// axes, and [[], []] gives {2, 0}.
ArrayShape NestedShape::Shape() const { return ArrayShape(extents_.begin(), extents_.end()); }

// ---- instances ----------------------------------------------------------------------------------

#define LIBORV_POLY_ARRAY_INSTANCES(K, C)                                                                      \
  template class PolyArray<K, C>;                                                                              \
  template class PolyArrayView<K, C, 1>;                                                                       \
  template class PolyArrayView<K, C, 2>;                                                                       \
  template class PolyArrayView<K, C, 3>;                                                                       \
  template class SymbolGenerator2<K, C>;                                                                       \
  template PolyArray<K, C> CopyToArray(const ConstAccess<K, C>&);                                              \
  template const Poly<K, C>& SingleElement(const ConstAccess<K, C>&);                                          \
  template std::string ArrayToString(const ConstAccess<K, C>&);                                                \
  template void EvaluateInto(const ConstAccess<K, C>&, const std::unordered_map<Index, int>&, int, C*);        \
  template void EvaluateInto(const ConstAccess<K, C>&, const std::vector<int>&, int, C*);                      \
  template PolyArray<K, C> ReplaceElements(const ConstAccess<K, C>&, const std::unordered_map<Index, int>&);
// The template bodies are in this source file, so other sources can link only against the
// combinations instantiated here; a new kind or coefficient type needs its own line.
LIBORV_POLY_ARRAY_INSTANCES(Binary, double)
LIBORV_POLY_ARRAY_INSTANCES(Binary, int)
LIBORV_POLY_ARRAY_INSTANCES(Ising, double)
LIBORV_POLY_ARRAY_INSTANCES(Ising, int)
#undef LIBORV_POLY_ARRAY_INSTANCES

template PolyArray<Binary, double> ToRealArray(const ConstAccess<Binary, int>&);
template PolyArray<Ising, double> ToRealArray(const ConstAccess<Ising, int>&);

}  // namespace liborv
