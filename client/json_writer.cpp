#include "client/json_writer.h"

#include <rapidjson/internal/diyfp.h>
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/parallel_chunks.h"
#include "core/term_map.h"

namespace liborv::client::utility::json {

namespace {

// Hardware thread count override: -1 means "ask the system".
std::atomic<long> g_reported_threads{-1};

[[noreturn]] void ThrowNonFinite(double value) {
  throw std::invalid_argument(std::string("cannot write ") + (std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf") +
                              " to JSON: a request may only hold finite numbers");
}

}  // namespace

void CheckFinite(double value) {
  if (!std::isfinite(value)) ThrowNonFinite(value);
}

void AppendInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  char* end = rapidjson::internal::i64toa(value, buffer);
  out.append(buffer, end);
}

void AppendUnsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  char* end = rapidjson::internal::u64toa(value, buffer);
  out.append(buffer, end);
}

// ---- double texts ----------------------------------------------------------
//
// The digits are Grisu2's exactly as RapidJSON's dtoa makes them (its cached
// powers, digit generation and final rounding step, so the text is the same
// byte for byte), computed about twice as fast: the power index comes from a
// table instead of floating-point arithmetic, the integer part of the scaled
// value is converted two digits at a time when no digit of it can end the
// generation, the fraction two digits a step, the digit count stays in a
// register, the sign costs no branch and the layout copies fixed-size blocks
// instead of moving the digits.

