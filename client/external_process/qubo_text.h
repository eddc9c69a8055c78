// The problem text that a local annealer program reads, produced piece by
// piece so that a large problem is never held whole as text:
//
//   <timeout in milliseconds>
//   <N>
//   U(0,0) U(0,1) ... U(0,N-1)
//   U(1,1) ... U(1,N-1)
//   ...
//   U(N-1,N-1)
//   <constant>
//
// Every line ends with "\n". Integers are written in decimal; reals as a
// standard stream writes them by default (six significant digits, "%g").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/poly.h"

namespace liborv::client {

void AppendNumber(std::string& out, int value);
void AppendNumber(std::string& out, double value);

// A binary quadratic problem of N variables read row by row from sparse
// entries: U(i, j) for i <= j, zero where no entry is given, and a constant.
template <class C>
class SparseQubo {
 public:
  // From a polynomial of degree at most 2 over binary variables, sized to
  // `num_vars` variables, or to the largest index + 1 when that is more
  // (at least 1). A term of higher degree raises std::invalid_argument
  // "argument poly must be quadratic equation"; a non-finite coefficient
  // raises std::invalid_argument.
  SparseQubo(const Poly<Binary, C>& p, std::uint64_t num_vars);

  std::uint64_t size() const { return n_; }
  C constant() const { return constant_; }
  // Appends the N - i numbers of row i, separated by single spaces, and "\n".
  void AppendRow(std::uint64_t i, std::string& out) const;
  // The problem's value at 0/1 values (constant included), summed exactly
  // for integer coefficients (in 64 bits) and returned as a real.
  double Energy(const std::vector<int>& values) const;

 private:
  struct Entry {
    std::uint32_t column;
    C value;
  };
  std::uint64_t n_ = 0;
  C constant_{};
  std::vector<std::uint64_t> row_start_;  // n_ + 1 offsets into entries_
  std::vector<Entry> entries_;           // by row, then by column
};

// A problem held as a packed upper triangle (row by row, each row from its
// diagonal cell), as the matrix classes store it; the cells are not copied.
template <class C>
class PackedQubo {
 public:
  // A non-finite cell or constant raises std::invalid_argument.
  PackedQubo(const C* cells, std::uint64_t n, C constant);
  std::uint64_t size() const { return n_; }
  C constant() const { return constant_; }
  void AppendRow(std::uint64_t i, std::string& out) const;
  double Energy(const std::vector<int>& values) const;

 private:
  const C* cells_;
  std::uint64_t n_;
  C constant_;
};

// Hands out the text of a problem (SparseQubo or PackedQubo) in pieces of
// whole lines: the two header lines, then rows until the piece is large
// enough, then the constant.
template <class Problem>
class QuboTextProducer {
 public:
  QuboTextProducer(const Problem& problem, std::int64_t timeout_ms) : problem_(problem), timeout_ms_(timeout_ms) {}

  // Appends the next piece to `out`; false when the text is complete.
  bool Next(std::string& out);

 private:
  const Problem& problem_;
  std::int64_t timeout_ms_;
  bool header_done_ = false;
  bool constant_done_ = false;
  std::uint64_t next_row_ = 0;
};

extern template class SparseQubo<double>;
extern template class SparseQubo<int>;
extern template class PackedQubo<double>;
extern template class PackedQubo<int>;
extern template class QuboTextProducer<SparseQubo<double>>;
extern template class QuboTextProducer<SparseQubo<int>>;
extern template class QuboTextProducer<PackedQubo<double>>;
extern template class QuboTextProducer<PackedQubo<int>>;

}  // namespace liborv::client
