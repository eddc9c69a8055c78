// Term keys: the sorted variable indices of one monomial, normalised by the
// variable kind (x*x = x for binary variables, s*s = 1 for Ising variables).
//
// A key is 16 bytes: up to three indices (every quadratic and cubic term)
// live inside it, longer lists in one heap block. Its hash is computed from
// the indices when a map asks for it (a few multiplications for a short key)
// rather than stored: the keys of a large model are the bulk of its memory,
// and a map entry of key and coefficient is 24 bytes instead of the 56 that a
// four-index inline vector and a stored hash took. Fresh memory costs a page
// fault and the zeroing of the page on first touch, which on the model sizes
// users build cost more than the hashing.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace liborv {

struct Binary {
  static constexpr bool kIsBinary = true;
};
struct Ising {
  static constexpr bool kIsBinary = false;
};

using Index = std::uint32_t;

// The index list of a key: a vector of at most 2^32 - 1 indices in 16 bytes.
// Lists of up to kInline indices are held inline, the unused inline words
// kept zero, so that two short lists compare as two 64-bit words; a longer
// list holds its capacity and a pointer to its heap block. Whether a list is
// inline follows from its size alone: a list that shrinks to kInline or fewer
// indices moves back inline and frees its block.
class IndexVector {
 public:
  static constexpr std::uint32_t kInline = 3;
  using value_type = Index;
  using size_type = std::size_t;
  using iterator = Index*;
  using const_iterator = const Index*;