namespace {

namespace grisu = rapidjson::internal;

// Cached-power index for each binary exponent the upper boundary of a double
// can have, filled once by RapidJSON's own selection. The normalised upper
// boundary of a positive finite double has its exponent in [-1137, 960] (the
// smallest subnormal and the largest double); the table covers exactly that,
// since RapidJSON's selection reads past the end of its own tables for
// exponents below about -1150.
constexpr int kMinBoundaryExponent = -1137;
constexpr int kMaxBoundaryExponent = 960;

const std::array<unsigned char, kMaxBoundaryExponent - kMinBoundaryExponent + 1>& CachedPowerIndex() {
  static const auto table = [] {
    std::array<unsigned char, kMaxBoundaryExponent - kMinBoundaryExponent + 1> t{};
    for (int e = kMinBoundaryExponent; e <= kMaxBoundaryExponent; ++e) {
      int k = 0;
      grisu::GetCachedPower(e, &k);
      t[static_cast<std::size_t>(e - kMinBoundaryExponent)] = static_cast<unsigned char>((348 - k) / 8);
    }
    return t;
  }();
  return table;
}

void GrisuRound(char* digits, int length, std::uint64_t delta, std::uint64_t rest, std::uint64_t ten_kappa,
                std::uint64_t wp_w) {
  while (rest < wp_w && delta - rest >= ten_kappa &&
         (rest + ten_kappa < wp_w || wp_w - rest > rest + ten_kappa - wp_w)) {
    digits[length - 1]--;
    rest += ten_kappa;
  }
}

// The Grisu2 digits of a positive finite value into `digits` (room for 32);
// returns their count and sets k, the decimal exponent of the last digit.
int GrisuDigits(double value, char* digits, int& k) {
  static constexpr std::uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
  const grisu::DiyFp v(value);
  grisu::DiyFp w_minus, w_plus;
  v.NormalizedBoundaries(&w_minus, &w_plus);
  const unsigned index = CachedPowerIndex()[static_cast<std::size_t>(w_plus.e - kMinBoundaryExponent)];
  k = 348 - static_cast<int>(index << 3);
  const grisu::DiyFp c_mk = grisu::GetCachedPowerByIndex(index);
  const grisu::DiyFp w = v.Normalize() * c_mk;
  grisu::DiyFp upper = w_plus * c_mk;
  grisu::DiyFp lower = w_minus * c_mk;
  lower.f++;
  upper.f--;
  std::uint64_t delta = upper.f - lower.f;
  const int shift = -upper.e;
  const std::uint64_t one = std::uint64_t{1} << shift;
  const std::uint64_t wp_w = upper.f - w.f;
  std::uint32_t p1 = static_cast<std::uint32_t>(upper.f >> shift);
  std::uint64_t p2 = upper.f & (one - 1);
  int length = 0;
  int kappa = 0;
  if (p2 > delta && p1 < 1000000000u) {
    // Every remainder within the integer part exceeds delta, so all its
    // digits are generated: converted at once.
    if (p1 != 0) {
      length = static_cast<int>(grisu::CountDecimalDigit32(p1));
      const char* pairs = grisu::GetDigitsLut();
      char* end = digits + length;
      while (p1 >= 100) {
        const unsigned pair = p1 % 100;
        p1 /= 100;
        end -= 2;
        std::memcpy(end, pairs + 2 * pair, 2);
      }
      if (p1 >= 10) {
        end -= 2;
        std::memcpy(end, pairs + 2 * p1, 2);
      } else {
        *--end = static_cast<char>('0' + p1);
      }
    }
  } else {
    kappa = static_cast<int>(grisu::CountDecimalDigit32(p1));
    while (kappa > 0) {
      const std::uint32_t d = p1 / kPow10[kappa - 1];
      p1 %= kPow10[kappa - 1];
      if (d || length) digits[length++] = static_cast<char>('0' + d);
      kappa--;
      const std::uint64_t rest = (static_cast<std::uint64_t>(p1) << shift) + p2;
      if (rest <= delta) {
        k += kappa;
        GrisuRound(digits, length, delta, rest, static_cast<std::uint64_t>(kPow10[kappa]) << shift, wp_w);
        return length;
      }
    }
  }
  // The fraction: leading zeros are skipped until the first digit.
  for (;;) {
    p2 *= 10;
    delta *= 10;
    const char d = static_cast<char>(p2 >> shift);
    if (d || length) digits[length++] = static_cast<char>('0' + d);
    p2 &= one - 1;
    kappa--;
    if (p2 < delta) break;
    if (length == 0) continue;
    if (shift <= 57) {
      // Two digits a step (p2 * 100 < 2^64): the remainder after the first
      // of them is computed beside the pair, so the stop after an odd digit
      // count is found as one digit at a time finds it.
      const char* pairs = grisu::GetDigitsLut();
      for (;;) {
        const std::uint64_t tens = p2 * 10;
        const std::uint64_t hundreds = p2 * 100;
        const std::uint64_t rest = tens & (one - 1);
        if (rest < delta * 10) {
          digits[length++] = static_cast<char>('0' + static_cast<char>(tens >> shift));
          p2 = rest;
          delta *= 10;
          kappa--;
          break;
        }
        std::memcpy(digits + length, pairs + 2 * (hundreds >> shift), 2);
        length += 2;
        p2 = hundreds & (one - 1);
        delta *= 100;
        kappa -= 2;
        if (p2 < delta) break;
      }
      break;
    }
    for (;;) {
      p2 *= 10;
      delta *= 10;
      digits[length++] = static_cast<char>('0' + static_cast<char>(p2 >> shift));
      p2 &= one - 1;
      kappa--;
      if (p2 < delta) break;
    }
    break;
  }
  k += kappa;
  const int i = -kappa;
  GrisuRound(digits, length, delta, p2, one, wp_w * (i < 9 ? kPow10[i] : 0));
  return length;
}

}  // namespace

