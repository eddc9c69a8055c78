#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include <array>
#include <atomic>
#include <cmath>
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
  explicit ThreadCount(std::optional<unsigned> t) { json::SetThreadCountOverride(t); }
  ~ThreadCount() { json::SetThreadCountOverride(std::nullopt); }
};

struct DoubleCase {
  double value;
  const char* text;
};

class DoubleText : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, IsWrittenAsTheServicesExpect) { EXPECT_EQ(json::DoubleText(GetParam().value), GetParam().text); }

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
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(json::DoubleText(0.1 + 0.2), "0.30000000000000007");
}

TEST(ValueTexts, IntegersFloatsBoolsAndStrings) {
  EXPECT_EQ(json::IntegerText(0), "0");
  EXPECT_EQ(json::IntegerText(std::numeric_limits<int>::min()), "-2147483648");
  EXPECT_EQ(json::IntegerText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(json::UnsignedText(std::numeric_limits<std::uint32_t>::max()), "4294967295");
  EXPECT_EQ(json::FloatText(0.1f), "0.100000");
  EXPECT_EQ(json::FloatText(1e10f), "10000000000.000000");
  EXPECT_EQ(json::FloatText(1e-7f), "0.000000");
  EXPECT_EQ(json::Quote(""), "\"\"");
  EXPECT_EQ(json::Quote("a\"b\\c\n\x01\xc3\xa9"), "\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\"");
}

TEST(ValueTexts, NonFiniteRealsAreRefused) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(json::DoubleText(v), std::invalid_argument);
    EXPECT_THROW(json::FloatText(static_cast<float>(v)), std::invalid_argument);
    json::Object o;
    EXPECT_THROW(o.Append("x", v), std::invalid_argument);
    EXPECT_THROW(o.Append("x", static_cast<float>(v)), std::invalid_argument);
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
    key.assign(10, 'x');
    value.assign(10, 'y');
  }
  const std::string text = o.Dump();
  EXPECT_EQ(text, R"({"we\"ird":"line\nbreak"})");
  rapidjson::Document d;
  d.Parse(text.c_str());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_STREQ(d["we\"ird"].GetString(), "line\nbreak");
}

TEST(Object, WriterFailureLeavesTheObjectDumpable) {
  bool fail = true;
  json::Object o;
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
      std::string seq = "prefix", par = "prefix";
      json::Serialize(seq, values, writer, false);
      json::Serialize(par, values, writer, true);
      EXPECT_EQ(par, seq) << "n=" << n << " t=" << t;
      EXPECT_EQ(seq.rfind("prefix[", 0), 0u);
      // Forward-only ranges are positioned by walking.
      std::list<double> listed(values.begin(), values.end());
      std::string fwd;
      json::Serialize(fwd, listed, writer, true);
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
        std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
        return std::to_string(v);
      },
      true);
  EXPECT_EQ(out, "[1,1,1,1,1,1,1,1]");
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);

  // A single element stays on the calling thread.
  ids.clear();
  out.clear();
  json::Serialize(out, std::vector<int>{5}, [&](int v) {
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
      std::lock_guard<std::mutex> lock(m);
      ids.insert(std::this_thread::get_id());
      return std::string("0");
    });
  json::Object outer;
  outer.Append("a", 1).Append("inner", std::move(inner));
  EXPECT_EQ(outer.Dump(true), R"({"a":1,"inner":{"n0":0,"n1":0,"n2":0,"n3":0}})");
  EXPECT_EQ(ids.size(), 1u);
}

// ---- term and matrix texts --------------------------------------------------

TEST(TermTexts, QuadraticPolynomials) {
  liborv::Poly<liborv::Binary, int> p;
  p.AddTerm(liborv::TermKey<liborv::Binary>(std::vector<unsigned>{0, 1}), 3);
  std::string out;
  json::SerializeQuadraticTerms(out, p, false);
  EXPECT_EQ(out, "[[0,1,3]]");
  p.AddTerm(liborv::TermKey<liborv::Binary>(std::vector<unsigned>{2}), -1);
  p.AddConstant(5);
  out.clear();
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

// ---- reading -----------------------------------------------------------------

TEST(JsonReader, GetDoubleArrayAndGetString) {
  rapidjson::Document d;
  d.Parse(R"({"a":[1,2.5,"x",-3,18446744073709551615],"n":4,"e":[],"s":"text"})");
  EXPECT_EQ(json::GetDoubleArray(d, "a"), (std::vector<double>{1.0, 2.5, 0.0, -3.0, 18446744073709551615.0}));
  EXPECT_TRUE(json::GetDoubleArray(d, "n").empty());
  EXPECT_TRUE(json::GetDoubleArray(d, "e").empty());
  EXPECT_TRUE(json::GetDoubleArray(d, "missing").empty());
  EXPECT_EQ(json::GetString(d, "s", "dflt"), "text");
  EXPECT_EQ(json::GetString(d, "n", "dflt"), "dflt");
  EXPECT_EQ(json::GetString(d, "missing", "dflt"), "dflt");
  rapidjson::Document not_object;
  not_object.Parse("[1]");
  EXPECT_TRUE(json::GetDoubleArray(not_object, "a").empty());
  EXPECT_EQ(json::GetString(not_object, "a", "d"), "d");
}

}  // namespace