  IndexVector() noexcept = default;
  IndexVector(const Index* first, const Index* last) { assign(first, last); }
  IndexVector(std::initializer_list<Index> il) { assign(il.begin(), il.end()); }
  // A list of n <= kInline indices, written straight into the inline words:
  // the innermost step of products and renamings, where assign's general
  // path (a copy of unknown length, a check for a heap block) cost more than
  // the list itself.
  static IndexVector Short(const Index* first, std::size_t n) noexcept { return IndexVector(ShortTag{}, first, n); }
  // The short constructors make such a list where it is to live (in an
  // entry, through ConstructShortEntry): a list made on the stack and then
  // moved is one 16-byte load of words just stored one by one, which the CPU
  // cannot forward from the pending stores, a stall on every list. Each index
  // is read on its own for the same reason (a copy of unknown length is one
  // load spanning the words just stored).
  struct ShortTag {};
  IndexVector(ShortTag tag, const Index* first, std::size_t n) noexcept
      : IndexVector(tag, n, n > 0 ? first[0] : 0, n > 1 ? first[1] : 0, n > 2 ? first[2] : 0) {}
  // The list of the first n of i0, i1, i2 (those past n are 0).
  IndexVector(ShortTag, std::size_t n, Index i0, Index i1, Index i2) noexcept
      : w_{static_cast<std::uint32_t>(n), i0, i1, i2} {}
  // The same into a list that exists already (a key reused from product to
  // product): moving a list made on the stack into it stalled the same way,
  // and took a seventh of einsum's sum of 27k products. The words are
  // stored as the two 64-bit halves that hashing the key reads next.
  void AssignShort(std::size_t n, Index i0, Index i1, Index i2) noexcept {
    assert(n <= kInline);  // a longer size would mark the words as a heap block
    Release();
    if constexpr (std::endian::native == std::endian::little) {
      const std::uint64_t lo = static_cast<std::uint32_t>(n) | std::uint64_t(i0) << 32;
      const std::uint64_t hi = i1 | std::uint64_t(i2) << 32;
      std::memcpy(w_, &lo, sizeof lo);
      std::memcpy(w_ + 2, &hi, sizeof hi);
    } else {
      w_[0] = static_cast<std::uint32_t>(n);
      w_[1] = i0;
      w_[2] = i1;
      w_[3] = i2;
    }
  }
  IndexVector(const IndexVector& o) {
    if (!o.OnHeap()) [[likely]] {
      std::memcpy(w_, o.w_, sizeof w_);
    } else {
      CopyLong(o);
    }
  }
  IndexVector(IndexVector&& o) noexcept {
    std::memcpy(w_, o.w_, sizeof w_);
    std::memset(o.w_, 0, sizeof o.w_);
  }
  IndexVector& operator=(const IndexVector& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  IndexVector& operator=(IndexVector&& o) noexcept {
    if (this != &o) {
      Release();
      std::memcpy(w_, o.w_, sizeof w_);
      std::memset(o.w_, 0, sizeof o.w_);
    }
    return *this;
  }
  IndexVector& operator=(std::initializer_list<Index> il) {
    assign(il.begin(), il.end());
    return *this;
  }
  ~IndexVector() { Release(); }

  std::size_t size() const noexcept { return w_[0]; }
  bool empty() const noexcept { return w_[0] == 0; }
  // For a list of kInline indices or fewer: two words that order such lists
  // as their sizes, then their indices in turn, do (the first word, then the
  // second; unused inline words are zero).
  std::pair<std::uint64_t, std::uint64_t> ShortOrderWords() const noexcept {
    return {(std::uint64_t(w_[0]) << 32) | w_[1], (std::uint64_t(w_[2]) << 32) | w_[3]};
  }
  std::size_t capacity() const noexcept { return OnHeap() ? w_[1] : kInline; }
  static constexpr std::size_t max_size() noexcept { return std::numeric_limits<std::uint32_t>::max(); }

  Index* data() noexcept { return OnHeap() ? Heap() : w_ + 1; }
  const Index* data() const noexcept { return OnHeap() ? Heap() : w_ + 1; }
  Index* begin() noexcept { return data(); }
  Index* end() noexcept { return data() + w_[0]; }
  const Index* begin() const noexcept { return data(); }
  const Index* end() const noexcept { return data() + w_[0]; }
  Index& operator[](std::size_t i) noexcept { return data()[i]; }
  Index operator[](std::size_t i) const noexcept { return data()[i]; }
  Index back() const noexcept { return data()[w_[0] - 1]; }

  void clear() noexcept {
    Release();
    std::memset(w_, 0, sizeof w_);
  }
  void assign(const Index* first, const Index* last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n <= kInline) {
      Index tmp[kInline] = {0, 0, 0};
      std::copy(first, last, tmp);  // the source may be this list's own storage
      Release();
      w_[0] = static_cast<std::uint32_t>(n);
      std::memcpy(w_ + 1, tmp, sizeof tmp);
      return;
    }
    if (OnHeap() && w_[1] >= n && !(first >= Heap() && first < Heap() + w_[1])) {
      std::copy(first, last, Heap());
      w_[0] = static_cast<std::uint32_t>(n);
      return;
    }
    Index* block = Allocate(n);
    std::copy(first, last, block);
    Release();
    SetHeap(block, n, n);
  }
  // Only a list that is already held on the heap takes a larger block ahead;
  // an inline list moves to the heap when it outgrows kInline.
  void reserve(std::size_t n) {
    if (OnHeap() && n > w_[1]) Regrow(n);
  }
  void push_back(Index i) {
    const std::uint32_t n = w_[0];
    if (n < kInline) {
      w_[1 + n] = i;
      w_[0] = n + 1;
      return;
    }
    if (n == kInline) {
      Index* block = Allocate(8);
      std::memcpy(block, w_ + 1, kInline * sizeof(Index));
      block[kInline] = i;
      SetHeap(block, 8, n + 1);
      return;
    }
    if (n == w_[1]) {
      if (n == max_size()) throw std::length_error("too many indices in one term");
      Regrow(std::min<std::size_t>(2 * std::size_t(n), max_size()));
    }
    Heap()[n] = i;
    w_[0] = n + 1;
  }
  void pop_back() noexcept { Shrink(w_[0] - 1); }
  void resize(std::size_t n) {
    if (n <= w_[0]) {
      Shrink(static_cast<std::uint32_t>(n));
      return;
    }
    if (n > max_size()) throw std::length_error("too many indices in one term");
    if (n <= kInline) {
      w_[0] = static_cast<std::uint32_t>(n);  // the inline tail is zero already
      return;
    }
    if (!OnHeap()) {
      Index* block = Allocate(n);
      std::memcpy(block, w_ + 1, kInline * sizeof(Index));  // the zero tail included
      std::fill(block + kInline, block + n, Index(0));
      SetHeap(block, n, n);
      return;
    }
    if (n > w_[1]) Regrow(n);
    std::fill(Heap() + w_[0], Heap() + n, Index(0));
    w_[0] = static_cast<std::uint32_t>(n);
  }
  // Removes [first, last), as std::vector::erase does.
  Index* erase(Index* first, Index* last) noexcept {
    const std::size_t at = static_cast<std::size_t>(first - data());
    std::copy(last, end(), first);
    Shrink(static_cast<std::uint32_t>(w_[0] - (last - first)));
    return data() + at;
  }

  bool operator==(const IndexVector& o) const noexcept {
    if (w_[0] != o.w_[0]) return false;
    if (w_[0] <= kInline) return std::memcmp(w_ + 1, o.w_ + 1, kInline * sizeof(Index)) == 0;
    return std::memcmp(Heap(), o.Heap(), w_[0] * sizeof(Index)) == 0;
  }
  bool operator!=(const IndexVector& o) const noexcept { return !(*this == o); }

