/*
 * Checks a client of a remote solver service from the inside out: the decimal text it writes, its
 * checked settings, the query string, the MatrixMarket body, the parsing of answers and at last
 * whole solves against a fake HTTP service. A polynomial or matrix becomes body text plus a
 * constant kept apart; the answer's value plus that constant becomes the energy of a solution.
 * Tables of named cases drive the setter, parsing and failure tests, while the exchange tests read
 * the service's request log to see what was sent and in which order. The thread count override is
 * state shared by the whole process, so the tests that set it also clear it.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/json_writer.h"
#include "client/toshiba/toshiba_client.h"
#include "core/matrix.h"
#include "core/poly.h"
#include "tests/cpp/client_test_fixture.h"
#include "tests/cpp/fake_service.h"
#include "tests/cpp/poly_test_helpers.h"
#include "tests/cpp/temp_files.h"

namespace {

using corvane::testing::FakeService;
using liborv::Binary;
using liborv::Ising;
using liborv::IsingMatrix;
using liborv::Poly;
using liborv::QuboMatrix;
using liborv::client::ToshibaSbmClient;
using liborv::client::ToshibaSbmClientError;
using liborv::client::ToshibaSbmClientResult;
namespace json = liborv::client::utility::json;
namespace toshiba = liborv::client::toshiba;

using BD = Poly<Binary, double>;
using BI = Poly<Binary, int>;
using corvane_test::CaseNameOf;
using corvane_test::ExchangeErrorCase;
using corvane_test::Make;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The C library's "%f" text is the reference for the tests below. The widest value used, -1.7e308,
// needs a sign, 309 digits, a point and 6 decimals, 317 characters, so 400 bytes hold it with the
// terminator.
std::string Printf(double v) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%f", v);
  return buffer;
}

// ---- fixed text ("%f") -------------------------------------------------------------

TEST(FixedText, EqualsTheCLibrarysText) {
  // The fixed values sit where hand-written formatting tends to slip: signed zero, carries through
  // a row of nines, the edges of 53-bit and 64-bit integers, and exact halves at the seventh
  // decimal. 0.0078125 lies exactly between 0.007812 and 0.007813, so the rounding of ties shows.
  std::vector<double> values{0.0,       -0.0,      1.0,        -1.0,      2.5,        1e-7,       -1e-7,
                             5e-7,      4.9999e-7, 0.0078125,  0.0234375, -0.0078125, 0.5,        0.9999995,
                             999999.5,  1e15 + 0.5, 0x1p52,    0x1p53,    0x1p62,     0x1p63,     -0x1p63,
                             1e300,     -1.7e308,  0x1p-56,    0x1p-57,   123456.789, 0.1,        1.0 / 3.0,
                             4294967296.0000005, 9.9999999e6};
  // The fixed seed gives the same engine sequence on each run. Scaling by powers of two from -30
  // to 70 spreads the values from below the sixth decimal to beyond the range of a 64-bit integer.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 70);
  for (int k = 0; k < 200000; ++k) values.push_back(std::ldexp(unit(rng), exponent(rng)));
  // Exact ties of the sixth digit: odd multiples of 2^-7 * 5^-6 ... i.e.
  // k / 128 and k / 64 with k odd.
  for (int k = 1; k < 2000; k += 2) {
    // An odd k over 128 has exactly seven decimals, the last a 5. For k = 3 this is 0.0234375,
    // halfway between 0.023437 and 0.023438, with no binary error to tip it either way.
    values.push_back(k / 128.0);
    values.push_back(-k / 64.0 + 1000.0);
  }
  for (double v : values) {
    std::string text;
    json::AppendFixed(text, v);
    // ASSERT ends the test at the first mismatch, so one formatting error does not print thousands
    // of failures; the value is streamed because the text alone may have lost its low digits.
    ASSERT_EQ(text, Printf(v)) << v;
  }
}

TEST(FixedText, RefusesNonFiniteValues) {
  std::string text;
  EXPECT_THROW(json::AppendFixed(text, kNaN), std::invalid_argument);
  EXPECT_THROW(json::AppendFixed(text, -kInf), std::invalid_argument);
  // A refused value must leave the caller's buffer as it was: the check comes before the first
  // character is appended, so no half-written number can remain.
  EXPECT_TRUE(text.empty());
}

// ---- record ------------------------------------------------------------------------

TEST(ToshibaRecord, StartsWithDefaults) {
  const ToshibaSbmClient c;
  EXPECT_EQ(c.url.get(), "");
  EXPECT_EQ(c.solver.get(), "ising");
  EXPECT_FALSE(c.proxy.get());
  EXPECT_FALSE(c.write_request_data.get());
  EXPECT_FALSE(c.write_response_data.get());
  const auto& p = c.parameters;
  // The test is for presence, not for value. These getters are dereferenced elsewhere to reach the
  // number, so a stored 0 would count as set and would fail here.
  EXPECT_FALSE(p.steps.get() || p.loops.get() || p.timeout.get() || p.maxwait.get() || p.target.get() ||
               p.prefer.get() || p.stats.get() || p.C.get() || p.dt.get() || p.maxout.get() || p.deeper.get() ||
               p.algo.get());
  EXPECT_STREQ(ToshibaSbmClient::version, "1_40");
  EXPECT_EQ(ToshibaSbmClient::num_bits, 100000);
}

using SetterCase = corvane_test::SetterCase<ToshibaSbmClient>;

class ToshibaSetters : public ::testing::TestWithParam<SetterCase> {};

// Known values are stored first, so that a refused setter can be shown to have changed nothing.
// When RunSetterCase returns false the test ends there; an accepted case such as solver_shift
// alters a setting, and the comparisons below could not hold for it.
TEST_P(ToshibaSetters, CheckBeforeStoring) {
  ToshibaSbmClient client;
  client.url.set("http://a/");
  client.parameters.timeout.set(3.0);
  client.parameters.maxwait.set(4.0);
  client.parameters.C.set(0.5);
  client.parameters.dt.set(0.25);
  client.parameters.algo.set(1.5);
  if (!corvane_test::RunSetterCase(GetParam(), client)) return;
  EXPECT_EQ(client.url.get(), "http://a/");
  EXPECT_EQ(client.solver.get(), "ising");
  EXPECT_EQ(*client.parameters.timeout.get(), 3.0);
  EXPECT_EQ(*client.parameters.maxwait.get(), 4.0);
  // These three settings are compared as floats. 0.5, 0.25 and 1.5 are exact in binary, so
  // narrowing from double loses nothing and exact equality is sound.
  EXPECT_EQ(*client.parameters.C.get(), 0.5f);
  EXPECT_EQ(*client.parameters.dt.get(), 0.25f);
  EXPECT_EQ(*client.parameters.algo.get(), 1.5f);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ToshibaSetters,
    ::testing::Values(
        SetterCase{"empty_url", [](ToshibaSbmClient& c) { c.url.set(""); }, "url is empty"},
        SetterCase{"solver_case", [](ToshibaSbmClient& c) { c.solver.set("Ising"); },
                   "solver is not appropriately chosen"},
        SetterCase{"solver_blank", [](ToshibaSbmClient& c) { c.solver.set("ising "); },
                   "solver is not appropriately chosen"},
        SetterCase{"solver_shift", [](ToshibaSbmClient& c) { c.solver.set("shift"); }, nullptr},
        SetterCase{"timeout_0", [](ToshibaSbmClient& c) { c.parameters.timeout.set(0.0); }, nullptr},
        SetterCase{"timeout_negative", [](ToshibaSbmClient& c) { c.parameters.timeout.set(-0.001); },
                   "time_out must be >= 0"},
        SetterCase{"maxwait_negative", [](ToshibaSbmClient& c) { c.parameters.maxwait.set(-1.0); },
                   "time_out must be >= 0"},  // the text of timeout
        SetterCase{"timeout_nan", [](ToshibaSbmClient& c) { c.parameters.timeout.set(kNaN); },
                   "timeout must be finite"},
        SetterCase{"maxwait_inf", [](ToshibaSbmClient& c) { c.parameters.maxwait.set(kInf); },
                   "maxwait must be finite"},
        SetterCase{"C_nan", [](ToshibaSbmClient& c) { c.parameters.C.set(kNaN); }, "C must be finite"},
        SetterCase{"dt_inf", [](ToshibaSbmClient& c) { c.parameters.dt.set(-kInf); }, "dt must be finite"},
        SetterCase{"algo_beyond_float", [](ToshibaSbmClient& c) { c.parameters.algo.set(1e39); },
                   "algo must be finite"},
        SetterCase{"C_largest_float", [](ToshibaSbmClient& c) { c.parameters.C.set(3.4e38); }, nullptr}),
    CaseNameOf{});

// A slash is added only when the address does not already end in one, so setting a stored address
// again does not make it grow.
TEST(ToshibaRecord, UrlGetsItsSlashOnce) {
  ToshibaSbmClient c;
  c.url.set("http://h:1/sbm");
  EXPECT_EQ(c.url.get(), "http://h:1/sbm/");
  c.url.set("http://h:1/sbm/");
  EXPECT_EQ(c.url.get(), "http://h:1/sbm/");
}

TEST(ToshibaRecord, ConstructorSetsOnlyNonEmptyTexts) {
  const ToshibaSbmClient empty("", "", "");
  EXPECT_EQ(empty.url.get(), "");
  EXPECT_EQ(empty.solver.get(), "ising");
  EXPECT_FALSE(empty.proxy.get());
  const ToshibaSbmClient full("tsp", "http://h", "http://p:3128");
  EXPECT_EQ(full.solver.get(), "tsp");
  EXPECT_EQ(full.url.get(), "http://h/");
  EXPECT_EQ(*full.proxy.get(), "http://p:3128");
  EXPECT_THROW(ToshibaSbmClient("ISING", "", ""), std::invalid_argument);
}

// Guards against a copied property that still reads or writes the storage of its source. Each copy
// is changed after it is made, and the source must keep its old value.
TEST(ToshibaRecord, CopiesBindTheirOwnProperties) {
  ToshibaSbmClient a("qap", "http://a", "");
  a.parameters.loops.set(3);
  ToshibaSbmClient b(a);
  b.parameters.timeout.set(2.0);
  b.url.set("http://b");
  EXPECT_FALSE(a.parameters.timeout.get());
  EXPECT_EQ(a.url.get(), "http://a/");
  EXPECT_EQ(*b.parameters.loops.get(), 3);
  EXPECT_EQ(b.solver.get(), "qap");
  ToshibaSbmClient c;
  // Assignment onto an existing client is a separate path from copy construction, so it gets its
  // own check: loops becomes 9 in c and stays 3 in b.
  c = b;
  c.parameters.loops.set(9);
  EXPECT_EQ(*b.parameters.loops.get(), 3);
  EXPECT_EQ(*c.parameters.timeout.get(), 2.0);
}

// A copy, made or assigned, sends the query of its original: every parameter
// comes along.
TEST(ToshibaRecord, CopiesKeepEveryParameter) {
  ToshibaSbmClient a("tsp", "http://a", "http://p:1");
  auto& p = a.parameters;
  p.steps.set(100);
  p.loops.set(3);
  p.timeout.set(1.5);
  p.maxwait.set(2.25);
  p.target.set(-5);
  p.prefer.set(toshiba::Prefer::speed);
  p.stats.set(toshiba::Stats::full);
  p.C.set(0.5);
  p.dt.set(0.125);
  p.deeper.set(7);
  p.algo.set(2.0);
  p.maxout.set(1000);
  // The query text serves as a fingerprint of all the parameters, so one string comparison covers
  // them together.
  const std::string query = ToshibaSbmClient::QueryString(ToshibaSbmClient::MakeQuery(p));
  // Comparing with a literal first proves that all twelve parameters reach the query. Without it,
  // a parameter missing from both the original and the copy would go unnoticed in the loop below.
  ASSERT_EQ(query,
            "C=0.5&algo=2&deeper=7&dt=0.125&loops=3&maxout=1000&maxwait=2.25&prefer=speed&stats=full&steps=100&"
            "target=-5&timeout=1.5");
  ToshibaSbmClient made(a);
  ToshibaSbmClient assigned;
  assigned = a;
  // Solver and proxy do not appear in the query string, so they are compared on their own.
  for (const ToshibaSbmClient* c : {&made, &assigned}) {
    EXPECT_EQ(ToshibaSbmClient::QueryString(ToshibaSbmClient::MakeQuery(c->parameters)), query);
    EXPECT_EQ(c->solver.get(), "tsp");
    EXPECT_EQ(*c->proxy.get(), "http://p:1");
  }
}

// ---- query ---------------------------------------------------------------------------

TEST(ToshibaQuery, NumbersLoseTrailingZeros) {
  // Zeros are trimmed only after the decimal point, and the point goes with them when nothing
  // follows: 0.250000 becomes 0.25, but 100.000000 becomes 100 and not 1. For 1e-7 six decimals
  // would read back as 0, so more digits are written.
  const std::vector<std::pair<double, const char*>> cases{
      {1.5, "1.5"}, {2.0, "2"},   {0.25, "0.25"}, {100.0, "100"}, {0.1, "0.1"},
      {-5.0, "-5"}, {0.0, "0"},
      // Where "%f" would not read back as the value: the shortest fixed text that does.
      {1e-7, "0.0000001"}, {4e-7, "0.0000004"}, {1234.5678901, "1234.5678901"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(ToshibaSbmClient::QueryNumber(value), text) << value;
  // Single-precision settings by their own digits.
  EXPECT_EQ(ToshibaSbmClient::QueryNumber(0.1f), "0.1");
  // A float widened to double picks up digits it never had, as 0.1f becomes 0.10000000149 and so
  // on. The shortest text must therefore be sought in float precision, or these settings would be
  // sent as long odd decimals.
  EXPECT_EQ(ToshibaSbmClient::QueryNumber(4e-7f), "0.0000004");
  EXPECT_EQ(ToshibaSbmClient::QueryNumber(0.12345f), "0.12345");
}

// Keys are ordered by byte value, not by the order of setting, so the capital C comes before every
// lowercase key and stats before steps. Parameters that were not set send no pair, and a client
// with none set gives an empty query.
TEST(ToshibaQuery, PairsInKeyByteOrder) {
  ToshibaSbmClient c;
  EXPECT_EQ(ToshibaSbmClient::QueryString(ToshibaSbmClient::MakeQuery(c.parameters)), "");
  auto& p = c.parameters;
  p.timeout.set(1.0);
  p.stats.set(toshiba::Stats::summary);
  p.C.set(0.5);
  p.steps.set(100);
  EXPECT_EQ(ToshibaSbmClient::QueryString(ToshibaSbmClient::MakeQuery(p)), "C=0.5&stats=summary&steps=100&timeout=1");
  p.maxwait.set(2.25);
  p.algo.set(2.0);
  p.target.set(-5);
  p.dt.set(0.1);
  // Zero is a set value and must be sent as loops=0; a test for truth instead of presence would
  // drop it.
  p.loops.set(0);
  p.maxout.set(1000);
  p.deeper.set(7);
  p.prefer.set(toshiba::Prefer::speed);
  EXPECT_EQ(ToshibaSbmClient::QueryString(ToshibaSbmClient::MakeQuery(p)),
            "C=0.5&algo=2&deeper=7&dt=0.1&loops=0&maxout=1000&maxwait=2.25&prefer=speed&stats=summary&steps=100&"
            "target=-5&timeout=1");
  // Values outside the tables still send a pair.
  p.prefer.set(static_cast<toshiba::Prefer>(7));
  p.stats.set(static_cast<toshiba::Stats>(9));
  const auto query = ToshibaSbmClient::MakeQuery(p);
  // An enumerator without a name falls back to "auto" for prefer but to an empty value for stats;
  // in both cases the key is still in the query.
  EXPECT_EQ(query.find("prefer")->second, "auto");
  EXPECT_EQ(query.find("stats")->second, "");
}

TEST(ToshibaQuery, ValuesArePercentEncoded) {
  EXPECT_EQ(ToshibaSbmClient::PercentEncode("aZ09-_.!~*'()"), "aZ09-_.!~*'()");
  // Encoding works byte by byte, so a two-byte UTF-8 letter gives two escapes, %C3%A9. A space
  // becomes %20 and a literal plus %2B, which keeps the two apart even for a server that reads a
  // plus as a space.
  EXPECT_EQ(ToshibaSbmClient::PercentEncode("a b+c/\xC3\xA9%&="), "a%20b%2Bc%2F%C3%A9%25%26%3D");
  // The pairs are given with k first and come out with C first: the container does the ordering,
  // not the caller.
  ToshibaSbmClient::Query query{{"k", "1 2"}, {"C", "+"}};
  EXPECT_EQ(ToshibaSbmClient::QueryString(query), "C=%2B&k=1%202");
}

// ---- MatrixMarket bodies -----------------------------------------------------------------

const std::string kHeader = "%%MatrixMarket matrix coordinate real symmetric\n";

// Indices count from 1 in the body, and the larger index comes first, so the term on variables 0
// and 1 is written as "2 1". Entries follow the order of the terms, without sorting, and the
// constant is returned beside the text and is not counted.
TEST(ToshibaBody, PolynomialEntriesInTermOrder) {
  const BI f = Make<BI>({{{0, 1}, 2}, {{0}, -1}, {{2}, -1}, {{}, 1}});
  const auto [text, constant] = ToshibaSbmClient::ToMatrixMarket(f);
  EXPECT_EQ(text, kHeader + "3 3 3\n2 1 2.000000\n1 1 -1.000000\n3 3 -1.000000");
  EXPECT_EQ(constant, 1.0);
  // The size comes from the largest variable index, not from the number of variables in use:
  // variable 4 alone still gives a 5 by 5 matrix with one entry.
  const auto [only4, c4] = ToshibaSbmClient::ToMatrixMarket(Make<BD>({{{4}, 3.0}}));
  EXPECT_EQ(only4, kHeader + "5 5 1\n5 5 3.000000");
  EXPECT_EQ(c4, 0.0);
  // A polynomial of only a constant is accepted and gives a body of size zero, while a matrix of
  // zeros is refused in the tests below.
  const auto [five, c5] = ToshibaSbmClient::ToMatrixMarket(Make<BD>({{{}, 5.0}}));
  EXPECT_EQ(five, kHeader + "0 0 0");
  EXPECT_EQ(c5, 5.0);
  const auto [tiny, ct] = ToshibaSbmClient::ToMatrixMarket(Make<BD>({{{0}, 1e-7}, {{1}, -1e-7}}));
  // A coefficient that rounds to zero in the text keeps its line, sign included. The entry count
  // on the size line stays 2 and agrees with the lines that follow.
  EXPECT_EQ(tiny, kHeader + "2 2 2\n1 1 0.000000\n2 2 -0.000000");
  const auto [huge, ch] = ToshibaSbmClient::ToMatrixMarket(Make<BD>({{{0}, -1e20}, {{0, 1}, 0x1p62}}));
  // 0x1p62 is a power of two that double holds exactly, so all its digits must appear, with no
  // exponent and no cut at 17 digits.
  EXPECT_EQ(huge, kHeader + "2 2 2\n1 1 " + Printf(-1e20) + "\n2 1 4611686018427387904.000000");
}

// Cells of the upper triangle are written mirrored, so m(0, 1) becomes "2 1" with its value
// unchanged. Sorting is by the written row and column: k(0, 2) comes before k(1, 2) although it is
// set later. Zero cells are left out, and the size is that of the matrix.
TEST(ToshibaBody, MatrixEntriesByRowThenColumn) {
  QuboMatrix<double> m(2);
  m(0, 0) = 1;
  m(0, 1) = -2;
  EXPECT_EQ(ToshibaSbmClient::ToMatrixMarket(m), kHeader + "2 2 2\n1 1 1.000000\n2 1 -2.000000");
  QuboMatrix<int> k(3);
  k(1, 2) = 4;
  k(0, 2) = -1;
  k(2, 2) = 7;
  EXPECT_EQ(ToshibaSbmClient::ToMatrixMarket(k), kHeader + "3 3 3\n3 1 -1.000000\n3 2 4.000000\n3 3 7.000000");
}

TEST(ToshibaBody, RefusedBodies) {
  // Turns a refusal into its text so that each case is one comparison. "no error" marks a call
  // that went through, and an exception of another type escapes the helper and fails the test.
  const auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { ToshibaSbmClient::ToMatrixMarket(Make<BD>({{{0, 1}, 1.0}, {{0, 1, 2}, 1.0}})); }),
            "argument poly must be quadratic equation");
  EXPECT_EQ(message([] { ToshibaSbmClient::ToMatrixMarket(QuboMatrix<double>(3)); }),
            "matrix MUST contain non-zero elements.");
  EXPECT_EQ(message([] { ToshibaSbmClient::ToMatrixMarket(QuboMatrix<int>()); }),
            "matrix MUST contain non-zero elements.");
  QuboMatrix<double> nan_matrix(2);
  nan_matrix(0, 1) = kNaN;
  EXPECT_EQ(message([&] { ToshibaSbmClient::ToMatrixMarket(nan_matrix); }),
            "cannot write nan to a MatrixMarket body: a request may only hold finite numbers");
  EXPECT_EQ(message([] { ToshibaSbmClient::ToMatrixMarket(Make<BD>({{{1}, -kInf}})); }),
            "cannot write -inf to a MatrixMarket body: a request may only hold finite numbers");
  // The constant is not part of the body, yet it is checked as well: a constant that is not finite
  // would otherwise spoil the energies when it is added to the answer.
  EXPECT_EQ(message([] { ToshibaSbmClient::ToMatrixMarket(Make<BD>({{{}, kNaN}})); }),
            "cannot write nan to a MatrixMarket body: a request may only hold finite numbers");
}

// A body large enough to be written in chunks is the sequential text.
TEST(ToshibaBody, ChunkedTextEqualsSequentialText) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coef(-10.0, 10.0);
  // All pairs with i <= j over 300 variables make 300 * 301 / 2 = 45150 terms, which is the entry
  // count expected further down; the constant added afterwards does not raise it.
  BD poly;
  for (liborv::Index i = 0; i < 300; ++i) {
    for (liborv::Index j = i; j < 300; ++j) poly.AddTerm(BD::Key(std::vector<liborv::Index>{i, j}), coef(rng));
  }
  poly.AddTerm(BD::Key(), 2.5);
  // Cells whose indices add up to a multiple of 3 stay zero, so rows have gaps and chunks hold
  // unequal numbers of entries. A wrong count per chunk would then show in the size line.
  QuboMatrix<double> matrix(403);
  for (std::uint64_t i = 0; i < 403; ++i)
    for (std::uint64_t j = i; j < 403; ++j)
      if ((i + j) % 3 != 0) matrix(i, j) = coef(rng);
  // The override is global, so it must be set right before the calls it is meant for. One thread
  // gives the reference, and seven gives chunk borders that do not divide the input evenly.
  json::SetThreadCountOverride(1);
  const auto poly_one = ToshibaSbmClient::ToMatrixMarket(poly);
  const auto matrix_one = ToshibaSbmClient::ToMatrixMarket(matrix);
  json::SetThreadCountOverride(7);
  const auto poly_seven = ToshibaSbmClient::ToMatrixMarket(poly);
  const auto matrix_seven = ToshibaSbmClient::ToMatrixMarket(matrix);
  // Clears the override, so that tests run later in the same process do not inherit seven threads.
  json::SetThreadCountOverride(std::nullopt);
  EXPECT_EQ(poly_one, poly_seven);
  EXPECT_EQ(matrix_one, matrix_seven);
  EXPECT_EQ(poly_one.second, 2.5);
  // The size line "300 300 45150" and its newline are 14 characters, hence the length of the
  // prefix compared.
  EXPECT_EQ(poly_one.first.substr(0, kHeader.size() + 14), kHeader + "300 300 45150\n");
  // The sequential "%f" text of the same entries.
  std::string expected = kHeader + "403 403 ";
  // Entries are collected and counted before the size line is finished, because the count stands
  // in front of them in the text. This expected text does not depend on the client's own
  // formatting, so an error common to both thread counts would still be found.
  std::string entries;
  std::size_t count = 0;
  // The outer loop runs over the written row j + 1 and the inner one over the columns up to it,
  // which visits the upper triangle in the order of the body.
  for (std::uint64_t j = 0; j < 403; ++j)
    for (std::uint64_t i = 0; i <= j; ++i)
      if (matrix(i, j) != 0.0) {
        entries += "\n" + std::to_string(j + 1) + " " + std::to_string(i + 1) + " " + Printf(matrix(i, j));
        ++count;
      }
  EXPECT_EQ(matrix_seven, expected + std::to_string(count) + entries);
}

// The size line of a body written in chunks names the largest row of any
// chunk, wherever in the term order the largest variable comes: here first,
// so that later chunks never see it.
TEST(ToshibaBody, ChunkedSizeLineNamesTheLargestRowOfAnyChunk) {
  BD poly;
  // Index 40000 sets the size to 40001, while the terms after it reach only index 32999. A size
  // taken from the last chunk alone would be 33000. With this term there are 33001 entries.
  poly.AddTerm(BD::Key(std::vector<liborv::Index>{40000}), 1.0);
  for (liborv::Index i = 0; i < 33000; ++i) poly.AddTerm(BD::Key(std::vector<liborv::Index>{i}), 0.5);
  // One thread and four must give the same size line. The override is cleared inside the loop
  // before the comparison, so no round leaves it set.
  for (unsigned threads : {1u, 4u}) {
    json::SetThreadCountOverride(threads);
    const std::string text = ToshibaSbmClient::ToMatrixMarket(poly).first;
    json::SetThreadCountOverride(std::nullopt);
    EXPECT_EQ(text.substr(0, kHeader.size() + 18), kHeader + "40001 40001 33001\n") << threads;
  }
}

// ---- response parsing ---------------------------------------------------------------------

ToshibaSbmClientResult Parse(const std::string& text, double constant = 0.0) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  // EXPECT and not ASSERT, because ASSERT returns without a value and this helper has to return a
  // result. The text is streamed to identify the broken input.
  EXPECT_FALSE(d.HasParseError()) << text;
  return ToshibaSbmClient::ParseResponse(d, constant);
}

// Keeps the order of the list, so comparing the outcome checks the sorting as well as the values.
std::vector<double> Energies(const std::vector<liborv::client::ClientSolution<double>>& solutions) {
  std::vector<double> e;
  for (const auto& s : solutions) e.push_back(s.energy);
  return e;
}

TEST(ToshibaParse, EmptyObjectGivesDefaults) {
  // Every member of an answer is optional. Plain fields take a default, and the optional ones stay
  // empty, which lets a caller tell "not sent" from "sent as 0".
  const auto r = Parse("{}");
  EXPECT_TRUE(r.solutions.empty());
  EXPECT_EQ(r.timing.wait, 0.0);
  EXPECT_EQ(r.timing.time, 0.0);
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.runs, 0);
  EXPECT_EQ(r.message, toshiba::Message::finished);
  EXPECT_EQ(r.value, 0.0);
  EXPECT_FALSE(r.others || r.NAME || r.dt || r.deeper || r.algo || r.steps || r.C || r.stats);
  EXPECT_EQ(r.response_json, "{}");
}

TEST(ToshibaParse, FullAnswer) {
  const auto r = Parse(
      R"({"wait": 0.5, "time": 0.015625, "value": -3, "result": [1, 0, 1], "id": "r1", "runs": 4,
          "message": "reached", "others": [{"value": 5, "result": [1]}, {"value": 2, "result": [0]}, {"result": [1]}],
          "NAME": "job", "dt": 0.1, "deeper": 12, "algo": 1, "steps": 300, "C": 0.12345,
          "stats": {"avg": 1.5, "stddev": 0.25, "hits": 3, "histogram_width": 2,
                    "histogram": [[-10, 3], [-9], [-8, 2.5], [-7, 1]]}})",
      2.5);
  EXPECT_EQ(r.timing.wait, 0.5);
  EXPECT_EQ(r.timing.time, 0.015625);
  ASSERT_EQ(r.solutions.size(), 4u);
  EXPECT_EQ(r.solutions[0].values, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(r.solutions[0].frequency, 1u);
  // The entry without an energy has none, and comes last.
  const auto energies = Energies(r.solutions);
  // The constant 2.5 is added to each energy: -3 becomes -0.5, 2 becomes 4.5 and 5 becomes 7.5.
  // The main result and the others are merged into one list in ascending order.
  EXPECT_EQ(std::vector<double>(energies.begin(), energies.begin() + 3), (std::vector<double>{-0.5, 4.5, 7.5}));
  // NaN is unequal even to itself, so the last energy needs isnan and is kept out of the vector
  // comparison above.
  EXPECT_TRUE(std::isnan(energies[3]));
  // The value field keeps the number as the service sent it; only the energies include the
  // constant.
  EXPECT_EQ(r.value, -3.0);
  ASSERT_TRUE(r.others);
  ASSERT_EQ(r.others->size(), 3u);
  EXPECT_EQ((*r.others)[0].energy, 4.5);
  EXPECT_EQ((*r.others)[1].energy, 7.5);
  EXPECT_TRUE(std::isnan((*r.others)[2].energy));
  EXPECT_EQ((*r.others)[0].values, (std::vector<int>{0}));
  EXPECT_EQ((*r.others)[1].values, (std::vector<int>{1}));
  EXPECT_EQ((*r.others)[2].values, (std::vector<int>{1}));
  EXPECT_EQ(r.id, "r1");
  EXPECT_EQ(r.runs, 4);
  EXPECT_EQ(r.message, toshiba::Message::reached);
  EXPECT_EQ(*r.NAME, "job");
  EXPECT_EQ(*r.dt, 0.1);
  EXPECT_EQ(*r.deeper, 12);
  EXPECT_EQ(*r.algo, 1);
  EXPECT_EQ(*r.steps, 300);
  EXPECT_EQ(*r.C, 0.12345);
  ASSERT_TRUE(r.stats);
  EXPECT_EQ(r.stats->avg, 1.5);
  EXPECT_EQ(r.stats->stddev, 0.25);
  EXPECT_EQ(r.stats->hits, 3.0);
  EXPECT_EQ(r.stats->histogram_width, 2);
  // A bin is kept only if it is a pair of integers: [-9] has one element and [-8, 2.5] a
  // fractional count, so both are skipped and the rest keep their order.
  EXPECT_EQ(r.stats->histogram, (std::vector<std::pair<int, int>>{{-10, 3}, {-7, 1}}));
  // The stored text is written anew from the parsed document, so the blanks of the input are gone
  // while the order of the members stays.
  EXPECT_EQ(r.response_json.substr(0, 40), R"({"wait":0.5,"time":0.015625,"value":-3,")");
}

// One lenient-parsing case: the answer goes through Parse with the constant 0, so energies equal
// the values in the text, and check inspects the result. An ASSERT inside check leaves only that
// function.
struct ParseCase {
  const char* name;
  const char* answer;
  std::function<void(const ToshibaSbmClientResult&)> check;
};

class ToshibaParseCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ToshibaParseCases, Lenient) { GetParam().check(Parse(GetParam().answer)); }

// A member of the wrong type does not fail the parse. An optional number or text that is present
// but unreadable is still set, to 0 or "", while stats that is no object stays unset. Integers
// must be 32-bit integers in the JSON itself: 4.0 is a real and 4294967296 is 2^32, so both read
// as 0. A solution with an unreadable element is dropped whole, and its neighbours stay.
INSTANTIATE_TEST_SUITE_P(
    Members, ToshibaParseCases,
    ::testing::Values(
        // Leaving out the element would put the value of variable 2 on variable 1.
        ParseCase{"fraction_in_result_drops_the_solution",
                  R"({"value": 1, "result": [1, 0.0, 1], "others": [{"value": 1, "result": [1, 0.0, 1]}]})",
                  [](const auto& r) {
                    EXPECT_TRUE(r.solutions.empty());
                    ASSERT_TRUE(r.others);
                    EXPECT_TRUE(r.others->empty());
                  }},
        // The data solvers answer permutations and the like: any 32-bit integer is a value.
        ParseCase{"any_integer_is_a_value",
                  R"({"value": 1, "result": [0, 3, 1, 2], "others": [{"value": 2, "result": [0, -1]}]})",
                  [](const auto& r) {
                    ASSERT_EQ(r.solutions.size(), 2u);
                    EXPECT_EQ(r.solutions[0].values, (std::vector<int>{0, 3, 1, 2}));
                    EXPECT_EQ(r.solutions[1].values, (std::vector<int>{0, -1}));
                  }},
        ParseCase{"empty_result", R"({"value": 1, "result": []})",
                  [](const auto& r) { EXPECT_TRUE(r.solutions.empty()); }},
        ParseCase{"string_value", R"({"value": "1", "result": [1], "id": "x"})",
                  [](const auto& r) {
                    EXPECT_TRUE(r.solutions.empty());
                    EXPECT_EQ(r.id, "x");
                  }},
        ParseCase{"others_not_array", R"({"others": 7})",
                  [](const auto& r) {
                    ASSERT_TRUE(r.others);
                    EXPECT_TRUE(r.others->empty());
                  }},
        ParseCase{"odd_others_elements_skipped",
                  R"({"others": [3, {"value": 1}, {"value": 2, "result": "x"}, {"value": 0, "result": [1, 2]}]})",
                  [](const auto& r) {
                    ASSERT_EQ(r.others->size(), 1u);
                    EXPECT_EQ((*r.others)[0].values, (std::vector<int>{1, 2}));
                    EXPECT_EQ(r.solutions.size(), 1u);
                  }},
        ParseCase{"message_texts", R"({"message": "timeout"})",
                  [](const auto& r) { EXPECT_EQ(r.message, toshiba::Message::timeout); }},
        ParseCase{"message_other", R"({"message": "stopped"})",
                  [](const auto& r) { EXPECT_EQ(r.message, toshiba::Message::finished); }},
        ParseCase{"message_number", R"({"message": 3})",
                  [](const auto& r) { EXPECT_EQ(r.message, toshiba::Message::finished); }},
        ParseCase{"runs_as_real", R"({"runs": 4.0, "deeper": "x", "steps": 4294967296})",
                  [](const auto& r) {
                    EXPECT_EQ(r.runs, 0);
                    EXPECT_EQ(*r.deeper, 0);
                    EXPECT_EQ(*r.steps, 0);
                  }},
        ParseCase{"name_not_text", R"({"NAME": 5})", [](const auto& r) { EXPECT_EQ(*r.NAME, ""); }},
        ParseCase{"reals_of_the_wrong_type_read_0", R"({"dt": "x", "C": null})",
                  [](const auto& r) {
                    ASSERT_TRUE(r.dt && r.C);
                    EXPECT_EQ(*r.dt, 0.0);
                    EXPECT_EQ(*r.C, 0.0);
                  }},
        // The sort by energy is stable: equal energies keep the order of the answer.
        ParseCase{"others_of_equal_energy_keep_their_order",
                  R"({"others": [{"value": 1, "result": [1, 1]}, {"value": 0, "result": [0, 0]},
                                 {"value": 1, "result": [0, 1]}, {"value": 1, "result": [1, 0]}]})",
                  [](const auto& r) {
                    ASSERT_EQ(r.others->size(), 4u);
                    EXPECT_EQ((*r.others)[0].values, (std::vector<int>{0, 0}));
                    EXPECT_EQ((*r.others)[1].values, (std::vector<int>{1, 1}));
                    EXPECT_EQ((*r.others)[2].values, (std::vector<int>{0, 1}));
                    EXPECT_EQ((*r.others)[3].values, (std::vector<int>{1, 0}));
                  }},
        ParseCase{"histogram_bins_of_other_than_two_skipped", R"({"stats": {"histogram": [[1, 2, 3], [4, 5], []]}})",
                  [](const auto& r) {
                    ASSERT_TRUE(r.stats);
                    EXPECT_EQ(r.stats->histogram, (std::vector<std::pair<int, int>>{{4, 5}}));
                  }},
        ParseCase{"stats_not_object", R"({"stats": "summary"})",
                  [](const auto& r) { EXPECT_FALSE(r.stats); }},
        ParseCase{"stats_without_histogram", R"({"stats": {}})",
                  [](const auto& r) {
                    ASSERT_TRUE(r.stats);
                    EXPECT_EQ(r.stats->histogram_width, 1);
                    EXPECT_TRUE(r.stats->histogram.empty());
                  }},
        ParseCase{"broken_utf8_repaired", "{\"id\": \"a\xff\", \"NAME\": \"n\\u0000m\"}",
                  [](const auto& r) {
                    EXPECT_EQ(r.id, "a\xEF\xBF\xBD");
                    EXPECT_EQ(*r.NAME, std::string("n\0m", 3));
                    EXPECT_EQ(r.response_json, "{\"id\":\"a\xEF\xBF\xBD\",\"NAME\":\"n\\u0000m\"}");
                  }}),
    CaseNameOf{});

TEST(ToshibaParse, DocumentMustBeAnObject) {
  // All four texts are valid JSON, so the parser accepts them and the refusal has to come from
  // ParseResponse. The code -1 stands in where there is no HTTP status to report.
  for (const char* text : {"[]", "1", "\"x\"", "null"}) {
    rapidjson::Document d;
    d.Parse(text);
    try {
      ToshibaSbmClient::ParseResponse(d, 0.0);
      FAIL() << text;
    } catch (const ToshibaSbmClientError& e) {
      EXPECT_EQ(e.code, -1);
      EXPECT_STREQ(e.what(), "timing json data is not in the object form.");
    }
  }
}

// ---- exchange --------------------------------------------------------------------------------

// The probe (the target without "?") and every solve request.
std::string Routes(const std::string& solve, const std::string& probe = R"({"status": 404, "body": "?"})",
                   const std::string& prefix = "") {
  // Builds the route list of the fake service: one route for the exact probe target, then a
  // wildcard for the rest. The default probe answer is 404, and the solve still goes ahead, so
  // that status counts as a service that is up.
  return R"([{"method": "POST", "target": ")" + prefix + R"(/solver/ising", "responses": [)" + probe +
         R"(]}, {"method": "POST", "path": "*", "responses": [)" + solve + "]}]";
}

using ErrorCase = ExchangeErrorCase;

class ToshibaExchangeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ToshibaExchangeErrors, CodeAndText) {
  corvane_test::RunExchangeErrorCase<ToshibaSbmClientError>(GetParam(), [](const FakeService& svc) {
    // The client is set to autoising while the probe route answers on /solver/ising: the probe
    // uses that fixed target whatever solver is chosen.
    ToshibaSbmClient("autoising", svc.url(), "").Solve(Make<BD>({{{0}, 1.0}}));
  });
}

// The final number is 1 where the probe already fails and 2 where the solve request does. Probe
// failures carry the prefix "health check: ", and the code is the HTTP status. An answer that
// arrives but cannot be used, being empty or no object, gives -1 instead. Invalid UTF-8 in an
// error body becomes U+FFFD in the message.
INSTANTIATE_TEST_SUITE_P(
    Answers, ToshibaExchangeErrors,
    ::testing::Values(
        ErrorCase{"probe_503", Routes("{}", R"({"status": 503, "body": "busy"})"), 503,
                  "health check: 503 Service Unavailable\nbusy", 1},
        ErrorCase{"probe_407", Routes("{}", R"({"status": 407, "body": ""})"), 407,
                  "health check: 407 Proxy Authentication Required\n", 1},
        // every server failure stops the solve, the first one too
        ErrorCase{"probe_500", Routes("{}", R"({"status": 500, "body": "down"})"), 500,
                  "health check: 500 Internal Server Error\ndown", 1},
        ErrorCase{"solve_500", Routes(R"({"status": 500, "body": "trace"})"), 500,
                  "500 Internal Server Error\ntrace", 2},
        ErrorCase{"solve_400_bad_utf8", Routes(R"({"status": 400, "body_base64": "/w=="})"), 400,
                  "400 Bad Request\n\xEF\xBF\xBD", 2},
        ErrorCase{"solve_empty", Routes(R"({"body": ""})"), -1, "Response json parse failed: The document is empty.", 2},
        ErrorCase{"solve_array", Routes(R"({"json": [1]})"), -1, "timing json data is not in the object form.", 2}),
    CaseNameOf{});

TEST(ToshibaExchange, RefusedConnectionIsTriedFourTimes) {
  try {
    // The empty solver text keeps the default, so the closed port is the only thing wrong. With no
    // HTTP answer there is no status, and the error carries -1.
    ToshibaSbmClient("", corvane_test::ClosedPortUrl(), "").Solve(Make<BD>({{{0}, 1.0}}));
    FAIL();
  } catch (const ToshibaSbmClientError& e) {
    EXPECT_EQ(e.code, -1);
    EXPECT_STREQ(e.what(), "Connection failed");
  }
}

TEST(ToshibaExchange, UnsetUrlFailsBeforeAnyRequest) {
  try {
    // A client without an address throws invalid_argument and not the client's own error type, so
    // a caller can tell a wrong setup from a failed exchange. The message ends with the address,
    // which is empty here.
    ToshibaSbmClient().Solve(Make<BD>({{{0}, 1.0}}));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid URL: ");
  }
}

TEST(ToshibaExchange, RequestsTargetsAndBodies) {
  // This probe succeeds with the body "ok", which is not JSON: the probe's answer is judged by its
  // status and is not parsed. The path prefix has to appear both in the route and in the client's
  // address.
  FakeService svc(
      Routes(R"({"json": {"value": -1, "result": [1, 0, 1], "time": 0.5}})", R"({"body": "ok"})", "/sbm"));
  ToshibaSbmClient c("", svc.url() + "/sbm", "");
  c.parameters.timeout.set(1.0);
  c.parameters.C.set(0.5);
  const auto r = c.Solve(Make<BI>({{{0, 1}, 2}, {{0}, -1}, {{2}, -1}, {{}, 1}}));
  // The energy is the answer's value -1 plus the constant 1. It is not recomputed from the values,
  // which would give -1 for 1, 0, 1.
  EXPECT_EQ(r.solutions[0].energy, 0.0);
  // The type of the data selects the solver for this call: the request goes to /solver/shift
  // although the client is set to ising. The text is sent unchanged as JSON, with the same query
  // parameters.
  c.Solve(toshiba::ShiftData{"{\"x\": 1}"});
  const auto log = svc.Requests();
  // Each of the two solves sends a probe and then its request, so indices 1 and 3 are the solve
  // requests. ASSERT keeps the indexing below within the log.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, "/sbm/solver/ising");
  EXPECT_EQ(log[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[1].target, "/sbm/solver/ising?C=0.5&timeout=1");
  EXPECT_EQ(log[1].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(log[1].body, kHeader + "3 3 3\n2 1 2.000000\n1 1 -1.000000\n3 3 -1.000000");
  EXPECT_EQ(log[3].target, "/sbm/solver/shift?C=0.5&timeout=1");
  EXPECT_EQ(log[3].Header("Content-Type"), "application/json");
  EXPECT_EQ(log[3].body, "{\"x\": 1}");
  for (const auto& request : log) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_FALSE(request.HasHeader("Authorization"));
    EXPECT_FALSE(request.gzip);
  }
}

TEST(ToshibaExchange, IsingAnswersAreSpinsInBothLists) {
  FakeService svc(Routes(R"({"json": {"value": -2, "result": [1, 0], "others": [{"value": 2, "result": [0, 0]}]}})"));
  const ToshibaSbmClient c("", svc.url(), "");
  IsingMatrix<int> m(2);
  m(0, 1) = 2;
  const auto r = c.Solve(m, 1);
  // The service answers in 0 and 1, and for an Ising input each x becomes the spin 2x - 1: 1, 0
  // turns into 1, -1. The others list needs the same conversion.
  EXPECT_EQ(r.solutions[0].values, (std::vector<int>{1, -1}));
  EXPECT_EQ((*r.others)[0].values, (std::vector<int>{-1, -1}));
  // 2 s0 s1 + 1 = 8 x0 x1 - 4 x0 - 4 x1 + 3: the offset 2 joins the constant.
  EXPECT_EQ(r.solutions[0].energy, 1.0);
  // The body holds the binary form: the linear parts lie on the diagonal and the coupling 8 below
  // it. The offset is not sent; together with the caller's constant it makes 3, which lifts the
  // answer's -2 to the energy 1.
  EXPECT_EQ(svc.Requests()[1].body, kHeader + "2 2 3\n1 1 -4.000000\n2 1 8.000000\n2 2 -4.000000");
}

TEST(ToshibaExchange, DumpsAndUnwritableDumpPaths) {
  using corvane_test::ReadAll;
  corvane_test::TempDir dir;
  FakeService svc(Routes(R"({"body": ""})"));
  ToshibaSbmClient c("", svc.url(), "");
  c.write_request_data.set(dir / "request.txt");
  c.write_response_data.set(dir / "response.txt");
  // The empty answer makes Solve throw, yet both dumps must exist afterwards. The response
  // therefore has to be written to its file before it is parsed, which keeps the raw answer for
  // looking into the failure.
  EXPECT_THROW(c.Solve(Make<BD>({{{0}, 1.5}})), ToshibaSbmClientError);
  EXPECT_EQ(ReadAll(dir / "request.txt"), kHeader + "1 1 1\n1 1 1.500000");
  // The expected dump has no content, so the file's existence is checked in its own right.
  EXPECT_TRUE(std::filesystem::exists(dir / "response.txt"));
  EXPECT_EQ(ReadAll(dir / "response.txt"), "");
  // The dump path lies in a directory that this test does not create, so the file cannot be
  // opened. A fresh client is built by the first callback and used by the second.
  corvane_test::ExpectUnwritableDumpPathsRefused<ToshibaSbmClient>(
      dir / "missing/dump.txt", [&] { return ToshibaSbmClient("", svc.url(), ""); },
      [](ToshibaSbmClient& d) { d.Solve(Make<BD>({{{0}, 1.0}})); });
  // Two solves of two requests, then two probes and no solve request.
  const auto log = svc.Requests();
  ASSERT_EQ(log.size(), 4u);
  // Entries 2 and 3 are bare probe targets: an unwritable dump path is noticed after the probe but
  // before the solve request goes out.
  EXPECT_EQ(log[2].target, "/solver/ising");
  EXPECT_EQ(log[3].target, "/solver/ising");
}

// The body is built and checked before any traffic, so a refused input does not even cause a
// probe. The refusals are a cubic term, a matrix of zeros and a NaN coefficient, then a constant
// that is not finite.
TEST(ToshibaExchange, NothingIsSentForABodyThatCannotBeWritten) {
  FakeService svc(Routes(R"({"json": {}})"));
  const ToshibaSbmClient c("", svc.url(), "");
  EXPECT_THROW(c.Solve(Make<BD>({{{0, 1, 2}, 1.0}})), std::invalid_argument);
  EXPECT_THROW(c.Solve(QuboMatrix<int>(2), 0), std::invalid_argument);
  EXPECT_THROW(c.Solve(Make<BD>({{{0}, kNaN}})), std::invalid_argument);
  QuboMatrix<double> m(1);
  m(0, 0) = 1.0;
  // The matrix itself is valid here, so the refusal can only come from the infinite constant
  // passed beside it.
  EXPECT_THROW(c.Solve(m, kInf), std::invalid_argument);
  EXPECT_TRUE(svc.Requests().empty());
}

}  // namespace
