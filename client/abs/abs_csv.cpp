// The CSV body of the ABS client: the header "n,W", then the upper triangle
// of the QUBO matrix as 64-bit integers, row by row.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/abs/abs_client.h"
#include "core/matrix.h"

namespace liborv::client {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// 2^(bits - 1) - 1, the largest value a word of `bits` bits holds; the
// scale factor keeps every magnitude within it.
std::int64_t WordBound(std::int32_t bits) { return static_cast<std::int64_t>((std::uint64_t{1} << (bits - 1)) - 1); }

// Whether a two's-complement word of `bits` bits holds v: the negative end
// reaches one further than the positive one (-32768 fits in 16 bits).
bool InWord(std::int64_t v, std::int32_t bits) { return v <= WordBound(bits) && v >= -WordBound(bits) - 1; }

// The smallest word size that holds every cell from `low` to `high`.
std::int32_t WidthNeeded(std::int64_t low, std::int64_t high) {
  for (std::int32_t bits : {16, 32})
    if (InWord(low, bits) && InWord(high, bits)) return bits;
  return 64;
}

// `needed` 0: some cell needs more than 64 bits.
[[noreturn]] void ThrowWordTooSmall(std::int32_t word_size, std::int32_t needed) {
  throw std::invalid_argument("word_size " + std::to_string(word_size) + " is too small for the matrix: a cell needs " +
                              (needed ? "a word size of " + std::to_string(needed) : std::string("more than 64 bits")));
}

// Refuses cells from `low` to `high` that a word of `word_size` bits does not hold.
void CheckWordHolds(std::int32_t word_size, std::int64_t low, std::int64_t high) {
  if (!InWord(low, word_size) || !InWord(high, word_size)) ThrowWordTooSmall(word_size, WidthNeeded(low, high));
}

[[noreturn]] void ThrowNonFinite() { throw std::invalid_argument("the matrix holds a non-finite coefficient"); }

// A real value truncated toward zero (whatever the rounding mode), saturated
// to the range of a 64-bit integer; `outside` tells whether it lay beyond
// that range (-2^63 itself lies within it).
std::int64_t TruncateSaturated(double v, bool& outside) {
  if (v >= kTwoTo63) {
    outside = true;
    return kInt64Max;
  }
  if (v < -kTwoTo63) {
    outside = true;
    return -kInt64Max;
  }
  return static_cast<std::int64_t>(v);
}

std::uint64_t Magnitude(std::int64_t v) {
  return v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Decimal digits of a magnitude.
std::size_t Digits(std::uint64_t v) {
  std::size_t d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// Writes the text through a fixed buffer, so that a cell costs one decimal
// conversion and no string bookkeeping of its own.
class CsvOut {
 public:
  explicit CsvOut(std::string& text) : text_(text) {}

  void Cell(std::int64_t value, char separator) {
    if (pos_ > kSize - 24) Flush();
    char* end = std::to_chars(buffer_ + pos_, buffer_ + kSize, value).ptr;
    *end++ = separator;
    pos_ = static_cast<std::size_t>(end - buffer_);
  }

  void Flush() {
    text_.append(buffer_, pos_);
    pos_ = 0;
  }

 private:
  static constexpr std::size_t kSize = 1 << 16;
  std::string& text_;
  char buffer_[kSize];
  std::size_t pos_ = 0;
};

// The header and the rows, each cell through `convert`.
template <class T, class Convert>
std::string WriteCsv(const QuboMatrix<T>& matrix, std::int32_t word_size, std::uint64_t largest, Convert convert) {
  const std::uint64_t n = matrix.size();
  std::string text = std::to_string(n) + "," + std::to_string(word_size) + "\n";
  // Room for the longest cell everywhere (sign, digits, separator); pages
  // never written are never touched.
  text.reserve(text.size() + matrix.cell_count() * (Digits(largest) + 2));
  CsvOut out(text);
  const T* cell = matrix.data();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t last = n - i - 1;
    for (std::uint64_t k = 0; k < last; ++k) out.Cell(convert(*cell++), ',');
    out.Cell(convert(*cell++), '\n');
  }
  out.Flush();
  return text;
}

}  // namespace

QuboCsv ToQuboCsv(const ABSClient& client, const QuboMatrix<double>& matrix, double constant) {
  const ABSClient::Parameters& p = client.parameters;
  const bool scale = p.scale.get();
  const std::optional<double>& target = p.target_energy.get();
  if (target && !std::isfinite(*target)) throw std::invalid_argument("target_energy must be finite");

  // One pass for the magnitude, which also refuses NaN and infinities.
  const double* cells = matrix.data();
  const std::uint64_t count = matrix.cell_count();
  double largest = 0.0;
  bool finite = true;
  for (std::uint64_t k = 0; k < count; ++k) {
    const double a = std::fabs(cells[k]);
    finite &= a <= std::numeric_limits<double>::max();
    largest = a > largest ? a : largest;
  }
  if (!finite) ThrowNonFinite();

  std::int32_t word_size;
  if (p.word_size.get()) {
    word_size = *p.word_size.get();
  } else if (scale) {
    word_size = 32;
  } else {
    word_size = largest <= 32767.0 ? 16 : largest <= 2147483647.0 ? 32 : 64;
  }
  QuboCsv csv;
  csv.precision = p.arithmetic_precision.get() ? *p.arithmetic_precision.get() : (word_size == 16 ? 32 : 64);

  double s = 1.0;
  if (scale) {
    const double word_bound = static_cast<double>(WordBound(word_size));
    const double precision_bound = static_cast<double>(WordBound(csv.precision));
    // The target, in solver units, must stay within the precision: a target
    // of about 0 stays there at any factor, and limits nothing (held to 1, it
    // kept every cell unscaled, and fractional ones were cut to 0). What goes
    // is the target with the constant taken off, so that is what the factor
    // must keep in range: the target alone let a large constant take it past.
    std::optional<double> target_factor;
    if (target) {
      const double sent = std::fabs(*target - constant);
      if (sent >= 1e-10) target_factor = precision_bound / sent;
    }
    if (largest < 1e-10) {
      s = target_factor ? std::min(*target_factor, 1.0) : 1.0;
    } else {
      s = word_bound / largest;
      if (target_factor) s = std::min(*target_factor, s);
    }
    if (s > 1.0) s = std::floor(s);
  }
  csv.scale_factor = s;

  bool outside = false;
  if (scale) {
    const std::int64_t bound = WordBound(word_size);
    // The factor keeps every cell within the bound; only rounding can push
    // one past it (2^63 - 1 becomes 2^63 as a double), and that cell is held
    // at the bound.
    const double top = std::min(largest * s, static_cast<double>(bound));
    csv.text = WriteCsv(matrix, word_size, static_cast<std::uint64_t>(top), [s, bound, &outside](double a) {
      const std::int64_t v = TruncateSaturated(a * s, outside);
      return v > bound ? bound : v < -bound ? -bound : v;
    });
  } else {
    std::int64_t low = 0, high = 0;
    const double top = std::min(largest, 9.2e18);
    csv.text = WriteCsv(matrix, word_size, static_cast<std::uint64_t>(top), [&outside, &low, &high](double a) {
      const std::int64_t v = TruncateSaturated(a, outside);
      low = v < low ? v : low;
      high = v > high ? v : high;
      return v;
    });
    if (outside) ThrowWordTooSmall(word_size, 0);
    CheckWordHolds(word_size, low, high);
  }
  return csv;
}

QuboCsv ToQuboCsv(const ABSClient& client, const QuboMatrix<int>& matrix, double /*constant: not scaled*/) {
  const ABSClient::Parameters& p = client.parameters;
  const int* cells = matrix.data();
  const std::uint64_t count = matrix.cell_count();
  int low = 0, high = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    low = std::min(low, cells[k]);
    high = std::max(high, cells[k]);
  }
  const std::uint64_t largest = std::max(Magnitude(low), Magnitude(high));

  const std::int32_t word_size = p.word_size.get() ? *p.word_size.get() : (largest <= 32767 ? 16 : 32);
  // Checked before anything is written: integer cells need no conversion.
  CheckWordHolds(word_size, low, high);

  QuboCsv csv;
  csv.precision = p.arithmetic_precision.get() ? *p.arithmetic_precision.get() : (word_size == 16 ? 32 : 64);
  csv.scale_factor = 1.0;
  csv.text = WriteCsv(matrix, word_size, largest, [](int a) { return static_cast<std::int64_t>(a); });
  return csv;
}

}  // namespace liborv::client