  // Whether the list is held inline, and then its 16 bytes as two 64-bit
  // words (the size and the indices, zero past the size): equal inline lists
  // have equal words.
  bool IsInline() const noexcept { return !OnHeap(); }
  void InlineWords(std::uint64_t& a, std::uint64_t& b) const noexcept {
    std::memcpy(&a, w_, sizeof a);
    std::memcpy(&b, w_ + 2, sizeof b);
  }

 private:
  // A copy of a list on the heap, out of line: the copy constructor stays
  // small enough to be inlined where keys are copied in loops (it was a call
  // per key in sum_poly's appending).
  [[gnu::noinline]] void CopyLong(const IndexVector& o) { assign(o.begin(), o.end()); }

  bool OnHeap() const noexcept { return w_[0] > kInline; }
  Index* Heap() const noexcept {
    Index* p;
    std::memcpy(&p, w_ + 2, sizeof p);
    return p;
  }
  static Index* Allocate(std::size_t n) { return static_cast<Index*>(::operator new(n * sizeof(Index))); }
  void SetHeap(Index* block, std::size_t capacity, std::size_t size) noexcept {
    w_[0] = static_cast<std::uint32_t>(size);
    w_[1] = static_cast<std::uint32_t>(capacity);
    std::memcpy(w_ + 2, &block, sizeof block);
  }
  void Release() noexcept {
    if (OnHeap()) ::operator delete(Heap());
  }
  void Regrow(std::size_t capacity) {
    Index* block = Allocate(capacity);
    std::memcpy(block, Heap(), w_[0] * sizeof(Index));
    ::operator delete(Heap());
    SetHeap(block, capacity, w_[0]);
  }
  // Drops the indices from position n on; a list of kInline or fewer moves
  // back inline.
  void Shrink(std::uint32_t n) noexcept {
    if (!OnHeap()) {
      for (std::uint32_t i = n; i < w_[0]; ++i) w_[1 + i] = 0;
      w_[0] = n;
      return;
    }
    if (n > kInline) {
      w_[0] = n;
      return;
    }
    Index* block = Heap();
    Index tmp[kInline] = {0, 0, 0};
    std::copy(block, block + n, tmp);
    ::operator delete(block);
    w_[0] = n;
    std::memcpy(w_ + 1, tmp, sizeof tmp);
  }

  // w_[0]: the size. Inline: w_[1 .. kInline] the indices, zero past the
  // size. On the heap: w_[1] the capacity, w_[2 .. 3] the block's address.
  std::uint32_t w_[1 + kInline] = {0, 0, 0, 0};
};
static_assert(sizeof(IndexVector) == 16);
static_assert(sizeof(Index*) == 2 * sizeof(Index));

// The characters printers put before variable indices. The Ising one is also
// the symbol that every new Ising polynomial takes; printers change each only
// for the length of one print and put the old value back.
inline char IsingDefaultSymbol = 's';
inline char BinaryPrintSymbol = 'x';

template <class Kind>
class TermKey {
 public:
  using kind_type = Kind;

  IndexVector indices;

  TermKey() = default;

  // From any contiguous or iterable range of 32-bit integers (signed values are
  // taken by their bits): copied, sorted and normalised.
  template <class Iter>
  TermKey(Iter first, Iter last) {
    for (; first != last; ++first) indices.push_back(static_cast<Index>(*first));
    Canonicalize();
  }
  template <class Range, class = decltype(std::begin(std::declval<const Range&>()))>
  explicit TermKey(const Range& r) : TermKey(std::begin(r), std::end(r)) {}
  TermKey(std::initializer_list<Index> il) : TermKey(il.begin(), il.end()) {}

  // Takes an index list that is already sorted and normalised.
  static TermKey FromNormalized(IndexVector idx) noexcept { return TermKey(std::move(idx), 0); }
  // The key of n <= IndexVector::kInline sorted, normalised indices, made in
  // place (see ConstructShortEntry).
  template <class... Indices>
  TermKey(IndexVector::ShortTag tag, const Indices&... indices) noexcept : indices(tag, indices...) {}

