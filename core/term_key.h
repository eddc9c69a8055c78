// Term keys: the sorted variable indices of one monomial, normalised by the
// variable kind (x*x = x for binary variables, s*s = 1 for Ising variables),
// with a 64-bit hash computed once and carried by every copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace liborv {

struct Binary {
  static constexpr bool kIsBinary = true;
};
struct Ising {
  static constexpr bool kIsBinary = false;
};

using Index = std::uint32_t;
// Up to four indices (every quadratic term and most user terms) live inline.
using IndexVector = boost::container::small_vector<Index, 4>;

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
  std::uint64_t hash = 0;

  TermKey() = default;

  // From any contiguous or iterable range of 32-bit integers (signed values are
  // taken by their bits): copied, sorted, normalised and hashed.
  template <class Iter>
  TermKey(Iter first, Iter last) {
    for (; first != last; ++first) indices.push_back(static_cast<Index>(*first));
    Canonicalize();
  }
  template <class Range, class = decltype(std::begin(std::declval<const Range&>()))>
  explicit TermKey(const Range& r) : TermKey(std::begin(r), std::end(r)) {}
  TermKey(std::initializer_list<Index> il) : TermKey(il.begin(), il.end()) {}

  // Takes an index list that is already sorted and normalised; only hashes it.
  static TermKey FromNormalized(IndexVector idx) {
    TermKey k;
    k.indices = std::move(idx);
    k.hash = Hash(k.indices);
    return k;
  }

  static std::uint64_t Hash(const Index* first, const Index* last) {
    std::uint64_t h = 0;
    for (; first != last; ++first) {
      std::uint64_t m = static_cast<std::uint64_t>(*first) * 0xff51afd7ed558ccdULL;
      h ^= (m ^ (m >> 33)) + 0x9e3779b9ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
  static std::uint64_t Hash(const IndexVector& v) { return Hash(v.data(), v.data() + v.size()); }
  void Rehash() { hash = Hash(indices); }

  // Applies the variable rule to a sorted list in place; the hash is left to the caller.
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

  // Sort, normalise and hash the current indices.
  void Canonicalize() {
    std::sort(indices.begin(), indices.end());
    Normalize(indices);
    Rehash();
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
};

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