char* WriteDouble(char* out, double value) {
  if (!std::isfinite(value)) ThrowNonFinite(value);
  if (value == 0.0) {
    // Negative zero is written without its sign.
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  *out = '-';
  out += std::signbit(value);
  char d[64];
  int k = 0;
  const int length = GrisuDigits(std::fabs(value), d, k);
  // RapidJSON's layout (no limit on decimal places). The digits are copied
  // in blocks of 24 (at most 17 are digits), which the room allows.
  const int kk = length + k;
  if (0 <= k && kk <= 21) {
    std::memcpy(out, d, 24);
    for (int i = length; i < kk; i++) out[i] = '0';
    out[kk] = '.';
    out[kk + 1] = '0';
    return out + kk + 2;
  }
  if (0 < kk && kk <= 21) {
    std::memcpy(out, d, 24);
    std::memcpy(out + kk + 1, d + kk, 24);
    out[kk] = '.';
    return out + length + 1;
  }
  if (-6 < kk && kk <= 0) {
    const int offset = 2 - kk;
    std::memcpy(out, "0.000000", 8);
    std::memcpy(out + offset, d, 24);
    return out + offset + length;
  }
  out[0] = d[0];
  if (length == 1) {
    out[1] = 'e';
    return grisu::WriteExponent(kk - 1, out + 2);
  }
  out[1] = '.';
  std::memcpy(out + 2, d + 1, 24);
  out[length + 1] = 'e';
  return grisu::WriteExponent(kk - 1, out + length + 2);
}

char* WriteInteger(char* out, std::int64_t value) { return rapidjson::internal::i64toa(value, out); }

char* WriteUnsigned(char* out, std::uint64_t value) { return rapidjson::internal::u64toa(value, out); }

void AppendDouble(std::string& out, double value) {
  char buffer[kValueRoom];
  out.append(buffer, WriteDouble(buffer, value));
}

char* WriteFixed(char* out, double value) {
  if (std::signbit(value)) *out++ = '-';
  const double magnitude = std::fabs(value);
  if (magnitude < 0x1p-56) {
    // Far below half a millionth: the six digits are all zero.
    std::memcpy(out, "0.000000", 8);
    return out + 8;
  }
  // magnitude = m * 2^-s exactly, with m < 2^53 and s <= 108 (the magnitude
  // is at least 2^-56), so fraction * 10^6 fits 128 bits and the rounding of
  // the sixth digit is exact.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = static_cast<int>(bits >> 52) - 1075;
  std::uint64_t integer_part = 0;
  std::uint64_t millionths = 0;
  if (e >= 0) {
    integer_part = m << e;
  } else {
    using U128 = unsigned __int128;
    const int s = -e;
    const U128 wide = m;
    integer_part = static_cast<std::uint64_t>(wide >> s);
    const U128 fraction = wide & ((U128{1} << s) - 1);
    const U128 scaled = fraction * 1000000u;
    U128 q = scaled >> s;
    const U128 rest = scaled - (q << s);
    const U128 half = U128{1} << (s - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    millionths = static_cast<std::uint64_t>(q);
    if (millionths == 1000000) {
      millionths = 0;
      ++integer_part;
    }
  }
  out = rapidjson::internal::u64toa(integer_part, out);
  out[0] = '.';
  for (int k = 6; k >= 1; --k, millionths /= 10) out[k] = static_cast<char>('0' + millionths % 10);
  return out + 7;
}

void AppendFixed(std::string& out, double value) {
  if (!std::isfinite(value)) ThrowNonFinite(value);
  if (std::fabs(value) >= kFixedLimit) {
    // Beyond 64-bit integer parts the standard library writes it ("%f" of
    // the largest double has 309 integer digits). Not snprintf: its decimal
    // point is the C library's locale's, and a program that set a locale
    // with a decimal comma would send "1e19" as "10000000000000000000,000000".
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, written.ptr);
    return;
  }
  char buffer[kFixedChars];
  out.append(buffer, WriteFixed(buffer, value));
}

template <class F>
void AppendExactFixed(std::string& out, F value) {
  const std::size_t start = out.size();
  AppendFixed(out, static_cast<double>(value));
  F back = 0;
  const auto read = std::from_chars(out.data() + start, out.data() + out.size(), back, std::chars_format::fixed);
  if (read.ec == std::errc() && back == value) return;
  out.resize(start);
  // The longest is the smallest double's: "0.", 323 zeros and 5.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, written.ptr);
}
template void AppendExactFixed<float>(std::string&, float);
template void AppendExactFixed<double>(std::string&, double);

void AppendFloat(std::string& out, float value) { AppendExactFixed(out, value); }

void AppendBool(std::string& out, bool value) {
  if (value)
    out.append("true", 4);
  else
    out.append("false", 5);
}

void AppendQuoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default:  // every control character as \u00XX, \n and \t too
        out.append("u00", 3);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string IntegerText(std::int64_t value) {
  std::string s;
  AppendInteger(s, value);
  return s;
}

std::string UnsignedText(std::uint64_t value) {
  std::string s;
  AppendUnsigned(s, value);
  return s;
}

std::string DoubleText(double value) {
  std::string s;
  AppendDouble(s, value);
  return s;
}

std::string FloatText(float value) {
  std::string s;
  AppendFloat(s, value);
  return s;
}

std::string Quote(std::string_view text) {
  std::string s;
  AppendQuoted(s, text);
  return s;
}

unsigned ChunkThreadCount() {
  const long reported = g_reported_threads.load(std::memory_order_relaxed);
  const unsigned t = reported < 0 ? static_cast<unsigned>(liborv::AffinityCpuCount()) : static_cast<unsigned>(reported);
  return t == 0 ? 1 : t;
}

void SetThreadCountOverride(std::optional<unsigned> reported) {
  g_reported_threads.store(reported ? static_cast<long>(*reported) : -1, std::memory_order_relaxed);
}

std::vector<Chunk> ChunkPlan(std::size_t n, unsigned t) {
  if (t == 0) t = 1;
  std::vector<Chunk> chunks;
  if (n == 0) return chunks;
  const std::size_t c = (n + t - 1) / t;
  for (std::size_t i = 0; i < t && i * c < n; ++i) chunks.push_back({i * c, std::min((i + 1) * c, n)});
  return chunks;
}

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Offers huge pages for the whole huge pages within [first, last).
void AdviseHugePagesWithin(const char* first, const char* last) {
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(first) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(last) & ~(kHugePage - 1);
  if (end > begin) AdviseHugePages(reinterpret_cast<void*>(begin), end - begin);
}

}  // namespace

