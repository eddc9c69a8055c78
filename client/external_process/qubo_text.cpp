/*
 * Turns a binary quadratic problem into the text an annealer program reads, and computes the
 * problem's value at a 0/1 assignment. The sparse and the packed form offer the same size,
 * constant and row writer, and the text producer is written against that common shape.
 * Coefficients are tested for finiteness when a form is built, so the row writers do not test
 * again. The producer remembers its position between calls and is called until it returns false.
 * It refers to the problem, and the packed form refers to the caller's cells, so both must outlive
 * their user.
 */
#include "client/external_process/qubo_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "core/checked.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace {

// The size is tested before a row is written, not after, so a piece can exceed this by up to one
// row and its successors.
constexpr std::size_t kPieceSize = std::size_t(1) << 16;

[[noreturn]] void ThrowNonFinite() {
  throw std::invalid_argument("problem coefficients must be finite (no inf or nan)");
}

// Only doubles can hold inf or nan; for int the body is empty.
template <class C>
void CheckFinite(C value) {
  if constexpr (std::is_same_v<C, double>) {
    if (!std::isfinite(value)) ThrowNonFinite();
  }
}

template <class T>
void AppendWith(std::string& out, T value, auto... format) {
  // The longest texts fit easily: a 64-bit integer takes at most 20 characters, and a real with
  // six digits at most 13, as in -1.23457e-308. std::to_chars writes no terminating zero, hence
  // the append up to `end`.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
  if (ec != std::errc()) throw std::logic_error("number does not fit its text buffer");
  out.append(buffer, end);
}

// Sums the energy terms in the coefficient's own arithmetic: exactly in 64
// bits for integers (N <= 2^16 variables cannot overflow it, but the sum is
// checked all the same), plainly for reals.
template <class C>
struct EnergySum {
  std::conditional_t<std::is_same_v<C, int>, std::int64_t, double> sum{};
  void Add(C value) {
    if constexpr (std::is_same_v<C, int>) {
      sum = CheckedAdd64(sum, value);
    } else {
      sum += value;
    }
  }
  // An integer sum beyond 2^53 in magnitude can be rounded here, and only here.
  double Get() const { return static_cast<double>(sum); }
};

// Must run before the loops that index the list, since operator[] does not check. A longer list is
// accepted and its surplus values are ignored.
void CheckValuesCover(const std::vector<int>& values, std::uint64_t n) {
  if (values.size() < n) throw std::out_of_range("list size is too small");
}

}  // namespace

void AppendNumber(std::string& out, int value) { AppendWith(out, value); }

// std::to_chars with the general format and precision 6 writes exactly what
// printf("%g") writes in the C locale, which is a standard stream's default,
// whatever locale the process runs in.
void AppendNumber(std::string& out, double value) { AppendWith(out, value, std::chars_format::general, 6); }

// ---- SparseQubo ----------------------------------------------------------------

template <class C>
SparseQubo<C>::SparseQubo(const Poly<Binary, C>& p, std::uint64_t num_vars) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, C>> cells;
  cells.reserve(p.size());
  // Starting at 1 makes an empty polynomial with num_vars 0 a problem of one variable, whose
  // single row is "0".
  std::uint64_t needed = 1;
  for (const auto& [key, coef] : p.terms) {
    CheckFinite(coef);
    switch (key.size()) {
      case 0:
        constant_ = coef;
        break;
      case 1:
        // A linear term goes on the diagonal, because q*q = q for a 0/1 value.
        cells.emplace_back(key.indices[0], key.indices[0], coef);
        break;
      case 2:
        cells.emplace_back(key.indices[0], key.indices[1], coef);
        break;
      default:
        ThrowNotQuadraticEquation();
    }
    // Takes the last index as the largest, so it counts on the key's indices being in ascending
    // order. A term on variables 0 and 4 needs 5 variables.
    if (key.size() > 0) needed = std::max<std::uint64_t>(needed, std::uint64_t(key.indices[key.size() - 1]) + 1);
  }
  n_ = std::max(num_vars, needed);
  // Rows must be contiguous for row_start_, and columns ascending within a row for AppendRow.
  std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  // Counts the entries of row i in slot i + 1, then sums them up. Cells (0,0), (0,2), (2,2) of
  // three variables give 0 2 0 1 and then 0 2 2 3: row 1 is empty because its start equals its
  // end.
  row_start_.assign(n_ + 1, 0);
  for (const auto& cell : cells) ++row_start_[std::get<0>(cell) + 1];
  for (std::uint64_t i = 0; i < n_; ++i) row_start_[i + 1] += row_start_[i];
  entries_.reserve(cells.size());
  for (const auto& [i, j, c] : cells) entries_.push_back(Entry{j, c});
}