  static std::uint64_t Hash(const Index* first, const Index* last) {
    std::uint64_t h = 0;
    for (; first != last; ++first) {
      std::uint64_t m = static_cast<std::uint64_t>(*first) * 0xff51afd7ed558ccdULL;
      h ^= (m ^ (m >> 33)) + 0x9e3779b9ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
  static std::uint64_t Hash(const IndexVector& v) { return Hash(v.data(), v.data() + v.size()); }
  std::uint64_t hash() const { return Hash(indices); }

  // Applies the variable rule to a sorted list in place.
  static void Normalize(IndexVector& v) {
    if (v.size() < 2) return;
    if constexpr (Kind::kIsBinary) {
      v.erase(std::unique(v.begin(), v.end()), v.end());
    } else {
      std::size_t w = 0;
      for (std::size_t r = 0; r < v.size(); ++r) {
        if (w > 0 && v[w - 1] == v[r]) {
          --w;  // s*s = 1: the pair cancels
        } else {
          v[w++] = v[r];
        }
      }
      v.resize(w);
    }
  }
  void Normalize() { Normalize(indices); }

  // Sorts a list of indices (none or one, a variable's key, without a call;
  // two, the common case, by one comparison).
  static void SortIndices(Index* first, Index* last) {
    if (last - first < 2) return;
    if (last - first == 2) {
      if (first[1] < first[0]) std::swap(first[0], first[1]);
    } else {
      std::sort(first, last);
    }
  }

  // Sort and normalise the current indices.
  void Canonicalize() {
    SortIndices(indices.begin(), indices.end());
    Normalize(indices);
  }

  std::size_t size() const { return indices.size(); }
  bool empty() const { return indices.empty(); }
  Index operator[](std::size_t i) const { return indices[i]; }
  Index back() const { return indices.back(); }
  auto begin() const { return indices.begin(); }
  auto end() const { return indices.end(); }

  bool operator==(const TermKey& o) const { return indices == o.indices; }
  bool operator!=(const TermKey& o) const { return !(*this == o); }

  // Product of the values of the key's variables; the empty key gives 1.
  // Raises std::out_of_range "list size is too small" when an index is not
  // below the list's length, and std::overflow_error when the product leaves
  // the 32-bit range.
  int Evaluate(const std::vector<int>& values) const;

  // "q_0 q_1 q_12" with the process-wide print character of the kind.
  std::string Print() const;

 private:
  TermKey(IndexVector&& idx, int) noexcept : indices(std::move(idx)) {}
};

// Makes at `at` the entry of value `v` and the key of n <= IndexVector::kInline
// sorted, normalised indices (given as IndexVector's short constructors take
// them: first, n or n, i0, i1, i2), the key's words written
// straight into the entry (the innermost step of renamings, products of
// linear forms and sums written in place).
template <class Kind, class V, class... Indices>
void ConstructShortEntry(std::pair<TermKey<Kind>, V>* at, V v, const Indices&... indices) noexcept {
  new (at) std::pair<TermKey<Kind>, V>(std::piecewise_construct,
                                       std::forward_as_tuple(IndexVector::ShortTag{}, indices...),
                                       std::forward_as_tuple(v));
}

// Key of the product of two monomials: one merge of the two sorted lists
// (binary: union, Ising: symmetric difference).
template <class Kind>
TermKey<Kind> MultiplyTermKeys(const TermKey<Kind>& a, const TermKey<Kind>& b) {
  // Merge into a buffer on the stack and build the key's storage in one go:
  // products of short keys are the innermost step of all arithmetic.
  constexpr std::size_t kStack = 16;
  const std::size_t total = a.size() + b.size();
  Index stack_buf[kStack];
  std::vector<Index> heap_buf;
  Index* out = stack_buf;
  if (total > kStack) {
    heap_buf.resize(total);
    out = heap_buf.data();
  }
  std::size_t n = 0;
  const Index *i = a.indices.data(), *ie = i + a.size();
  const Index *j = b.indices.data(), *je = j + b.size();
  while (i != ie && j != je) {
    if (*i < *j) {
      out[n++] = *i++;
    } else if (*j < *i) {
      out[n++] = *j++;
    } else {
      if constexpr (Kind::kIsBinary) out[n++] = *i;
      ++i;
      ++j;
    }
  }
  while (i != ie) out[n++] = *i++;
  while (j != je) out[n++] = *j++;
  if (n <= IndexVector::kInline) return TermKey<Kind>::FromNormalized(IndexVector::Short(out, n));
  return TermKey<Kind>::FromNormalized(IndexVector(out, out + n));
}

// Printing order: higher degree first, then lexicographic by index.
template <class Kind>
bool TermKeyPrintLess(const TermKey<Kind>& a, const TermKey<Kind>& b) {
  if (a.size() != b.size()) return a.size() > b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Appends a symbol character to a text as UTF-8 (the character is read as
// Latin-1), so that any symbol gives text that decodes.
void AppendSymbol(std::string& out, char symbol);

extern template class TermKey<Binary>;
extern template class TermKey<Ising>;

}  // namespace liborv