void detail::ReserveText(std::string& text, std::size_t capacity) {
  if (capacity <= text.capacity()) return;
  text.reserve(capacity);
  if (capacity < 2 * kHugePage) return;
  AdviseHugePagesWithin(text.data() + text.size(), text.data() + text.capacity());
}

detail::ChunkText::~ChunkText() { std::free(data_); }

void detail::ChunkText::Grow(std::size_t needed) {
  const std::size_t capacity = std::max({needed, 2 * capacity_, std::size_t{4096}});
  // A large block is an anonymous mapping that realloc remaps rather than
  // copies.
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  if (capacity >= 2 * kHugePage) AdviseHugePagesWithin(data_ + size_, data_ + capacity_);
}

namespace {

// Faults in the whole pages within [first, last) for writing, where the
// system can do it in one call (Linux 5.14 on); elsewhere the first writes
// do it.
void PopulatePages(char* first, char* last) {
#ifdef MADV_POPULATE_WRITE
  const std::uintptr_t page = 4096;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(first) + page - 1) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(last) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)first;
  (void)last;
#endif
}

// run(begin, end) over `workers` contiguous ranges of [0, n), the first on
// the calling thread (the shared thread splitting, core/parallel_chunks.h).
template <class F>
void RunRanges(std::size_t n, std::size_t workers, F&& f) {
  liborv::ForEachChunk(n, workers,
                       [&f](std::size_t begin, std::size_t end, const liborv::ChunkControl&) { f(begin, end); });
}

// Below this many characters the chunk texts are joined on the calling
// thread: starting threads would cost more than the copy.
constexpr std::size_t kParallelCopyBytes = std::size_t(4) << 20;
// Room kept after a joined text for what usually follows it (closing
// brackets, a short entry after a large one), so that it does not move the
// whole text.
constexpr std::size_t kJoinSlack = std::size_t(64) << 10;
// Chunks written per thread between two joins.
constexpr std::size_t kChunksPerThreadAndRound = 4;