template <class C>
void SparseQubo<C>::AppendRow(std::uint64_t i, std::string& out) const {
  // Walks the columns and the row's entries side by side. An entry is passed only when its column
  // comes up, so the columns must be ascending, distinct and not below i.
  auto entry = entries_.begin() + static_cast<std::ptrdiff_t>(row_start_[i]);
  const auto row_end = entries_.begin() + static_cast<std::ptrdiff_t>(row_start_[i + 1]);
  for (std::uint64_t j = i; j < n_; ++j) {
    if (j != i) out.push_back(' ');
    if (entry != row_end && entry->column == j) {
      AppendNumber(out, entry->value);
      ++entry;
    } else {
      out.push_back('0');
    }
  }
  out.push_back('\n');
}

template <class C>
double SparseQubo<C>::Energy(const std::vector<int>& values) const {
  CheckValuesCover(values, n_);
  EnergySum<C> e;
  for (std::uint64_t i = 0; i < n_; ++i) {
    // A cell counts only when both its variables are 1, so a row whose variable is 0 is skipped
    // whole.
    if (values[i] == 0) continue;
    for (std::uint64_t k = row_start_[i]; k < row_start_[i + 1]; ++k) {
      if (values[entries_[k].column] != 0) e.Add(entries_[k].value);
    }
  }
  e.Add(constant_);
  return e.Get();
}

// ---- PackedQubo ----------------------------------------------------------------

template <class C>
PackedQubo<C>::PackedQubo(const C* cells, std::uint64_t n, C constant) : cells_(cells), n_(n), constant_(constant) {
  CheckFinite(constant);
  if constexpr (std::is_same_v<C, double>) {
    // Halves whichever factor is even, so the division is exact and comes before the
    // multiplication: n = 5 gives 3 * 5 = 15, n = 4 gives 2 * 5 = 10.
    const std::uint64_t count = n % 2 == 0 ? n / 2 * (n + 1) : (n + 1) / 2 * n;
    for (std::uint64_t k = 0; k < count; ++k) CheckFinite(cells[k]);
  }
}

template <class C>
void PackedQubo<C>::AppendRow(std::uint64_t i, std::string& out) const {
  // Row i starts after the rows 0..i-1 of lengths n, n-1, ..., n-i+1.
  const std::uint64_t offset = i * n_ - i * (i - 1) / 2;
  // For n = 4, row 2 starts at 8 - 1 = 7, after rows of 4 and 3 cells. For row 0 the unsigned i -
  // 1 wraps around, but the factor 0 makes the product 0.
  const C* row = cells_ + offset;
  for (std::uint64_t j = 0; j < n_ - i; ++j) {
    if (j != 0) out.push_back(' ');
    AppendNumber(out, row[j]);
  }
  out.push_back('\n');
}

template <class C>
double PackedQubo<C>::Energy(const std::vector<int>& values) const {
  CheckValuesCover(values, n_);
  EnergySum<C> e;
  const C* cell = cells_;
  for (std::uint64_t i = 0; i < n_; ++i) {
    if (values[i] == 0) {
      // The pointer has to pass the skipped row's n - i cells, or later rows would read the wrong
      // ones.
      cell += n_ - i;
      continue;
    }
    for (std::uint64_t j = i; j < n_; ++j, ++cell) {
      if (values[j] != 0) e.Add(*cell);
    }
  }
  e.Add(constant_);
  return e.Get();
}

// ---- QuboTextProducer ------------------------------------------------------------

template <class Problem>
bool QuboTextProducer<Problem>::Next(std::string& out) {
  if (constant_done_) return false;
  // `out` may already hold text, so only what this call adds counts towards the piece size.
  const std::size_t begin = out.size();
  if (!header_done_) {
    AppendWith(out, timeout_ms_);
    out.push_back('\n');
    AppendWith(out, problem_.size());
    out.push_back('\n');
    header_done_ = true;
  }
  while (next_row_ < problem_.size() && out.size() - begin < kPieceSize) problem_.AppendRow(next_row_++, out);
  // The constant joins the piece that holds the last row. That call still returns true; the next
  // one appends nothing and returns false.
  if (next_row_ == problem_.size()) {
    AppendNumber(out, problem_.constant());
    out.push_back('\n');
    constant_done_ = true;
  }
  return true;
}

// These match the extern declarations in the header. Another coefficient type needs its line in
// both places.
template class SparseQubo<double>;
template class SparseQubo<int>;
template class PackedQubo<double>;
template class PackedQubo<int>;
template class QuboTextProducer<SparseQubo<double>>;
template class QuboTextProducer<SparseQubo<int>>;
template class QuboTextProducer<PackedQubo<double>>;
template class QuboTextProducer<PackedQubo<int>>;

}  // namespace liborv::client
