// The JSON writer of the request bodies: compact text made without a document
// tree. An Object is an ordered list of (key, writer) entries whose values are
// captured when appended and formatted only when the object is dumped; long
// arrays (and, where asked, objects) are written in parallel chunks whose
// texts are joined in chunk order, so the result is byte-identical to the
// sequential text.
//
// Every text that comes from a caller (keys, text values) is escaped, and a
// non-finite real is refused with std::invalid_argument: JSON has no text for
// it, and a request must never go out malformed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/parallel_chunks.h"

namespace liborv::client::utility::json {

// ---- value texts --------------------------------------------------------

// Integer text: decimal digits, "-" for a negative value, never "+".
void AppendInteger(std::string& out, std::int64_t value);
void AppendUnsigned(std::string& out, std::uint64_t value);
// Double text: Grisu2 shortest digits laid out as RapidJSON writes them
// (1.0, 0.001, 1e22, 1e-7); zero of either sign is 0.0. Throws
// std::invalid_argument for NaN and infinities.
void AppendDouble(std::string& out, double value);

// Value texts written at a raw cursor, for the writers of large arrays: each
// returns the end of its text. The text is at most kMaxValueText characters,
// but the writer may store scratch bytes after it, up to kValueRoom
// characters from `out`, which must be writable.
inline constexpr std::size_t kMaxValueText = 25;
inline constexpr std::size_t kValueRoom = 64;
// The text of AppendDouble; throws std::invalid_argument for NaN and
// infinities.
char* WriteDouble(char* out, double value);
char* WriteInteger(char* out, std::int64_t value);
char* WriteUnsigned(char* out, std::uint64_t value);
// Fixed text: exactly what the C library's "%f" prints for the value in the C
// locale, whatever locale the process runs in (six digits after the point,
// correctly rounded, ties to even, "-0.000000" for a negative value that
// rounds to zero), several times faster. Throws std::invalid_argument for NaN
// and infinities.
void AppendFixed(std::string& out, double value);
// The same text written at `out` for a value of magnitude below kFixedLimit
// (room for kFixedChars characters); returns the end of the text. No check.
inline constexpr double kFixedLimit = 0x1p63;
inline constexpr std::size_t kFixedChars = 32;
char* WriteFixed(char* out, double value);
// The "%f" text of AppendFixed where it reads back as `value` (of its own
// type, float or double), else the shortest fixed text (no exponent) that
// does: 1e-7 would go as 0.000000, and 0.12345679f as 0.123457. Throws
// std::invalid_argument for NaN and infinities.
template <class F>
void AppendExactFixed(std::string& out, F value);
// Float text: AppendExactFixed of the float.
void AppendFloat(std::string& out, float value);
void AppendBool(std::string& out, bool value);
// JSON string text: the text between quotation marks, with quotation marks
// and reverse solidi escaped by a reverse solidus and control characters as
// \u00XX (the form the Digital Annealer expects in its flag maps);
// other bytes pass unchanged.
void AppendQuoted(std::string& out, std::string_view text);

std::string IntegerText(std::int64_t value);
std::string UnsignedText(std::uint64_t value);
std::string DoubleText(double value);
std::string FloatText(float value);
std::string Quote(std::string_view text);

// Throws std::invalid_argument when a real cannot be written to JSON.
void CheckFinite(double value);

// The default element writer: the value text by the element's type.
template <class T>
void AppendValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    AppendBool(out, value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    AppendInteger(out, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    AppendUnsigned(out, static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, float>) {
    AppendFloat(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendDouble(out, static_cast<double>(value));
  } else {
    static_assert(sizeof(T) == 0, "no default JSON text for this element type");
  }
}

// The value text of an integer or double element at a raw cursor (room for
// kValueRoom characters).
template <class T>
char* WriteValue(char* out, const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    return WriteDouble(out, value);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>) {
    return WriteInteger(out, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return WriteUnsigned(out, static_cast<std::uint64_t>(value));
  } else {
    static_assert(sizeof(T) == 0, "no raw JSON text for this element type");
  }
}

// ---- parallel chunking --------------------------------------------------

// Number of chunks a parallel write may use: the number of CPUs this process
// may run on (its affinity mask), or 1 when the system reports none.
// SetThreadCountOverride replaces the reported count process-wide (0 stands
// for "reports none"); std::nullopt restores it. Meant for benchmarks and
// tests.
unsigned ChunkThreadCount();
void SetThreadCountOverride(std::optional<unsigned> reported);

struct Chunk {
  std::size_t begin;
  std::size_t end;
};
// The chunks of n elements over t threads: size c = ceil(n / t), chunk i
// covers [i*c, min((i+1)*c, n)), for i < t while i*c < n.
std::vector<Chunk> ChunkPlan(std::size_t n, unsigned t);
// At most t contiguous, non-empty chunks of about equal total weight, for
// elements whose texts differ much in length (matrix rows that shrink from
// the diagonal on). weight(i) is the relative cost of element i.
std::vector<Chunk> ChunkPlanByWeight(std::size_t n, unsigned t, const std::function<double(std::size_t)>& weight);

namespace detail {

// Reserves room for `capacity` characters; a large text is also offered huge
// pages, since faulting in fresh pages one by one costs more than writing
// them.
void ReserveText(std::string& text, std::size_t capacity);

// Runs make_text(chunk) for each chunk on a new thread of its own (a thread
// that cannot be started, or finds no room for its own state, leaves its
// chunk to the calling thread), then hands the texts to consume(text) in
// chunk order on the calling thread. The earliest failing chunk's exception
// is rethrown after every chunk has ended, the texts of the chunks before it
// handed over first.
template <class MakeText, class Consume>
void RunChunks(const std::vector<Chunk>& chunks, MakeText&& make_text, Consume&& consume) {
  const std::size_t n = chunks.size();
  std::vector<std::string> texts(n);
  std::vector<char> made(n, 0);
  try {
    ForEachItem(
        n, n,
        [&](std::size_t i) {
          texts[i] = make_text(chunks[i]);
          made[i] = 1;
        },
        ChunkThreads::kAll);
  } catch (...) {
    for (std::size_t i = 0; i < n && made[i]; ++i) consume(std::move(texts[i]), 0);
    throw;
  }
  std::size_t total = 0;
  for (const auto& t : texts) total += t.size() + 1;
  for (auto& t : texts) {
    consume(std::move(t), total);
    total = 0;
  }
}

// The text of one chunk of a large array, written at a raw cursor: Room(k)
// makes room for k more characters and returns where they go, Commit(end)
// keeps what was written up to `end`. Nothing is zero-filled; the storage
// grows by doubling (in place where the system can remap it), large texts on
// huge pages.
class ChunkText {
 public:
  ChunkText() = default;
  ChunkText(const ChunkText&) = delete;
  ChunkText& operator=(const ChunkText&) = delete;
  ChunkText(ChunkText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ChunkText& operator=(ChunkText&&) = delete;
  ~ChunkText();

  char* Room(std::size_t k) {
    if (capacity_ - size_ < k) Grow(size_ + k);
    return data_ + size_;
  }
  void Commit(char* end) { size_ = static_cast<std::size_t>(end - data_); }
  // Empties the text and keeps its storage.
  void Clear() { size_ = 0; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Grow(std::size_t needed);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Writes `count` chunk texts with write(i, text) and appends them to `out`
// in chunk order, joined by "," (an empty chunk text adds neither text nor
// ","). The chunks are shared by up to `threads` threads, the calling thread
// among them, each taking the next chunk not yet taken, so a thread held up
// by other work on the machine leaves its share to the others; the texts
// are copied into `out` in parallel, a few chunks per thread at a time, so
// the chunk storage is reused. `capacity`, when not 0, is reserved in `out`
// beforehand (an upper bound of the text spares the copies of a growing
// text). When chunks throw, the texts of the chunks before the earliest
// failing one are appended and its exception is rethrown once every thread
// has ended (chunks after it are skipped).
void WriteChunks(std::string& out, std::size_t count, unsigned threads, std::size_t capacity,
                 const std::function<void(std::size_t, ChunkText&)>& write);

// Capacity for a chunk text of `count` elements once `written` of them took
// `bytes`: one reservation instead of a growth by doubling.
inline std::size_t EstimatedCapacity(std::size_t bytes, std::size_t written, std::size_t count) {
  return written == 0 ? bytes : bytes / written * count + bytes / written * count / 16 + 64;
}

// Element count and positioning that work for legacy iterators and for
// C++20 range iterators (whose legacy category may read "input" although
// they are random access): jumps where the iterator allows it, walks
// otherwise.
template <class It>
std::size_t CountElements(It first, It last) {
  if constexpr (std::sized_sentinel_for<It, It>) {
    return static_cast<std::size_t>(last - first);
  } else {
    std::size_t n = 0;
    for (; first != last; ++first) ++n;
    return n;
  }
}

template <class It>
It Advanced(It it, std::size_t k) {
  if constexpr (std::random_access_iterator<It>) {
    return it + static_cast<std::iter_difference_t<It>>(k);
  } else {
    for (; k > 0; --k) ++it;
    return it;
  }
}

template <class W, class E>
inline constexpr bool kAppendingWriter = std::is_invocable_v<W&, std::string&, E>;

// Writes one element after the texts already in `out`, with "," in front when
// `out` already holds an element; an element whose text is empty leaves
// `out` unchanged. Returns whether something was written.
template <class W, class E>
bool WriteElement(std::string& out, bool have_one, W& writer, E&& element) {
  if constexpr (kAppendingWriter<W, E>) {
    const std::size_t mark = out.size();
    if (have_one) out.push_back(',');
    const std::size_t start = out.size();
    writer(out, std::forward<E>(element));
    if (out.size() == start) {
      out.resize(mark);
      return false;
    }
    return true;
  } else {
    std::string text = writer(std::forward<E>(element));
    if (text.empty()) return false;
    if (have_one) out.push_back(',');
    out += text;
    return true;
  }
}

}  // namespace detail

// The chunk runner of the parallel writers, for other text formats written in
// chunks (the MatrixMarket request bodies): make_text(chunk) on a thread of
// its own per chunk, consume(text, total) in chunk order on the calling
// thread (total, the summed size plus one per chunk, is passed with the first
// text only).
using detail::RunChunks;

// ---- arrays -------------------------------------------------------------

namespace detail {

template <class Range, class ElementWriter, class Plan>
std::string& SerializeWithPlan(std::string& out, const Range& range, ElementWriter& writer, bool parallel, Plan&& plan) {
  using std::begin;
  using std::end;
  out.push_back('[');
  const auto first = begin(range);
  const auto last = end(range);
  if (!parallel) {
    bool have_one = false;
    for (auto it = first; it != last; ++it) have_one |= WriteElement(out, have_one, writer, *it);
    out.push_back(']');
    return out;
  }
  const std::size_t n = CountElements(first, last);
  if (n <= 1) {
    if (n == 1) WriteElement(out, false, writer, *first);
    out.push_back(']');
    return out;
  }
  bool have_one = false;
  RunChunks(
      plan(n),
      [&](const Chunk& c) {
        std::string text;
        auto it = Advanced(first, c.begin);
        bool any = false;
        const std::size_t count = c.end - c.begin;
        // After a sample of elements, the whole chunk is reserved at once.
        const std::size_t sample = std::min<std::size_t>(count, 64);
        std::size_t i = 0;
        for (; i < sample; ++i, ++it) any |= WriteElement(text, any, writer, *it);
        if (i < count) ReserveText(text, EstimatedCapacity(text.size(), sample, count));
        for (; i < count; ++i, ++it) any |= WriteElement(text, any, writer, *it);
        return text;
      },
      [&](std::string&& text, std::size_t total) {
        if (total) ReserveText(out, out.size() + total + 1);
        if (text.empty()) return;
        if (have_one) out.push_back(',');
        out += text;
        have_one = true;
      });
  out.push_back(']');
  return out;
}

}  // namespace detail

// Appends "[", the non-empty element texts joined by ",", and "]" to `out`
// and returns `out`. The element writer is either `std::string(const E&)` or
// the faster `void(std::string& out, const E&)`, which appends its text (an
// empty text leaves the element out). With `parallel` and more than one
// element the elements are written in chunks (ChunkPlan) on worker threads,
// each chunk on a new thread of its own; the range and everything the writer
// reads must stay unchanged until the call returns, and the writer must touch
// no Python object. When a chunk throws, the texts of the chunks before it
// stay in `out` and the earliest failure is rethrown once every task ended.
template <class Range, class ElementWriter>
std::string& Serialize(std::string& out, const Range& range, ElementWriter&& writer, bool parallel) {
  return detail::SerializeWithPlan(out, range, writer, parallel,
                                   [](std::size_t n) { return ChunkPlan(n, ChunkThreadCount()); });
}

// The same with chunks balanced by element weight (ChunkPlanByWeight); the
// text is the same.
template <class Range, class ElementWriter, class Weight>
std::string& SerializeBalanced(std::string& out, const Range& range, ElementWriter&& writer, const Weight& weight,
                               bool parallel) {
  return detail::SerializeWithPlan(out, range, writer, parallel, [&weight](std::size_t n) {
    return ChunkPlanByWeight(n, ChunkThreadCount(), [&weight](std::size_t i) { return static_cast<double>(weight(i)); });
  });
}

// The same with the default element writer (integer, unsigned, real or bool
// text by the element type).
template <class Range>
std::string& Serialize(std::string& out, const Range& range, bool parallel) {
  return Serialize(
      out, range, [](std::string& o, const auto& v) { AppendValue(o, v); }, parallel);
}

// ---- objects ------------------------------------------------------------

// Appends the JSON text of one value to the dumped text when the object is
// dumped. Writers that return their text instead are accepted too
// (AppendWriter); appending spares large values a copy.
using Writer = std::function<void(std::string& out)>;

class Object {
 public:
  using Entry = std::pair<std::string, Writer>;

  // The entries in the order they were added; request builders may push
  // their own (key, writer) pairs, whose texts go into the dump unchanged.
  std::vector<Entry> entries;

  // Adds one entry at the end and returns the object, so calls chain. The
  // value is captured now and formatted at Dump. Accepted values: bool,
  // integers, double, float (non-finite ones are refused here, before
  // anything is sent), texts (copied), nested objects, fixed arrays of
  // unsigned 32-bit integers, and callables returning the value's JSON text.
  Object& Append(std::string_view key, bool value);
  Object& Append(std::string_view key, int value);
  Object& Append(std::string_view key, long value);
  Object& Append(std::string_view key, long long value);
  Object& Append(std::string_view key, unsigned value);
  Object& Append(std::string_view key, unsigned long value);
  Object& Append(std::string_view key, unsigned long long value);
  Object& Append(std::string_view key, double value);
  Object& Append(std::string_view key, float value);
  Object& Append(std::string_view key, std::string_view text);
  Object& Append(std::string_view key, const char* text) { return Append(key, std::string_view(text)); }
  Object& Append(std::string_view key, const std::string& text) { return Append(key, std::string_view(text)); }
  Object& Append(std::string_view key, const Object& nested);
  Object& Append(std::string_view key, Object&& nested);
  template <std::size_t N>
  Object& Append(std::string_view key, const std::array<std::uint32_t, N>& indices) {
    return AppendWriter(key, [indices](std::string& out) { Serialize(out, indices, false); });
  }
  template <class F, std::enable_if_t<std::is_invocable_r_v<std::string, F&> && !std::is_convertible_v<F, std::string_view> &&
                                          !std::is_arithmetic_v<std::decay_t<F>>,
                                      int> = 0>
  Object& Append(std::string_view key, F&& writer) {
    return AppendWriter(key, std::forward<F>(writer));
  }

  // Adds an entry whose writer the caller supplies: either
  // `void(std::string& out)`, which appends the value's text to `out` (the
  // text dumped so far), or `std::string()`, which returns it.
  template <class F>
  Object& AppendWriter(std::string_view key, F&& writer) {
    if constexpr (std::is_invocable_v<F&, std::string&>) {
      return AddEntry(key, Writer(std::forward<F>(writer)));
    } else {
      static_assert(std::is_invocable_r_v<std::string, F&>, "a writer appends its text or returns it");
      return AddEntry(key, Writer([text = std::forward<F>(writer)](std::string& out) mutable { out += text(); }));
    }
  }

  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }

  // "{", the entries as "key":value joined by ",", "}". Every dump calls every
  // writer again; a writer that throws makes Dump throw and leaves the object
  // unchanged. With `parallel` and more than one entry the entries are
  // written in chunks on worker threads; the text is the same.
  std::string Dump(bool parallel = false) const;
  // The same text appended to `out`.
  void DumpTo(std::string& out, bool parallel = false) const;

 private:
  Object& AddEntry(std::string_view key, Writer writer);
};

}  // namespace liborv::client::utility::json
