/*
 * Checks the JSON text the client writes, and how it reads answers back, against literal texts or
 * a second text made independently. RapidJSON's own number text serves as the reference for
 * doubles, and a plain sequential loop, ReferenceRows, for matrices. The parallel tests set the
 * reported thread count through ThreadCount, which changes state shared by the whole json
 * namespace, then run the same input with and without threads and expect identical bytes. The
 * serializing functions append to the string they are given, so a test that reuses one clears it
 * between calls. Random inputs come from fixed seeds, so a failing value comes back on the next
 * run.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <list>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "client/json_reader.h"
#include "client/json_writer.h"
#include "client/term_texts.h"
#include "core/poly.h"

namespace json = liborv::client::utility::json;

namespace {

// Restores the reported hardware thread count when a test ends.
struct ThreadCount {
  // The destructor clears the override instead of putting an earlier one back, so two of these
  // must not overlap: when the inner one ended, the outer one's count would be gone too. Tests
  // that try several counts therefore create one per loop pass.
  explicit ThreadCount(std::optional<unsigned> t) { json::SetThreadCountOverride(t); }
  ~ThreadCount() { json::SetThreadCountOverride(std::nullopt); }
};

struct DoubleCase {
  double value;
  const char* text;
};

class DoubleText : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, IsWrittenAsTheServicesExpect) { EXPECT_EQ(json::DoubleText(GetParam().value), GetParam().text); }

// The cases sit on both sides of the switch between layouts. 1e20 is still written out in full
// with ".0" while 1e21 takes an exponent, and 1e-6 is still fixed while 1e-7 is not. Whole numbers
// keep a ".0", and -0.0 loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Grisu2, DoubleText,
    ::testing::Values(DoubleCase{0.0, "0.0"}, DoubleCase{-0.0, "0.0"}, DoubleCase{1.0, "1.0"}, DoubleCase{2.0, "2.0"},
                      DoubleCase{100.0, "100.0"}, DoubleCase{-2.5, "-2.5"}, DoubleCase{123.456, "123.456"},
                      DoubleCase{0.001234, "0.001234"}, DoubleCase{1e-6, "0.000001"}, DoubleCase{1e-7, "1e-7"},
                      DoubleCase{1e20, "100000000000000000000.0"},
                      DoubleCase{1e21, "1e21"}, DoubleCase{1e22, "1e22"}, DoubleCase{1.5e23, "1.5e23"},
                      DoubleCase{1.5e300, "1.5e300"}, DoubleCase{5e-324, "5e-324"},
                      DoubleCase{1.7976931348623157e308, "1.7976931348623157e308"}));

// Grisu2 reads back to the same double but is not always the closest
// shortest text: 0.1 + 0.2 comes out as RapidJSON's own writer prints it.
TEST(ValueTexts, DoubleTextIsRapidJsonsAndReadsBack) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::vector<double> values{0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 123456789.123};
  // Random bit patterns reach the whole exponent range, which a uniform distribution over values
  // would hardly do. NaN and the infinities are dropped because DoubleText throws on them, and
  // zero because RapidJSON writes -0.0 with its sign where DoubleText does not.
  for (int i = 0; i < 2000; ++i) {
    double v;
    const std::uint64_t b = bits(rng);
    std::memcpy(&v, &b, sizeof v);
    if (std::isfinite(v) && v != 0.0) values.push_back(v);
  }
  for (double v : values) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.Double(v);
    const std::string text = json::DoubleText(v);
    EXPECT_EQ(text, sb.GetString());
    // The comparison is exact, without a tolerance: the text has to lead back to the very same
    // double.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(json::DoubleText(0.1 + 0.2), "0.30000000000000007");
}

// RapidJSON's own text of a double (its dtoa, which its Writer uses), with
// the writer's one difference: zero of either sign is 0.0.
std::string RapidJsonText(double v) {
  // The comparison holds for -0.0 as well, so both zeros leave here before dtoa could write a
  // sign.
  if (v == 0.0) return "0.0";
  char buffer[32];
  // dtoa returns the end of what it wrote and adds no terminating NUL, so the string is built from
  // the two pointers and not from the buffer alone.
  return std::string(buffer, rapidjson::internal::dtoa(v, buffer));
}

// Copying the bytes reads the pattern as a double without breaking the aliasing rules, as a
// pointer cast would.
double FromBits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Families of doubles whose texts take every path of the digit generation
// and the layout, each many times.
struct DoubleFamily {
  const char* name;
  // A plain function pointer, which lambdas without captures convert to. The table then holds no
  // values itself: a family's doubles are built when its test runs, not while the program starts.
  std::vector<double> (*make)();
};

// The generator is passed to draw by reference, so successive calls continue one sequence. A copy
// would yield the same value 200000 times.
std::vector<double> DoubleFamilyValues(std::uint64_t seed, const std::function<double(std::mt19937_64&)>& draw) {
  std::mt19937_64 rng(seed);
  std::vector<double> values(200000);
  for (double& v : values) v = draw(rng);
  return values;
}

// Each family aims at one property of the digits. The integers are shifted right by 0 to 63 bits,
// so short and long ones both occur. The short decimals divide up to a million by a power of ten,
// as 123456 / 10^3 = 123.456. The subnormals keep 52 random fraction bits under a zero exponent
// and take their sign from bit 63.
const DoubleFamily kDoubleFamilies[] = {
    {"any bit pattern",
     [] { return DoubleFamilyValues(1, [](std::mt19937_64& rng) { return FromBits(rng()); }); }},
    {"uniform in (-1, 1)",
     [] { return DoubleFamilyValues(2, [](std::mt19937_64& rng) { return std::uniform_real_distribution<double>(-1, 1)(rng); }); }},
    {"integers",
     [] { return DoubleFamilyValues(3, [](std::mt19937_64& rng) { return static_cast<double>(static_cast<std::int64_t>(rng()) >> (rng() % 64)); }); }},
    {"short decimals",
     [] { return DoubleFamilyValues(4, [](std::mt19937_64& rng) { return static_cast<double>(static_cast<int>(rng() % 2000001) - 1000000) / std::pow(10.0, rng() % 12); }); }},
    {"subnormals",
     [] { return DoubleFamilyValues(5, [](std::mt19937_64& rng) { return FromBits((rng() >> 12) | (rng() & (std::uint64_t{1} << 63))); }); }},
    {"huge and tiny exponents",
     [] { return DoubleFamilyValues(6, [](std::mt19937_64& rng) {
        // The factor is at most 1 in size and the exponent at most 1023, so the product stays
        // finite. The low exponents, -1000 down to -1069, reach past the smallest normal double,
        // 2^-1022, into the subnormals.
        return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), (rng() % 2) ? 900 + static_cast<int>(rng() % 124) : -1000 - static_cast<int>(rng() % 70));
      }); }},
    {"powers of two and ten and their neighbours", [] {
       std::vector<double> values{-0.0, 0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
       // The loops run over the full range of each base: 2^-1074 is the smallest subnormal and
       // 2^1023 the largest power of two, while 1e-323 and 1e308 are the outermost powers of ten
       // that a double can hold without becoming zero or infinity.
       for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
       for (int e = -323; e <= 308; ++e) values.push_back(std::pow(10.0, e));
       // The size is taken before the loop because the loop itself appends three values per entry;
       // testing against values.size() would never end.
       const std::size_t base = values.size();
       for (std::size_t i = 0; i < base; ++i) {
         values.push_back(std::nextafter(values[i], 0.0));
         // For the largest double this step gives infinity, which the test using the family skips.
         values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
         values.push_back(-values[i]);
       }
       return values;
     }},
};

class DoubleFamilyText : public ::testing::TestWithParam<DoubleFamily> {};

TEST_P(DoubleFamilyText, IsRapidJsonsByteForByte) {
  std::size_t different = 0;
  for (double v : GetParam().make()) {
    if (!std::isfinite(v)) continue;
    const std::string expected = RapidJsonText(v);
    const std::string text = json::DoubleText(v);
    // The count goes up for each mismatch, but only the first five are printed, so a broken digit
    // routine does not flood the log with up to 200000 lines. The check after the loop reports the
    // total.
    if (text != expected && ++different <= 5) ADD_FAILURE() << std::hexfloat << v << ": " << text << " != " << expected;
    // The raw writer gives the same text and stays within its room.
    char room[json::kValueRoom + 1];
    // The byte just past the permitted room is a marker. If WriteDouble touched it, even as
    // scratch space beyond the returned end, the last check of the loop body would see the change.
    room[json::kValueRoom] = '#';
    const char* end = json::WriteDouble(room, v);
    ASSERT_LE(static_cast<std::size_t>(end - room), json::kMaxValueText);
    // The cast gives both pointers the same type, const char*, which the iterator constructor of
    // std::string needs.
    EXPECT_EQ(std::string(static_cast<const char*>(room), end), text);
    EXPECT_EQ(room[json::kValueRoom], '#');
  }
  EXPECT_EQ(different, 0u);
}

// The families' names contain blanks and brackets, which GoogleTest does not accept in a test
// name, so the index names the instance, as in "family0".
INSTANTIATE_TEST_SUITE_P(Grisu2, DoubleFamilyText, ::testing::ValuesIn(kDoubleFamilies),
                         [](const auto& info) { return "family" + std::to_string(info.index); });

TEST(ValueTexts, IntegersFloatsBoolsAndStrings) {
  EXPECT_EQ(json::IntegerText(0), "0");
  // The minimum of a signed type has no positive counterpart, so a writer that simply negated it
  // first would overflow.
  EXPECT_EQ(json::IntegerText(std::numeric_limits<int>::min()), "-2147483648");
  EXPECT_EQ(json::IntegerText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(json::UnsignedText(std::numeric_limits<std::uint32_t>::max()), "4294967295");
  EXPECT_EQ(json::FloatText(0.1f), "0.100000");
  EXPECT_EQ(json::FloatText(1e10f), "10000000000.000000");
  // Where "%f" would not read back as the value, the shortest fixed text does.
  EXPECT_EQ(json::FloatText(1e-7f), "0.0000001");
  // "%f" would give 0.123457, which reads back as a different float, so more digits are kept. 0.1f
  // above stays at six decimals because 0.100000 does read back as the same float.
  EXPECT_EQ(json::FloatText(0.12345679f), "0.12345679");
  EXPECT_EQ(json::FloatText(-1e-30f), "-0.000000000000000000000000000001");
  // Unlike DoubleText, FloatText keeps the sign of a negative zero.
  EXPECT_EQ(json::FloatText(-0.0f), "-0.000000");
  EXPECT_EQ(json::FloatText(2.5f), "2.500000");
  EXPECT_EQ(json::Quote(""), "\"\"");
  // Control characters all as \u00XX: the form the Digital Annealer expects
  // in its flag maps, and valid JSON for every other text.
  EXPECT_EQ(json::Quote("a\"b\\c\n\x01\xc3\xa9\t\x1f"), "\"a\\\"b\\\\c\\u000a\\u0001\xc3\xa9\\u0009\\u001f\"");
  // The first byte past the control characters, and DEL, pass unchanged.
  EXPECT_EQ(json::Quote("a b\x7f c"), "\"a b\x7f c\"");
}

// The default element writer gives each element the text of its own type: a
// float as AppendFloat writes it, not as the double it widens to.
TEST(ValueTexts, DefaultElementTextFollowsTheElementType) {
  std::string out;
  // Widened to a double, 0.1f would be written as 0.10000000149011612.
  EXPECT_EQ(json::Serialize(out, std::vector<float>{0.1f, 2.5f, -1e-7f}, false), "[0.100000,2.500000,-0.0000001]");
  out.clear();
  EXPECT_EQ(json::Serialize(out, std::vector<double>{0.1, 2.5}, false), "[0.1,2.5]");
  out.clear();
  EXPECT_EQ(json::Serialize(out, std::array<bool, 2>{true, false}, false), "[true,false]");
  out.clear();
  EXPECT_EQ(json::Serialize(out, std::vector<std::int64_t>{-1, std::int64_t{1} << 40}, false), "[-1,1099511627776]");
  out.clear();
  // This is the largest 64-bit value; passed through a signed type it would come out as -1.
  EXPECT_EQ(json::Serialize(out, std::vector<std::uint64_t>{18446744073709551615u}, false), "[18446744073709551615]");
}

TEST(ValueTexts, NonFiniteRealsAreRefused) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(json::DoubleText(v), std::invalid_argument);
    EXPECT_THROW(json::FloatText(static_cast<float>(v)), std::invalid_argument);
    json::Object o;
    EXPECT_THROW(o.Append("x", v), std::invalid_argument);
    EXPECT_THROW(o.Append("x", static_cast<float>(v)), std::invalid_argument);
    // The refusal comes from Append itself, not from a later Dump, and leaves no half-made entry
    // behind, neither the key nor a comma.
    EXPECT_TRUE(o.empty());
    std::string out;
    const std::vector<double> values{1.0, v};
    EXPECT_THROW(json::Serialize(out, values, false), std::invalid_argument);
  }
}

TEST(Object, DumpsEntriesInOrderWithEveryValueKind) {
  json::Object inner;
  inner.Append("k", 1);
  json::Object o;
  o.Append("b", true)
      .Append("i", -5)
      .Append("l", std::int64_t{1} << 40)
      .Append("u", 7u)
      .Append("d", 0.5)
      .Append("f", 0.25f)
      .Append("s", "text")
      .Append("sv", std::string_view("view"))
      .Append("o", inner)
      .Append("e", json::Object())
      .Append("a1", std::array<std::uint32_t, 1>{7})
      .Append("a2", std::array<std::uint32_t, 2>{1, 2})
      .Append("w", [] { return std::string("[1,2]"); })
      .Append("i", 2);
  // The key "i" was appended twice and appears twice, each time at its own position: entries are
  // neither merged nor replaced. The text returned for "w" goes in as it stands, without quotes or
  // escapes, so a callable has to supply valid JSON itself.
  const std::string expected =
      R"({"b":true,"i":-5,"l":1099511627776,"u":7,"d":0.5,"f":0.250000,"s":"text","sv":"view",)"
      R"("o":{"k":1},"e":{},"a1":[7],"a2":[1,2],"w":[1,2],"i":2})";
  EXPECT_EQ(o.Dump(false), expected);
  EXPECT_EQ(o.Dump(true), expected);
  EXPECT_EQ(json::Object().Dump(true), "{}");
}

TEST(Object, CallerTextIsEscapedAndCopied) {
  json::Object o;
  {
    std::string key = "we\"ird";
    std::string value = "line\nbreak";
    o.Append(key, value);
    // The originals are overwritten here and destroyed at the end of the block, before the dump.
    // An object that kept only views of them would show the x and y characters or read dead
    // storage.
    key.assign(10, 'x');
    value.assign(10, 'y');
  }
  const std::string text = o.Dump();
  EXPECT_EQ(text, R"({"we\"ird":"line\u000abreak"})");
  rapidjson::Document d;
  d.Parse(text.c_str());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_STREQ(d["we\"ird"].GetString(), "line\nbreak");
}

TEST(Object, WriterFailureLeavesTheObjectDumpable) {
  bool fail = true;
  json::Object o;
  // The lambda holds fail by reference and is called anew by each Dump, so the same object throws
  // twice and then succeeds once the flag changes. An object that cached a result or dropped the
  // entry on failure would not pass.
  o.Append("a", 1).AppendWriter("b", [&fail]() -> std::string {
    if (fail) throw std::out_of_range("Poly must be quadratic");
    return "2";
  });
  EXPECT_THROW(o.Dump(false), std::out_of_range);
  EXPECT_THROW(o.Dump(true), std::out_of_range);
  fail = false;
  EXPECT_EQ(o.Dump(true), R"({"a":1,"b":2})");
}

TEST(Chunking, PlanFollowsCeilingDivision) {
  auto sizes = [](std::size_t n, unsigned t) {
    std::vector<std::size_t> s;
    for (const auto& c : json::ChunkPlan(n, t)) s.push_back(c.end - c.begin);
    return s;
  };
  // The chunk size is the element count divided by the thread count, rounded up. Ten over four
  // gives 3, hence 3, 3, 3, 1. Five over four gives 2, which fills only three chunks, so fewer
  // chunks than threads are possible. A thread count of zero gives a single chunk, and no elements
  // give no chunk.
  EXPECT_EQ(sizes(10, 4), (std::vector<std::size_t>{3, 3, 3, 1}));
  EXPECT_EQ(sizes(5, 4), (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(sizes(2, 8), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(sizes(7, 0), (std::vector<std::size_t>{7}));
  EXPECT_TRUE(sizes(0, 4).empty());
}

TEST(Chunking, ParallelTextEqualsSequentialText) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  for (unsigned t : {0u, 1u, 2u, 3u, 4u, 7u, 16u}) {
    ThreadCount threads(t);
    for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 10u, 31u, 257u}) {
      std::vector<double> values(n);
      for (auto& v : values) v = dist(rng);
      // Every third element is left out, so some chunks come out empty.
      auto writer = [](const double& v) { return std::fmod(std::abs(v), 3.0) < 1.0 ? std::string() : json::DoubleText(v); };
      // Both strings start with text of their own, which shows that Serialize appends and that a
      // comma or bracket is not decided by whether the string is empty.
      std::string seq = "prefix", par = "prefix";
      json::Serialize(seq, values, writer, false);
      json::Serialize(par, values, writer, true);
      EXPECT_EQ(par, seq) << "n=" << n << " t=" << t;
      EXPECT_EQ(seq.rfind("prefix[", 0), 0u);
      // Forward-only ranges are positioned by walking.
      std::list<double> listed(values.begin(), values.end());
      std::string fwd;
      json::Serialize(fwd, listed, writer, true);
      // This string started out empty, so the prefix is added here before the comparison.
      EXPECT_EQ("prefix" + fwd, seq);
    }
  }
}

TEST(Chunking, ParallelObjectEqualsSequentialObject) {
  ThreadCount threads(3);
  json::Object o;
  for (int i = 0; i < 11; ++i) o.Append("k" + std::to_string(i), i);
  EXPECT_EQ(o.Dump(true), o.Dump(false));
}

TEST(Chunking, EmptyElementsAddNothing) {
  ThreadCount threads(4);
  const std::vector<int> values(9, 1);
  std::string out;
  json::Serialize(out, values, [](int) { return std::string(); }, true);
  EXPECT_EQ(out, "[]");
  // So does an element whose appending writer appends nothing: no "," is
  // left behind for it, on either form.
  const std::vector<int> mixed{1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Rounded-up division splits nine elements over four threads into 1 2 3, 4 5 6 and 7 8 9. The
  // middle chunk starts and ends with an omitted element and keeps only the 5, so commas have to
  // follow what was really written, within a chunk and where chunks are joined.
  for (bool parallel : {false, true}) {
    out.clear();
    json::Serialize(out, mixed, [](std::string& o, int v) { if (v % 2) json::AppendInteger(o, v); }, parallel);
    EXPECT_EQ(out, "[1,3,5,7,9]") << parallel;
    out.clear();
    json::Serialize(out, mixed, [](std::string&, int) {}, parallel);
    EXPECT_EQ(out, "[]") << parallel;
  }
}

TEST(Chunking, UsesNewThreadsAndNoneOutliveTheCall) {
  ThreadCount threads(4);
  const std::vector<int> values(8, 1);
  std::mutex m;
  std::set<std::thread::id> ids;
  std::string out;
  json::Serialize(
      out, values,
      [&](int v) {
        // The writer runs on several threads at once and std::set has no locking of its own.
        std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
        return std::to_string(v);
      },
      true);
  EXPECT_EQ(out, "[1,1,1,1,1,1,1,1]");
  // Eight elements over four threads make four chunks of two, each on its own thread. The ids are
  // distinct only while none of the threads has been joined before the last one starts, since the
  // id of a joined thread may be used again.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);

  // A single element stays on the calling thread.
  ids.clear();
  out.clear();
  json::Serialize(out, std::vector<int>{5}, [&](int v) {
    // No lock is taken here: the one element is expected to be written by the calling thread
    // itself.
    ids.insert(std::this_thread::get_id());
    return std::to_string(v);
  }, true);
  EXPECT_EQ(out, "[5]");
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u);
}

TEST(Chunking, EarliestFailingChunkWinsAfterEarlierTextsWereAppended) {
  ThreadCount threads(4);
  std::vector<int> values{1, 2, 3, 4, 5, 6, 7, 8};
  std::atomic<int> finished{0};
  std::string out;
  try {
    json::Serialize(
        out, values,
        [&](int v) -> std::string {
          // The chunks are 1 2, 3 4, 5 6 and 7 8, so two of them fail, in whichever order the
          // threads get there. The exception types differ on purpose of the check: a logic_error
          // is not caught by the handler below and would fail the test if the third chunk's
          // exception won.
          if (v == 3) throw std::runtime_error("second chunk");
          if (v == 5) throw std::logic_error("third chunk");
          if (v >= 7) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          ++finished;
          return std::to_string(v);
        },
        true);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second chunk");
  }
  // The first chunk's text is already in the output, and the closing bracket is missing. A caller
  // that catches the exception is left with this partial text and cannot use the string as JSON.
  EXPECT_EQ(out, "[1,2");
  // The slow last chunk ran to its end before the exception left.
  EXPECT_EQ(finished.load(), 4);
}

TEST(Chunking, NestedObjectIsDumpedSequentiallyInsideAParallelDump) {
  ThreadCount threads(4);
  json::Object inner;
  std::set<std::thread::id> ids;
  std::mutex m;
  for (int i = 0; i < 4; ++i)
    inner.AppendWriter("n" + std::to_string(i), [&] {
      // With a single thread the lock would be needless, but if the inner dump did run in
      // parallel, the set would be changed from several threads and the test could crash instead
      // of reporting the wrong count.
      std::lock_guard<std::mutex> lock(m);
      ids.insert(std::this_thread::get_id());
      return std::string("0");
    });
  json::Object outer;
  outer.Append("a", 1).Append("inner", std::move(inner));
  EXPECT_EQ(outer.Dump(true), R"({"a":1,"inner":{"n0":0,"n1":0,"n2":0,"n3":0}})");
  // Four entries and four threads would give up to four ids if the inner object were split as
  // well. One id means that the thread writing the outer entry wrote the whole inner object.
  EXPECT_EQ(ids.size(), 1u);
}

// ---- term and matrix texts --------------------------------------------------

TEST(TermTexts, QuadraticPolynomials) {
  liborv::Poly<liborv::Binary, int> p;
  // A term is written as its variable indices followed by its coefficient: indices 0 and 1 with
  // coefficient 3 give [0,1,3]. The constant has no indices and is written as a bare number
  // without brackets.
  p.AddTerm(liborv::TermKey<liborv::Binary>(std::vector<unsigned>{0, 1}), 3);
  std::string out;
  json::SerializeQuadraticTerms(out, p, false);
  EXPECT_EQ(out, "[[0,1,3]]");
  p.AddTerm(liborv::TermKey<liborv::Binary>(std::vector<unsigned>{2}), -1);
  p.AddConstant(5);
  out.clear();
  // Any order of the three pieces has the same length, so the length together with finding each
  // piece shows that nothing is missing or added.
  json::SerializeQuadraticTerms(out, p, false);
  // The polynomial's own term order decides the order of the texts.
  EXPECT_EQ(out.size(), std::string("[[0,1,3],[2,-1],5]").size());
  for (const char* piece : {"[0,1,3]", "[2,-1]", "5"}) EXPECT_NE(out.find(piece), std::string::npos) << out;

  liborv::Poly<liborv::Binary, double> d;
  d.AddConstant(5.0);
  out.clear();
  EXPECT_EQ(json::SerializeQuadraticTerms(out, d, false), "[5.0]");
  out.clear();
  EXPECT_EQ(json::SerializeQuadraticTerms(out, liborv::Poly<liborv::Binary, double>(), false), "[]");

  d.AddTerm(liborv::TermKey<liborv::Binary>(std::vector<unsigned>{0, 1, 2}), 1.0);
  json::Object o;
  // The entry is added outside the try block: a term of three variables is not refused here but
  // when the object is dumped, so a caller has to expect the exception from Dump.
  json::AddPolyEntry(o, d);
  try {
    o.Dump();
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Poly must be quadratic");
  }
}

TEST(TermTexts, MatrixRowsStartAtTheDiagonal) {
  const double m3[3][3] = {{1, -2, 0}, {0, 0.5, 3}, {0, 0, 0}};
  // The callback takes the row and the absolute column, not an offset from the diagonal. Row 1 of
  // the text therefore starts with the value at (1, 1), which is 0.5.
  auto entry3 = [&](std::size_t r, std::size_t s) { return s < r ? 0.0 : m3[r][s]; };
  ThreadCount threads(2);
  json::Object o;
  json::AddMatrixEntry(o, 3, entry3);
  EXPECT_EQ(o.Dump(), R"({"matrix":[[1.0,-2.0,0.0],[0.5,3.0],[0.0]]})");
  const int m2[2][2] = {{1, 2}, {0, 3}};
  std::string out;
  json::SerializeUpperTriangularRows(out, 2, 2, [&](std::size_t r, std::size_t s) { return m2[r][s]; });
  EXPECT_EQ(out, "[[1,2],[3]]");
  out.clear();
  json::SerializeUpperTriangularRows(out, 1, 1, [](std::size_t, std::size_t) { return 2; });
  EXPECT_EQ(out, "[[2]]");
  out.clear();
  json::SerializeUpperTriangularRows(out, 0, 0, [](std::size_t, std::size_t) { return 2; });
  EXPECT_EQ(out, "[]");
}

// The matrix rows as a plain loop writes them with RapidJSON's double texts
// (integers in decimal): what the parallel writer must reproduce.
// With a frame, row r is framed and starts with min(r, m) left texts.
template <class T>
std::string ReferenceRows(const std::vector<std::vector<T>>& rows, const json::RowFrame& frame = {}, std::size_t m = 0) {
  std::string text = "[";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) text += ',';
    text += frame.open;
    std::vector<std::string> items;
    // The left text carries its own trailing comma, as in "0.0,", which is cut off here because
    // the join below puts the commas in. With nine rows and five columns, row 7 gets min(7, 5) = 5
    // left texts and no values of its own.
    if (!frame.left.empty())
      for (std::size_t s = 0; s < std::min(r, m); ++s) items.emplace_back(frame.left.substr(0, frame.left.size() - 1));
    for (const T& v : rows[r]) {
      if constexpr (std::is_same_v<T, double>)
        items.push_back(RapidJsonText(v));
      else
        items.push_back(std::to_string(v));
    }
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    text += frame.close;
  }
  return text + "]";
}

struct MatrixCase {
  const char* name;
  std::size_t n;
  std::size_t m;
  bool integers;
};

class MatrixRowsText : public ::testing::TestWithParam<MatrixCase> {};

// Row r holds the columns r ... max(m, r) - 1; the values mix every kind of
// double text (or integers up to the 32-bit limits).
TEST_P(MatrixRowsText, EqualsTheSequentialTextOnAnyThreadCount) {
  const MatrixCase c = GetParam();
  std::mt19937_64 rng(c.n * 131 + c.m);
  std::vector<std::vector<double>> reals(c.n);
  std::vector<std::vector<int>> ints(c.n);
  for (std::size_t r = 0; r < c.n; ++r) {
    // For a row at or below the last column the upper limit equals r and the row stays empty. With
    // m = 5, row 7 would run from 7 to below 7.
    for (std::size_t s = r; s < std::max(c.m, r); ++s) {
      switch (rng() % 8) {
        case 0: reals[r].push_back(std::ldexp(std::uniform_real_distribution<double>(-2, 2)(rng), static_cast<int>(rng() % 2000) - 1000)); break;
        case 1: reals[r].push_back((rng() % 2) ? -0.0 : 0.0); break;
        case 2: reals[r].push_back(static_cast<double>(static_cast<int>(rng() % 2001) - 1000)); break;
        // Shifting out twelve bits clears the sign and the exponent, which leaves a subnormal or
        // zero.
        case 3: reals[r].push_back(FromBits(rng() >> 12)); break;
        default: {
          double v = FromBits(rng());
          // Non-finite patterns are replaced because the writer would throw on them; that case has
          // a test of its own.
          reals[r].push_back(std::isfinite(v) ? v : std::uniform_real_distribution<double>(-1, 1)(rng));
        }
      }
      // The subtraction is done in 64 bits, where the remainder 0 to 4294967295 maps to
      // -2147483648 to 2147483647 without overflow. Only then does the value fit an int.
      const std::int64_t i = static_cast<std::int64_t>(rng() % 4294967296u) - 2147483648;
      ints[r].push_back(static_cast<int>(i));
    }
  }
  // A row's storage starts at its diagonal, so column s is found at s - r. Asking for a column
  // left of the diagonal would wrap the unsigned difference and read far outside the row, so the
  // left texts have to come from the frame and not from this callback.
  auto real = [&](std::size_t r, std::size_t s) { return reals[r][s - r]; };
  auto integer = [&](std::size_t r, std::size_t s) { return ints[r][s - r]; };
  const std::string expected = c.integers ? ReferenceRows(ints) : ReferenceRows(reals);
  // t = 0: the sequential form.
  for (unsigned t : {0u, 1u, 2u, 3u, 4u, 7u, 16u}) {
    // Zero in the list selects the sequential call through the last argument below; the override
    // itself is then at least 1.
    ThreadCount threads(std::max(t, 1u));
    std::string out = "prefix";
    if (c.integers)
      json::SerializeUpperTriangularRows(out, c.n, c.m, integer, t != 0);
    else
      json::SerializeUpperTriangularRows(out, c.n, c.m, real, t != 0);
    // The 6 is the length of "prefix". The sizes are compared first and the texts through a plain
    // ==, because EXPECT_EQ on the strings would print both, which for the large case is many
    // megabytes.
    ASSERT_EQ(out.size(), expected.size() + 6) << "t=" << t;
    EXPECT_TRUE(out == "prefix" + expected) << "t=" << t;
  }
  // Framed rows with the columns left of the diagonal, as full rows are sent.
  const json::RowFrame frame{R"({"row":[)", "]}", c.integers ? "0," : "0.0,"};
  // Framed rows are full width: in a square case row 2 is {"row":[0.0,0.0, followed by its values
  // from the diagonal on. The filler is written like the values it stands beside, 0 for integers
  // and 0.0 for reals.
  const std::string framed = c.integers ? ReferenceRows(ints, frame, c.m) : ReferenceRows(reals, frame, c.m);
  for (unsigned t : {0u, 3u}) {
    ThreadCount threads(std::max(t, 1u));
    std::string out;
    if (c.integers)
      json::SerializeMatrixRows(out, c.n, c.m, integer, frame, t != 0);
    else
      json::SerializeMatrixRows(out, c.n, c.m, real, frame, t != 0);
    ASSERT_EQ(out.size(), framed.size()) << "t=" << t;
    EXPECT_TRUE(out == framed) << "t=" << t;
  }
  // The same text inside a request body, after and before other entries.
  ThreadCount threads(4);
  json::Object body;
  body.Append("a", 1);
  if (c.integers) {
    json::AddMatrixEntry(body, c.n, integer);
  } else {
    json::AddMatrixEntry(body, c.n, real);
  }
  body.Append("constant", 2.5);
  // AddMatrixEntry takes a single size, so its text can match only in the square cases. Dumping
  // the nine by five case would also ask row 0 for columns 5 to 8, which its storage does not
  // hold.
  if (c.n == c.m) {
    EXPECT_TRUE(body.Dump() == R"({"a":1,"matrix":)" + expected + R"(,"constant":2.5})");
  }
}

// Sizes from empty to several rounds of chunks on the lower thread counts
// (2000 x 2000 is 2 million values, 15 chunks).
INSTANTIATE_TEST_SUITE_P(
    Writer, MatrixRowsText,
    ::testing::Values(MatrixCase{"empty", 0, 0, false}, MatrixCase{"one", 1, 1, false}, MatrixCase{"two", 2, 2, true},
                      MatrixCase{"small", 17, 17, false}, MatrixCase{"small_ints", 17, 17, true},
                      MatrixCase{"more_rows_than_columns", 9, 5, false},
                      MatrixCase{"more_columns_than_rows", 5, 9, false}, MatrixCase{"medium", 300, 300, false},
                      MatrixCase{"large", 2000, 2000, false}, MatrixCase{"large_ints", 1500, 1500, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A non-finite real fails the write with the message of the value text; the
// earliest one in the text wins on any thread count, and the rows of the
// chunks before its chunk stay in the output (a prefix of the text).
TEST(TermTexts, NonFiniteMatrixEntryFailsTheWriteLikeTheValueText) {
  const std::size_t n = 900;
  std::vector<std::vector<double>> rows(n);
  std::mt19937_64 rng(5);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t s = r; s < n; ++s) rows[r].push_back(std::uniform_real_distribution<double>(-1, 1)(rng));
  const std::string finite = ReferenceRows(rows);
  const double inf = std::numeric_limits<double>::infinity();
  // Each case lists rows and the bad value to put there. The last one names row 700 before row 30,
  // so the earliest failure in the text is not the first in the list, and the two values are of
  // different kinds.
  for (auto bad : std::vector<std::vector<std::pair<std::size_t, double>>>{
           {{0, std::nan("")}}, {{450, inf}}, {{899, -inf}}, {{700, inf}, {30, std::nan("")}}}) {
    auto values = rows;
    // The value goes in the middle of the stored row, so good values come before it in the same
    // row: index 450 for row 0. Row 899 has a single value, and there the index is 0.
    for (auto [r, v] : bad) values[r][values[r].size() / 2] = v;
    auto entry = [&](std::size_t r, std::size_t s) { return values[r][s - r]; };
    // The start value n lies beyond the last row, so the first entry looked at replaces it.
    std::size_t earliest = n;
    double first_bad = 0;
    for (auto [r, v] : bad)
      if (r < earliest) earliest = r, first_bad = v;
    std::string message;
    try {
      // The expected message is taken from the value text itself, so this test does not need
      // changing when the wording does.
      json::DoubleText(first_bad);
    } catch (const std::invalid_argument& e) {
      message = e.what();
    }
    for (unsigned t : {0u, 1u, 4u, 16u}) {
      ThreadCount threads(std::max(t, 1u));
      std::string out;
      try {
        json::SerializeUpperTriangularRows(out, n, n, entry, t != 0);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), message);
      }
      // The output has to be a beginning of the text without bad values. Since that text differs
      // from the failing one only from the bad value on, this also shows that nothing was written
      // in its place or after it.
      EXPECT_EQ(finite.compare(0, out.size(), out), 0) << "t=" << t;
    }
    json::Object body;
    json::AddMatrixEntry(body, n, entry);
    EXPECT_THROW(body.Dump(), std::invalid_argument);
  }
}

TEST(Object, AppendingAndReturningWritersMix) {
  json::Object o;
  o.AppendWriter("a", [](std::string& out) { out += "[1]"; })
      .AppendWriter("b", [] { return std::string("2"); })
      .Append("c", [] { return std::string("\"x\""); });
  json::Object outer;
  outer.Append("o", o).Append("d", 0.5);
  EXPECT_EQ(outer.Dump(), R"({"o":{"a":[1],"b":2,"c":"x"},"d":0.5})");
  EXPECT_EQ(outer.Dump(true), outer.Dump(false));
  std::string text = "x";
  // DumpTo appends behind the text already there, without a separator. The object was appended to
  // another one before and still dumps in full.
  o.DumpTo(text);
  EXPECT_EQ(text, R"(x{"a":[1],"b":2,"c":"x"})");
}

// ---- reading -----------------------------------------------------------------

TEST(JsonReader, GetDoubleArrayAndGetString) {
  rapidjson::Document d;
  d.Parse(R"({"a":[1,2.5,"x",-3,18446744073709551615],"n":4,"e":[],"s":"text"})");
  // An element that is no number becomes 0.0 instead of being skipped, so the others keep their
  // positions. The largest unsigned 64-bit integer has no exact double and is rounded, just as the
  // literal on the right is.
  EXPECT_EQ(json::GetDoubleArray(d, "a"), (std::vector<double>{1.0, 2.5, 0.0, -3.0, 18446744073709551615.0}));
  // A value that is no array, an empty array and a missing key all give an empty vector, so a
  // caller cannot tell them apart from the result.
  EXPECT_TRUE(json::GetDoubleArray(d, "n").empty());
  EXPECT_TRUE(json::GetDoubleArray(d, "e").empty());
  EXPECT_TRUE(json::GetDoubleArray(d, "missing").empty());
  EXPECT_EQ(json::GetString(d, "s", "dflt"), "text");
  EXPECT_EQ(json::GetString(d, "n", "dflt"), "dflt");
  EXPECT_EQ(json::GetString(d, "missing", "dflt"), "dflt");
  rapidjson::Document not_object;
  not_object.Parse("[1]");
  // RapidJSON asserts when a member is looked up in a value that is no object, so the kind of the
  // root has to be checked before the lookup.
  EXPECT_TRUE(json::GetDoubleArray(not_object, "a").empty());
  EXPECT_EQ(json::GetString(not_object, "a", "d"), "d");
}

// An answer's numbers are read as the nearest double, by the C library, and
// integers are typed as RapidJSON types them. The library's exact reading
// gave -2.1e301 for the second of the tiny numbers, crashed on the third and
// fourth, and read the long halfway case a unit off.
class AnswerNumbers : public ::testing::TestWithParam<const char*> {};

TEST_P(AnswerNumbers, AreTheNearestDoubleTypedAsTheLibraryTypesThem) {
  const std::string number = GetParam();
  rapidjson::Document d;
  ASSERT_TRUE(json::ParseAnswer(d, "[" + number + "]"));
  rapidjson::Document typed;  // the library's own typing (its default reading is safe for these)
  typed.Parse(("[" + number + "]").c_str());
  ASSERT_FALSE(typed.HasParseError());
  const rapidjson::Value& v = d[0];
  const rapidjson::Value& t = typed[0];
  EXPECT_EQ(v.IsInt(), t.IsInt());
  EXPECT_EQ(v.IsUint(), t.IsUint());
  EXPECT_EQ(v.IsInt64(), t.IsInt64());
  EXPECT_EQ(v.IsUint64(), t.IsUint64());
  ASSERT_EQ(v.IsDouble(), t.IsDouble());
  if (!v.IsDouble()) {
    // RapidJSON asserts when an integer is read as a type it does not fit, so each getter runs
    // only behind its own flag. 9223372036854775808 is only a Uint64 and a negative number only an
    // Int64; the other side then compares 0 with 0.
    EXPECT_EQ(v.IsInt64() ? v.GetInt64() : 0, t.IsInt64() ? t.GetInt64() : 0);  // "-0" is the integer 0
    EXPECT_EQ(v.IsUint64() ? v.GetUint64() : 0, t.IsUint64() ? t.GetUint64() : 0);
    return;
  }
  const double want = std::strtod(number.c_str(), nullptr);
  const double got = v.GetDouble();
  // The bytes are compared because == treats 0.0 and -0.0 as equal, and "-0.0" is among the
  // inputs.
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << number << ": " << got << " for " << want;
}

// The integers stand in pairs around the limits of the types: 4294967295 still fits a Uint and
// 4294967296 needs 64 bits, while 18446744073709551616 fits no integer type and becomes a double.
INSTANTIATE_TEST_SUITE_P(
    JsonReader, AnswerNumbers,
    ::testing::Values("0", "-0", "7", "4294967295", "4294967296", "-2147483648", "-2147483649", "9223372036854775807",
                      "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
                      "18446744073709551616", "1.5", "-0.0", "2.5e-3", "1E2", "1e-331", "0.1111111111e-330",
                      "0.1111111111111111111e-330", "0.00001234567890123456789e-340",
                      "3.2256767322302792916258013908927005347802e-298", "2.2250738585072011e-308",
                      "1.7976931348623157e308", "4.9e-324", "123456789012345678901234567890"));

// The compact text of a parsed answer is the library's own writer text, keys
// and strings with a NUL character whole.
TEST(JsonReader, CompactTextIsTheLibrarysWriterText) {
  for (const char* answer : {R"({"a\u0000b":"c\u0000d","e":[1,-2.5,true,null,{"f":[]}],"g":{}})", R"([[],[{}],"x",0])",
                             R"("text")", "7"}) {
    rapidjson::Document d;
    ASSERT_TRUE(json::ParseAnswer(d, answer)) << answer;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    EXPECT_EQ(json::CompactText(d), std::string(buffer.GetString(), buffer.GetSize())) << answer;
  }
  rapidjson::Document d;
  ASSERT_TRUE(json::ParseAnswer(d, R"({"a\u0000b" : 1})"));
  // The blanks around the colon are gone because the text is written from the parsed values, not
  // copied from the answer.
  EXPECT_EQ(json::CompactText(d), R"({"a\u0000b":1})");
}

TEST(JsonReader, AnswersThatAreNoJsonAreRefusedAndLeaveTheDocument) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"[1e400]", "Number too big to be stored in double."},
      {"[1.8e308]", "Number too big to be stored in double."},  // within the exponent, beyond the doubles
      {"[-1.8e308]", "Number too big to be stored in double."},
      // the stream read the NUL as the end, and took the answer for its first value
      {"{\"a\":1}\0{\"error\":\"x\"}"s, "The document root must not be followed by other values."},
      {"[1] x", "The document root must not be followed by other values."},
      {"", "The document is empty."},
      {"[1,", "Invalid value."},
      // a stray part of a byte order mark is no JSON
      {"\xEF[1]", "Invalid value."},
      {"\xEF\xBB[1]", "Invalid value."},
      {"\xBF[1]", "Invalid value."},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[1]", "Invalid value."},
  };
  for (const auto& [text, message] : cases) {
    rapidjson::Document d;
    // The document is filled before each failing parse, so the checks at the end of the loop can
    // tell whether the earlier content survived. A parse straight into the document would have
    // replaced it.
    ASSERT_TRUE(json::ParseAnswer(d, "[7]"));
    const auto parsed = json::ParseAnswer(d, text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(json::ParseFailedMessage(parsed), "Response json parse failed: " + message) << text;
    // This has to stop the test on failure, since indexing a value that is no array trips an
    // assertion in RapidJSON.
    ASSERT_TRUE(d.IsArray());
    EXPECT_EQ(d[0].GetInt(), 7);
  }
  rapidjson::Document d;
  ASSERT_TRUE(json::ParseAnswer(d, " {\"a\": [1, 2]} \n\t\r"));  // a failed parse leaves nothing to read
  EXPECT_EQ(d["a"][1].GetInt(), 2);
  ASSERT_TRUE(json::ParseAnswer(d, "\xEF\xBB\xBF[3]"));  // a whole byte order mark is passed over
  EXPECT_EQ(d[0].GetInt(), 3);
}

}  // namespace