// Appends texts[0, count) to `out` joined by "," (empty texts skipped; a
// "," in front of the first one too when `any`, which tells whether `out`
// already holds an element, and is updated), copying on up to `workers`
// threads.
void JoinChunkTexts(std::string& out, const std::vector<detail::ChunkText>& texts, std::size_t count,
                    std::size_t workers, bool& any) {
  std::size_t total = 0;
  std::size_t filled = 0;
  for (std::size_t i = 0; i < count; ++i) {
    total += texts[i].size();
    filled += texts[i].size() != 0;
  }
  if (filled == 0) return;
  total += filled - (any ? 0 : 1);
  const std::size_t start = out.size();
  detail::ReserveText(out, start + total + kJoinSlack);
  workers = std::min(workers, count);
  const bool parallel = workers > 1 && total >= kParallelCopyBytes;
  if (parallel) {
    // Fresh pages are faulted in (zeroed by the system) on every thread at
    // once rather than one by one by the zero fill below.
    char* const first = out.data() + start;
    RunRanges(workers, workers, [&](std::size_t begin, std::size_t end) {
      PopulatePages(first + total * begin / workers, first + total * end / workers);
    });
  }
  out.resize(start + total);
  std::vector<std::size_t> at(count);
  std::size_t position = start;
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i].size() == 0) continue;
    if (any) out[position++] = ',';
    any = true;
    at[i] = position;
    position += texts[i].size();
  }
  char* const base = out.data();
  auto copy = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (texts[i].size() != 0) std::memcpy(base + at[i], texts[i].data(), texts[i].size());
  };
  if (parallel)
    RunRanges(count, workers, copy);
  else
    copy(0, count);
}

}  // namespace

void detail::WriteChunks(std::string& out, std::size_t count, unsigned threads, std::size_t capacity,
                         const std::function<void(std::size_t, ChunkText&)>& write) {
  if (capacity != 0) ReserveText(out, out.size() + capacity + kJoinSlack);
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, count));
  // The chunks go in rounds of a few per thread, each round joined before
  // the next starts, so the chunk texts are reused storage: only `out` is
  // fresh memory, which the system must clear page by page.
  const std::size_t round = std::min(count, workers * kChunksPerThreadAndRound);
  std::vector<ChunkText> texts(round);
  std::vector<std::exception_ptr> errors(round);
  bool any = false;
  for (std::size_t first = 0; first < count; first += round) {
    const std::size_t last = std::min(count, first + round);
    std::atomic<std::size_t> next{first};
    std::atomic<std::size_t> first_failed{last};
    // Each thread takes chunks in increasing order, so once a chunk has
    // failed every chunk still to be taken comes after it and is skipped.
    auto take_chunks = [&] {
      for (std::size_t i = next.fetch_add(1); i < last && i < first_failed.load(); i = next.fetch_add(1)) {
        ChunkText& text = texts[i - first];
        text.Clear();
        try {
          write(i, text);
        } catch (...) {
          errors[i - first] = std::current_exception();
          std::size_t seen = first_failed.load();
          while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
          }
        }
      }
    };
    if (workers == 1)
      take_chunks();
    else
      RunRanges(workers, workers, [&](std::size_t, std::size_t) { take_chunks(); });
    const std::size_t failed = first_failed.load();
    JoinChunkTexts(out, texts, failed - first, workers, any);
    if (failed < last) std::rethrow_exception(errors[failed - first]);
  }
}

