#include "client/json_writer.h"

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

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

void AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) ThrowNonFinite(value);
  if (value == 0.0) {
    // Negative zero is written without its sign.
    out.append("0.0", 3);
    return;
  }
  char buffer[32];
  char* end = rapidjson::internal::dtoa(value, buffer);
  out.append(buffer, end);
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
    // Beyond 64-bit integer parts the C library writes it ("%f" of the
    // largest double has 309 integer digits).
    char buffer[400];
    const int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  char buffer[kFixedChars];
  out.append(buffer, WriteFixed(buffer, value));
}

void AppendFloat(std::string& out, float value) { AppendFixed(out, static_cast<double>(value)); }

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
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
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
  const unsigned t = reported < 0 ? std::thread::hardware_concurrency() : static_cast<unsigned>(reported);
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

void detail::ReserveText(std::string& text, std::size_t capacity) {
  constexpr std::size_t kHugePage = std::size_t(2) << 20;
  if (capacity <= text.capacity()) return;
  text.reserve(capacity);
  if (capacity < 2 * kHugePage) return;
  const auto first = reinterpret_cast<std::uintptr_t>(text.data()) + text.size();
  const auto last = reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity();
  const std::uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = last & ~(kHugePage - 1);
  if (end > begin) AdviseHugePages(reinterpret_cast<void*>(begin), end - begin);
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

Object& Object::AppendWriter(std::string_view key, Writer writer) {
  entries.emplace_back(std::string(key), std::move(writer));
  return *this;
}

Object& Object::Append(std::string_view key, bool value) {
  return AppendWriter(key, [value] { return std::string(value ? "true" : "false"); });
}

Object& Object::Append(std::string_view key, int value) {
  return AppendWriter(key, [value] { return IntegerText(value); });
}

Object& Object::Append(std::string_view key, long value) {
  return AppendWriter(key, [value] { return IntegerText(value); });
}

Object& Object::Append(std::string_view key, long long value) {
  return AppendWriter(key, [value] { return IntegerText(value); });
}

Object& Object::Append(std::string_view key, unsigned value) {
  return AppendWriter(key, [value] { return UnsignedText(value); });
}

Object& Object::Append(std::string_view key, unsigned long value) {
  return AppendWriter(key, [value] { return UnsignedText(value); });
}

Object& Object::Append(std::string_view key, unsigned long long value) {
  return AppendWriter(key, [value] { return UnsignedText(value); });
}

Object& Object::Append(std::string_view key, double value) {
  CheckFinite(value);
  return AppendWriter(key, [value] { return DoubleText(value); });
}

Object& Object::Append(std::string_view key, float value) {
  CheckFinite(value);
  return AppendWriter(key, [value] { return FloatText(value); });
}

Object& Object::Append(std::string_view key, std::string_view text) {
  // The text is copied: nothing here may outlive the caller's buffer.
  return AppendWriter(key, [quoted = Quote(text)] { return quoted; });
}

Object& Object::Append(std::string_view key, const Object& nested) {
  return AppendWriter(key, [nested] { return nested.Dump(false); });
}

Object& Object::Append(std::string_view key, Object&& nested) {
  return AppendWriter(key, [nested = std::move(nested)] { return nested.Dump(false); });
}

namespace {

void AppendEntry(std::string& out, const Object::Entry& entry) {
  AppendQuoted(out, entry.first);
  out.push_back(':');
  out += entry.second();
}

}  // namespace

std::string Object::Dump(bool parallel) const {
  std::string out;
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
  return out;
}

}  // namespace liborv::client::utility::json