std::vector<Chunk> ChunkPlanByWeight(std::size_t n, unsigned t, const std::function<double(std::size_t)>& weight) {
  if (t == 0) t = 1;
  std::vector<Chunk> chunks;
  if (n == 0) return chunks;
  std::vector<double> cumulative(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) cumulative[i] = total += std::max(0.0, weight(i));
  std::size_t begin = 0;
  for (unsigned k = 1; k <= t && begin < n; ++k) {
    // The chunk ends at the first element whose cumulative weight reaches
    // k/t of the total; the last chunk takes the rest.
    std::size_t end = n;
    if (k < t) {
      const double target = total * k / t;
      end = static_cast<std::size_t>(std::lower_bound(cumulative.begin() + begin, cumulative.end(), target) -
                                     cumulative.begin()) + 1;
      end = std::min(std::max(end, begin + 1), n);
    }
    chunks.push_back({begin, end});
    begin = end;
  }
  return chunks;
}

Object& Object::AddEntry(std::string_view key, Writer writer) {
  entries.emplace_back(std::string(key), std::move(writer));
  return *this;
}

Object& Object::Append(std::string_view key, bool value) {
  return AppendWriter(key, [value](std::string& out) { AppendBool(out, value); });
}

Object& Object::Append(std::string_view key, int value) {
  return AppendWriter(key, [value](std::string& out) { AppendInteger(out, value); });
}

Object& Object::Append(std::string_view key, long value) {
  return AppendWriter(key, [value](std::string& out) { AppendInteger(out, value); });
}

Object& Object::Append(std::string_view key, long long value) {
  return AppendWriter(key, [value](std::string& out) { AppendInteger(out, value); });
}

Object& Object::Append(std::string_view key, unsigned value) {
  return AppendWriter(key, [value](std::string& out) { AppendUnsigned(out, value); });
}

Object& Object::Append(std::string_view key, unsigned long value) {
  return AppendWriter(key, [value](std::string& out) { AppendUnsigned(out, value); });
}

Object& Object::Append(std::string_view key, unsigned long long value) {
  return AppendWriter(key, [value](std::string& out) { AppendUnsigned(out, value); });
}

Object& Object::Append(std::string_view key, double value) {
  CheckFinite(value);
  return AppendWriter(key, [value](std::string& out) { AppendDouble(out, value); });
}

Object& Object::Append(std::string_view key, float value) {
  CheckFinite(value);
  return AppendWriter(key, [value](std::string& out) { AppendFloat(out, value); });
}

Object& Object::Append(std::string_view key, std::string_view text) {
  // The text is copied: nothing here may outlive the caller's buffer.
  return AppendWriter(key, [quoted = Quote(text)](std::string& out) { out += quoted; });
}

Object& Object::Append(std::string_view key, const Object& nested) {
  return AppendWriter(key, [nested](std::string& out) { nested.DumpTo(out, false); });
}

Object& Object::Append(std::string_view key, Object&& nested) {
  return AppendWriter(key, [nested = std::move(nested)](std::string& out) { nested.DumpTo(out, false); });
}

namespace {

void AppendEntry(std::string& out, const Object::Entry& entry) {
  AppendQuoted(out, entry.first);
  out.push_back(':');
  entry.second(out);
}

}  // namespace

std::string Object::Dump(bool parallel) const {
  std::string out;
  DumpTo(out, parallel);
  return out;
}

void Object::DumpTo(std::string& out, bool parallel) const {
  out.push_back('{');
  if (!parallel || entries.size() < 2) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out.push_back(',');
      AppendEntry(out, entries[i]);
    }
  } else {
    bool first = true;
    detail::RunChunks(
        ChunkPlan(entries.size(), ChunkThreadCount()),
        [this](const Chunk& c) {
          std::string text;
          for (std::size_t i = c.begin; i < c.end; ++i) {
            if (i > c.begin) text.push_back(',');
            AppendEntry(text, entries[i]);
          }
          return text;
        },
        [&](std::string&& text, std::size_t total) {
          if (total) detail::ReserveText(out, out.size() + total + 1);
          if (!first) out.push_back(',');
          out += text;
          first = false;
        });
  }
  out.push_back('}');
}

}  // namespace liborv::client::utility::json
