/*
 * Exercises the Veltrine client from its property setters down to the HTTP exchange, using
 * GoogleTest. The record and body tests need no server: they set properties, let the Add...ToJson
 * methods fill a JSON object and compare the exact text that Dump returns. The parsing tests go
 * the other way, feeding JSON texts to ParseResponse. The exchange and solve tests join both
 * halves: Solve talks to a FakeService whose routes are given as JSON, and the service's request
 * log shows what was sent and in which order. Two settings outlive a statement and need care: the
 * JSON thread count override, which has to be reset after use, and the constraint terms, whose
 * caches are filled during rendering.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "client/json_writer.h"
#include "client/veltrine/veltrine_client.h"
#include "core/constraint.h"
#include "core/matrix.h"
#include "core/poly.h"
#include "tests/cpp/client_test_fixture.h"
#include "tests/cpp/fake_service.h"
#include "tests/cpp/poly_test_helpers.h"
#include "tests/cpp/temp_files.h"

namespace {

using corvane::testing::FakeService;
using liborv::Binary;
using liborv::ConstraintTerm;
using liborv::Index;
using liborv::Ising;
using liborv::Poly;
using liborv::IsingMatrix;
using liborv::QuboMatrix;
using liborv::client::VeltrineClient;
using liborv::client::VeltrineClientResult;
using liborv::client::VeltrineError;
namespace json = liborv::client::utility::json;
namespace cn = liborv::constraint;

using BD = Poly<Binary, double>;
using BI = Poly<Binary, int>;

using corvane_test::CaseNameOf;
using corvane_test::ExchangeErrorCase;
using corvane_test::Make;
using corvane_test::Vars;

// ---- record ------------------------------------------------------------------

TEST(VeltrineRecord, StartsWithDefaults) {
  // Apart from url, token and compression, an untouched property holds no value at all, so
  // EXPECT_FALSE here means "absent". That differs from a property set to false or 0, which is
  // written to the request.
  const VeltrineClient c;
  EXPECT_EQ(c.url.get(), "https://engine.veltrine.example");
  EXPECT_EQ(c.token.get(), "");
  EXPECT_TRUE(c.compression.get());
  EXPECT_FALSE(c.proxy.get());
  EXPECT_FALSE(c.write_request_data.get());
  EXPECT_FALSE(c.write_response_data.get());
  EXPECT_FALSE(c.parameters.num_unit_steps.get());
  EXPECT_FALSE(c.parameters.timeout.get());
  EXPECT_FALSE(c.parameters.num_gpus.get());
  EXPECT_FALSE(c.parameters.penalty_calibration.get());
  EXPECT_FALSE(c.parameters.outputs.spins.get());
  EXPECT_FALSE(c.parameters.outputs.num_outputs.get());
  EXPECT_EQ(std::string(VeltrineClient::version), "v0.6.0");
  EXPECT_EQ(VeltrineClient::num_bits, 65536);
}

using SetterCase = corvane_test::SetterCase<VeltrineClient>;

// Carries a setter call and the error text it should give; a null text marks a value that must be
// accepted.
class VeltrineSetters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(VeltrineSetters, CheckBeforeStoring) {
  VeltrineClient client;
  // The starting values 5, 7, 2 and 3 differ from every refused value in the case list, so a
  // setter that stored first and checked afterwards would show up below.
  client.parameters.num_unit_steps.set(5);
  client.parameters.timeout.set(7);
  client.parameters.num_gpus.set(2);
  client.parameters.outputs.num_outputs.set(3);
  // The copy serves as the record of the old url, which relies on copies having their own storage.
  const VeltrineClient before(client);
  // A false result means the value was accepted, and then there is no earlier value to compare
  // with.
  if (!corvane_test::RunSetterCase(GetParam(), client)) return;
  // The refused value left the previous one in place.
  EXPECT_EQ(client.url.get(), before.url.get());
  EXPECT_EQ(*client.parameters.num_unit_steps.get(), 5);
  EXPECT_EQ(*client.parameters.timeout.get(), 7);
  EXPECT_EQ(*client.parameters.num_gpus.get(), 2);
  EXPECT_EQ(*client.parameters.outputs.num_outputs.get(), 3);
}

// The cases sit on both sides of each lower bound: num_unit_steps starts at 1, while timeout,
// num_gpus and num_outputs start at 0. A timeout of 2^40 must pass, so the value has to be held in
// more than 32 bits. The url is checked for being empty but not for its form, which is why "not a
// url" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Bounds, VeltrineSetters,
    ::testing::Values(
        SetterCase{"empty_url", [](VeltrineClient& c) { c.url.set(""); }, "url is empty"},
        SetterCase{"url_not_a_url", [](VeltrineClient& c) { c.url.set("not a url"); }, nullptr},
        SetterCase{"steps_0", [](VeltrineClient& c) { c.parameters.num_unit_steps.set(0); },
                   "num_unit_steps must be >= 1"},
        SetterCase{"steps_1", [](VeltrineClient& c) { c.parameters.num_unit_steps.set(1); }, nullptr},
        SetterCase{"steps_101", [](VeltrineClient& c) { c.parameters.num_unit_steps.set(101); }, nullptr},
        SetterCase{"timeout_-1", [](VeltrineClient& c) { c.parameters.timeout.set(-1); }, "time_out must be >= 0"},
        SetterCase{"timeout_big", [](VeltrineClient& c) { c.parameters.timeout.set(std::int64_t{1} << 40); }, nullptr},
        SetterCase{"gpus_-1", [](VeltrineClient& c) { c.parameters.num_gpus.set(-1); }, "num_gpus must be >= 0"},
        SetterCase{"gpus_0", [](VeltrineClient& c) { c.parameters.num_gpus.set(0); }, nullptr},
        SetterCase{"outputs_-1", [](VeltrineClient& c) { c.parameters.outputs.num_outputs.set(-1); },
                   "num_outputs must be >= 0"},
        SetterCase{"outputs_0", [](VeltrineClient& c) { c.parameters.outputs.num_outputs.set(0); }, nullptr}),
    CaseNameOf{});

// The constructor reads an empty text as "not given" and keeps the default, so callers can pass ""
// for the arguments they don't need.
TEST(VeltrineRecord, ConstructorSetsOnlyNonEmptyTexts) {
  const VeltrineClient a("tok", "", "");
  EXPECT_EQ(a.token.get(), "tok");
  EXPECT_EQ(a.url.get(), VeltrineClient::kDefaultUrl);
  EXPECT_FALSE(a.proxy.get());
  const VeltrineClient b("", "http://h", "http://p:3128");
  EXPECT_EQ(b.url.get(), "http://h");
  EXPECT_EQ(*b.proxy.get(), "http://p:3128");
  VeltrineClient c;
  // The setter differs from the constructor: an empty proxy set here is stored as a present, empty
  // text and doesn't turn back into an absent one.
  c.proxy.set("");
  ASSERT_TRUE(c.proxy.get());
  EXPECT_EQ(*c.proxy.get(), "");
}

// Guards against a copied property that still refers to the object it came from. In that case
// setting the copy's timeout to 20 would also change the 10 in the source. Nested properties under
// parameters.outputs are covered as well as top-level ones.
TEST(VeltrineRecord, CopiesBindTheirOwnProperties) {
  VeltrineClient source("tok", "http://a", "");
  source.parameters.timeout.set(10);
  source.parameters.outputs.duplicate.set(true);
  VeltrineClient copy(source);
  copy.url.set("http://b");
  copy.parameters.timeout.set(20);
  copy.parameters.outputs.duplicate.set(false);
  EXPECT_EQ(source.url.get(), "http://a");
  EXPECT_EQ(*source.parameters.timeout.get(), 10);
  EXPECT_TRUE(*source.parameters.outputs.duplicate.get());
  EXPECT_EQ(copy.url.get(), "http://b");
  EXPECT_EQ(copy.token.get(), "tok");

  // Reading after the move is not enough: the set that follows proves that the moved-to object's
  // property writes to that object's own storage.
  VeltrineClient moved(std::move(copy));
  EXPECT_EQ(moved.url.get(), "http://b");
  moved.url.set("http://c");
  EXPECT_EQ(moved.url.get(), "http://c");

  // Assignment to an existing object takes another path than copy construction, so it gets the
  // same independence check.
  VeltrineClient assigned;
  assigned = source;
  assigned.parameters.timeout.set(30);
  EXPECT_EQ(*source.parameters.timeout.get(), 10);
  EXPECT_EQ(*assigned.parameters.timeout.get(), 30);
  EXPECT_EQ(assigned.url.get(), "http://a");
}

// With an empty message the decimal code becomes the text, so what() is not empty even when the
// engine gave no reason. A given message is used as it is and the code stays readable in its own
// field.
TEST(VeltrineError, TextIsTheMessageOrTheCode) {
  EXPECT_STREQ(VeltrineError("", 503).what(), "503");
  EXPECT_STREQ(VeltrineError("", -1).what(), "-1");
  const VeltrineError e("x", 5);
  EXPECT_STREQ(e.what(), "x");
  EXPECT_EQ(e.code, 5);
  // Callers may catch the error through its base class, and the text has to survive that.
  const liborv::client::ClientError& base = e;
  EXPECT_STREQ(base.what(), "x");
}

// ---- request body ---------------------------------------------------------------

TEST(VeltrineBody, ParametersInOrderAndOnlyWhenSet) {
  VeltrineClient c;
  // Without any set parameter the object is empty; the "outputs" key too appears once one of its
  // members is set.
  EXPECT_EQ(c.ParametersToJsonObject().Dump(false), "{}");
  c.parameters.outputs.num_outputs.set(0);
  EXPECT_EQ(c.ParametersToJsonObject().Dump(false), R"({"outputs":{"num_outputs":0}})");
  // The properties are set in a mixed-up order on purpose. The expected text shows that the key
  // order is fixed by the client and not by the calls.
  c.parameters.penalty_calibration.set(false);
  c.parameters.num_gpus.set(0);
  // 5000000000 doesn't fit in 32 bits, so a narrowing on the way to the text would change the
  // digits.
  c.parameters.timeout.set(5000000000);
  c.parameters.num_unit_steps.set(10);
  c.parameters.outputs.feasibilities.set(false);
  c.parameters.outputs.duplicate.set(true);
  c.parameters.outputs.sort.set(true);
  c.parameters.outputs.energies.set(false);
  c.parameters.outputs.spins.set(true);
  EXPECT_EQ(c.ParametersToJsonObject().Dump(false),
            R"({"num_unit_steps":10,"timeout":5000000000,"num_gpus":0,"penalty_calibration":false,)"
            R"("outputs":{"spins":true,"energies":false,"sort":true,"duplicate":true,"feasibilities":false,)"
            R"("num_outputs":0}})");
}

TEST(VeltrineBody, PolynomialAfterTheParameters) {
  VeltrineClient c;
  c.parameters.num_unit_steps.set(10);
  c.parameters.timeout.set(1000);
  c.parameters.outputs.duplicate.set(true);
  const BD p = Make<BD>({{{0, 1}, 2.0}, {{1}, -1.0}, {{}, 0.5}});
  // The polynomial goes into the object that already holds the parameters, so the order of these
  // two calls decides the key order in the request.
  auto body = c.ParametersToJsonObject();
  c.AddPolyToJson(body, p);
  // The polynomial part of the expected text comes from SerializePolynomial, so this test checks
  // its place after the parameters and doesn't depend on the order of the terms.
  EXPECT_EQ(body.Dump(false), R"({"num_unit_steps":10,"timeout":1000,"outputs":{"duplicate":true},"polynomial":)" +
                                  c.SerializePolynomial(p) + "}");
  // The writer refers to the polynomial: a later change shows in the next dump.
  VeltrineClient plain;
  auto only = plain.ParametersToJsonObject();
  // The polynomial has to outlive the body until Dump has run, because its text is made there and
  // not in AddPolyToJson.
  BD q = Make<BD>({{{3}, 1.0}});
  plain.AddPolyToJson(only, q);
  EXPECT_EQ(only.Dump(false), R"({"polynomial":[[3,1.0]]})");
}

// The rendering is wrapped in a function so that polynomials with double and int coefficients fit
// into one list of parameters.
struct PolyTextCase {
  std::function<std::string(const VeltrineClient&)> render;
  const char* text;
};

class VeltrinePolyText : public ::testing::TestWithParam<PolyTextCase> {};

TEST_P(VeltrinePolyText, TermFormats) {
  const VeltrineClient c;
  EXPECT_EQ(GetParam().render(c), GetParam().text);
}

// A term is written as its indices followed by its coefficient, and the constant as a bare number
// without brackets. Doubles keep a mark of their type, so 3.0 stays "3.0" while the integer 3
// gives "3". The key {1, 0} comes out as 0,1, and 4294967295, the largest 32-bit unsigned index,
// must not turn negative.
INSTANTIATE_TEST_SUITE_P(
    Terms, VeltrinePolyText,
    ::testing::Values(
        PolyTextCase{[](const VeltrineClient& c) { return c.SerializePolynomial(BD()); }, "[]"},
        PolyTextCase{[](const VeltrineClient& c) { return c.SerializePolynomial(BD(3.0)); }, "[3.0]"},
        PolyTextCase{[](const VeltrineClient& c) { return c.SerializePolynomial(BI(3)); }, "[3]"},
        PolyTextCase{[](const VeltrineClient& c) { return c.SerializePolynomial(Make<BD>({{{2}, 1.0}})); },
                     "[[2,1.0]]"},
        PolyTextCase{[](const VeltrineClient& c) { return c.SerializePolynomial(Make<BD>({{{2}, -0.25}})); },
                     "[[2,-0.25]]"},
        PolyTextCase{[](const VeltrineClient& c) { return c.SerializePolynomial(Make<BD>({{{2}, 1e-7}})); },
                     "[[2,1e-7]]"},
        PolyTextCase{[](const VeltrineClient& c) { return c.SerializePolynomial(Make<BD>({{{1, 0}, 1e21}})); },
                     "[[0,1,1e21]]"},
        PolyTextCase{[](const VeltrineClient& c) { return c.SerializePolynomial(Make<BI>({{{4294967295u}, -7}})); },
                     "[[4294967295,-7]]"}));

TEST(VeltrineBody, RenderingRefusesCubicTermsAndNonFiniteNumbers) {
  const VeltrineClient c;
  auto body = c.ParametersToJsonObject();
  const BD cubic = Make<BD>({{{0, 1, 2}, 1.0}});
  // Adding a cubic polynomial raises no error; the degree is checked when the text is made. Code
  // that wants to catch the error has to enclose Dump.
  c.AddPolyToJson(body, cubic);
  try {
    body.Dump(false);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Poly must be quadratic");
  }
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // A fresh body per value keeps a failed rendering from affecting the next one. NaN and
    // infinity have no form in JSON, hence the refusal.
    auto b = c.ParametersToJsonObject();
    const BD p = Make<BD>({{{0}, bad}});
    c.AddPolyToJson(b, p);
    EXPECT_THROW(b.Dump(false), std::invalid_argument);
  }
}

template <class M>
M MatrixOf(std::size_t n, std::initializer_list<std::tuple<std::size_t, std::size_t, typename M::value_type>> cells) {
  // Cells that aren't listed keep the value the matrix constructor gave them, which the expected
  // texts below show as 0. The callers list cells with i <= j, the part of the matrix that gets
  // written.
  M m(n);
  for (const auto& [i, j, v] : cells) m(i, j) = v;
  return m;
}

TEST(VeltrineBody, MatrixRowsFromTheDiagonal) {
  const VeltrineClient c;
  const auto real = MatrixOf<QuboMatrix<double>>(2, {{0, 0, 1.0}, {1, 1, -1.0}});
  const auto integer = MatrixOf<QuboMatrix<int>>(2, {{0, 0, 1}, {1, 1, -1}});
  auto a = c.ParametersToJsonObject();
  // The same zero constant is treated differently by type: the real matrix leaves it out and
  // returns false, the integer matrix further down sends it and returns true.
  EXPECT_FALSE(c.AddMatrixToJson(a, real, 0.0));
  EXPECT_EQ(a.Dump(false), R"({"matrix":[[1.0,0.0],[-1.0]]})");
  auto b = c.ParametersToJsonObject();
  EXPECT_TRUE(c.AddMatrixToJson(b, integer, 0));
  EXPECT_EQ(b.Dump(false), R"({"matrix":[[1,0],[-1]],"constant":0})");
  auto e = c.ParametersToJsonObject();
  c.AddMatrixToJson(e, QuboMatrix<double>(), 3.0);
  EXPECT_EQ(e.Dump(false), R"({"matrix":[],"constant":3.0})");
  // Row i starts at column i, so a 3x3 matrix gives rows of 3, 2 and 1 numbers. The cell (0, 2) is
  // the last number of the first row, and (1, 1) is the first number of the second.
  const auto three = MatrixOf<QuboMatrix<double>>(3, {{0, 0, 1.0}, {0, 2, -2.0}, {1, 1, 0.5}});
  auto f = c.ParametersToJsonObject();
  c.AddMatrixToJson(f, three, 3.0);
  EXPECT_EQ(f.Dump(false), R"({"matrix":[[1.0,0.0,-2.0],[0.5,0.0],[0.0]],"constant":3.0})");
}

TEST(VeltrineBody, ConstantRule) {
  const VeltrineClient c;
  const QuboMatrix<double> real(1);
  const QuboMatrix<int> integer(1);
  // Ties the returned flag to the text: Solve can add a constant to the energies correctly only if
  // the flag says truthfully whether the engine got it.
  auto sent = [&](auto matrix, auto constant) {
    auto body = c.ParametersToJsonObject();
    const bool appended = c.AddMatrixToJson(body, matrix, constant);
    EXPECT_EQ(appended, body.Dump(false).find("constant") != std::string::npos);
    return appended;
  };
  // For reals the limit is 1e-10, itself included, and the comparison is signed: -5.0 is left out
  // although it is large in size. For integers the limit is 0, so 0 is sent and -1 is not.
  EXPECT_TRUE(sent(real, 1e-10));
  EXPECT_FALSE(sent(real, 9e-11));
  EXPECT_FALSE(sent(real, 0.0));
  EXPECT_FALSE(sent(real, -5.0));
  EXPECT_TRUE(sent(integer, 0));
  EXPECT_TRUE(sent(integer, 7));
  EXPECT_FALSE(sent(integer, -1));
  // A non-finite constant is refused, whatever the rule would do with it.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    auto body = c.ParametersToJsonObject();
    // The constant is checked in AddMatrixToJson itself, before any Dump. Negative infinity lies
    // below the limit and would otherwise be dropped silently.
    EXPECT_THROW(c.AddMatrixToJson(body, real, bad), std::invalid_argument);
  }
}

TEST(VeltrineBody, LargeMatrixTextDoesNotDependOnThreads) {
  QuboMatrix<double> m(1000);
  for (std::size_t i = 0; i < 1000; ++i)
    for (std::size_t j = i; j < 1000; j += 7) m(i, j) = double(i) - double(j) / 3.0;
  const VeltrineClient c;
  auto render = [&](unsigned threads) {
    // The override is held outside the body and stays in force after this lambda returns, so the
    // test has to clear it itself.
    json::SetThreadCountOverride(threads);
    auto body = c.ParametersToJsonObject();
    c.AddMatrixToJson(body, m, 0.0);
    return body.Dump(false);
  };
  const std::string one = render(1);
  const std::string eight = render(8);
  // Must come before the first ASSERT, which leaves the function on failure and would let the
  // override leak into later tests.
  json::SetThreadCountOverride(std::nullopt);
  EXPECT_EQ(one, eight);
  rapidjson::Document d;
  d.Parse(one.c_str());
  ASSERT_TRUE(d.IsObject());
  ASSERT_EQ(d["matrix"].Size(), 1000u);
  EXPECT_EQ(d["matrix"][999].Size(), 1u);
  // Row 3 starts at column 3, so position 7 in it is column 3 + 7 = 10. The exact comparison also
  // shows that the written digits are enough to get the same double back.
  EXPECT_EQ(d["matrix"][3][7].GetDouble(), 3.0 - 10.0 / 3.0);  // cell (3, 10)
}

// ---- constraints in the body ------------------------------------------------------

template <class T, class U>
std::string ConstraintsText(std::vector<ConstraintTerm<Binary, T, U>>& terms) {
  // Renders a body that holds nothing but the constraints and cuts out the array. For an empty
  // list the text is {"constraints":[]} with 18 characters; the prefix takes 15 and the closing
  // brace 1, which leaves "[]". The terms come in by non-const reference because rendering fills
  // their caches, which some tests look at afterwards.
  const VeltrineClient c;
  json::Object body;
  c.AddConstraintsToJson(body, terms);
  const std::string text = body.Dump(false);
  const std::string prefix = R"({"constraints":)";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

TEST(VeltrineConstraints, EmptyListIsAnEmptyArray) {
  std::vector<ConstraintTerm<Binary, double, double>> none;
  EXPECT_EQ(ConstraintsText(none), "[]");
}

TEST(VeltrineConstraints, EqualityCarriesItsConditionAndPublishedPenalty) {
  std::vector<ConstraintTerm<Binary, double, double>> terms{{cn::OneHot(Vars<BD>({0, 1}), ""), 1.0}};
  const std::string text = ConstraintsText(terms);
  // Publication filled both caches of the term.
  const auto& c = terms[0].first;
  // Checked with ASSERT because both caches are dereferenced below, and an empty one would break
  // the test run.
  ASSERT_TRUE(c.penalty_ && c.logical_poly_);
  // The penalty is (x0 + x1 - 1)^2. With x^2 = x for binary variables this gives 2 x0 x1 - x0 - x1
  // + 1.
  EXPECT_TRUE(c.penalty_->Equals(Make<BD>({{{0, 1}, 2.0}, {{0}, -1.0}, {{1}, -1.0}, {{}, 1.0}})));
  const VeltrineClient client;
  // The expected text is built from the cached polynomials, so it fixes the frame around them and
  // not the order of their terms. The right side 1.0 is the one-hot target.
  EXPECT_EQ(text, R"([{"multiplier":1.0,"penalty":)" + client.SerializePolynomial(*c.penalty_) +
                      R"(,"condition":{"left":)" + client.SerializePolynomial(*c.logical_poly_) +
                      R"(,"op":"EQ","right":1.0}}])");
}

TEST(VeltrineConstraints, PlainPenaltyIsSentAsPenaltyEqualsZero) {
  // A bare penalty has no condition of its own, so the same polynomial is sent twice: as the
  // penalty and as the left side of "equals 0".
  std::vector<ConstraintTerm<Binary, int, int>> terms{{cn::Penalty(Make<BI>({{{0, 1}, 3}}), ""), 2}};
  EXPECT_EQ(ConstraintsText(terms),
            R"([{"multiplier":2,"penalty":[[0,1,3]],"condition":{"left":[[0,1,3]],"op":"EQ","right":0}}])");
  // A weight of 0.0 doesn't remove the constraint from the list; the engine still gets its
  // condition.
  std::vector<ConstraintTerm<Binary, double, double>> real{{cn::Penalty(Make<BD>({{{0}, 1.5}}), ""), 0.0}};
  EXPECT_EQ(ConstraintsText(real),
            R"([{"multiplier":0.0,"penalty":[[0,1.5]],"condition":{"left":[[0,1.5]],"op":"EQ","right":0.0}}])");
}

TEST(VeltrineConstraints, LessEqualBuiltIntoAModelGivesLE) {
  // Built with a model's quadratizer, as the solver does: the slack variables
  // come after the constraint's own.
  auto make = [](auto poly) {
    // Builds the constraint before it goes into the list, passing a fresh quadratizer for each
    // one.
    auto c = cn::LessEqualWithMethod(poly, 3, "");
    liborv::Quadratizer q;
    c.Build(q);
    return c;
  };
  // Weight and coefficients have separate types here: the double weight is written as 2.0, while
  // the right side follows the integer polynomial and is written as 3.
  std::vector<ConstraintTerm<Binary, int, double>> mixed{{make(Vars<BI>({0, 1, 2, 3, 4})), 2.0}};
  const std::string mixed_text = ConstraintsText(mixed);
  // Finding the prefix with rfind at position 0 is a "starts with" test. The penalty text in the
  // middle is left unchecked.
  EXPECT_EQ(mixed_text.rfind(R"([{"multiplier":2.0,"penalty":)", 0), 0u) << mixed_text;
  EXPECT_NE(mixed_text.find(R"(,"op":"LE","right":3}}])"), std::string::npos) << mixed_text;
  std::vector<ConstraintTerm<Binary, double, double>> real{{make(Vars<BD>({0, 1, 2, 3, 4})), 1.0}};
  EXPECT_NE(ConstraintsText(real).find(R"(,"op":"LE","right":3.0}}])"), std::string::npos);
}

TEST(VeltrineConstraints, ConditionKindsAsText) {
  EXPECT_STREQ(liborv::client::ConditionOpText(0), "EQ");
  EXPECT_STREQ(liborv::client::ConditionOpText(1), "LE");
  EXPECT_STREQ(liborv::client::ConditionOpText(2), "GE");
  EXPECT_STREQ(liborv::client::ConditionOpText(3), "LT");
  EXPECT_STREQ(liborv::client::ConditionOpText(4), "GT");
  // Codes outside 0 to 4 give an empty text and not a null pointer; EXPECT_STREQ tells the two
  // apart.
  EXPECT_STREQ(liborv::client::ConditionOpText(5), "");
  EXPECT_STREQ(liborv::client::ConditionOpText(-1), "");
}

TEST(VeltrineConstraints, ParallelTextEqualsSequentialText) {
  auto make_terms = [] {
    std::vector<ConstraintTerm<Binary, int, int>> terms;
    // The weight equals the position in the list, so the multipliers alone reveal whether threads
    // mixed up the order.
    for (Index i = 0; i < 10; ++i) terms.emplace_back(cn::OneHot(Vars<BI>({i, i + 1, i + 2}), ""), int(i));
    return terms;
  };
  json::SetThreadCountOverride(1);
  auto sequential_terms = make_terms();
  const std::string sequential = ConstraintsText(sequential_terms);
  json::SetThreadCountOverride(4);
  // The terms are made anew because the first rendering filled the caches of the others. Reusing
  // those would spare the parallel run the work it is meant to test.
  auto parallel_terms = make_terms();
  const std::string parallel = ConstraintsText(parallel_terms);
  // Cleared before the assertions below, so an early exit can't leave four threads set for other
  // tests.
  json::SetThreadCountOverride(std::nullopt);
  EXPECT_EQ(parallel, sequential);
  // Ten objects, in the order of the list.
  rapidjson::Document d;
  d.Parse(parallel.c_str());
  ASSERT_TRUE(d.IsArray());
  ASSERT_EQ(d.Size(), 10u);
  for (rapidjson::SizeType i = 0; i < 10; ++i) EXPECT_EQ(d[i]["multiplier"].GetInt(), int(i));
}

TEST(VeltrineConstraints, NonFiniteWeightIsRefused) {
  std::vector<ConstraintTerm<Binary, double, double>> terms{
      {cn::Penalty(Vars<BD>({0}), ""), std::numeric_limits<double>::quiet_NaN()}};
  const VeltrineClient c;
  json::Object body;
  c.AddConstraintsToJson(body, terms);
  // As with polynomials, the bad number is found while the text is made and not when the
  // constraints are added.
  EXPECT_THROW(body.Dump(false), std::invalid_argument);
}

// ---- answer parsing ---------------------------------------------------------------

VeltrineClientResult Parse(const char* text) {
  rapidjson::Document d;
  d.Parse(text);
  // Separates a typing error in a test's JSON from a fault in ParseResponse, which takes a
  // document that has already been parsed.
  EXPECT_FALSE(d.HasParseError()) << text;
  return VeltrineClient::ParseResponse(d);
}

TEST(VeltrineParse, FullAnswer) {
  // Mixes good elements with ones of the wrong type. A bad element is replaced and not skipped, so
  // later ones keep their position: the 1 among the feasibilities becomes false, the time stamp
  // "x" becomes 0 and the null multiplier becomes 0.0.
  const auto r = Parse(R"({
    "energies": [-1.5, 2],
    "spins": [[1, 0, 1], [0, 0, 0]],
    "feasibilities": [true, false, 1],
    "execution_time": {"annealing_time": 1234.9, "queue_time": 3, "cpu_time": 0.5, "time_stamps": [1, "x", 2.5]},
    "execution_parameters": {"num_unit_steps": 10, "timeout": 1000, "num_gpus": 2, "num_iterations": 7,
                             "penalty_calibration": true, "penalty_multipliers": [1.5, null], "version": "v1"},
    "version": "ignored"
  })");
  ASSERT_EQ(r.solutions.size(), 2u);
  EXPECT_EQ(r.solutions[0].values, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(r.solutions[0].energy, -1.5);
  EXPECT_EQ(r.solutions[1].energy, 2.0);
  // The answer carries no counts, so each solution stands for one occurrence.
  EXPECT_EQ(r.solutions[1].frequency, 1u);
  EXPECT_EQ(std::vector<bool>(r.feasibilities.begin(), r.feasibilities.end()), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(r.timing.annealing_time.count(), 1234.9);
  EXPECT_EQ(r.timing.queue_time.count(), 3.0);
  EXPECT_EQ(r.timing.cpu_time.count(), 0.5);
  ASSERT_EQ(r.timing.time_stamps.size(), 3u);
  EXPECT_EQ(r.timing.time_stamps[1].count(), 0.0);
  EXPECT_EQ(r.timing.time_stamps[2].count(), 2.5);
  const auto& p = r.execution_parameters;
  EXPECT_EQ(p.num_unit_steps, 10);
  EXPECT_EQ(p.timeout, 1000.0);
  EXPECT_EQ(p.num_gpus, 2);
  EXPECT_EQ(p.num_iterations, 7);
  EXPECT_TRUE(p.penalty_calibration);
  EXPECT_EQ(p.penalty_multipliers, (std::vector<double>{1.5, 0.0}));
  EXPECT_EQ(p.version, "v1");
  // The engine's timeout is a real number: its fraction is kept.
  EXPECT_EQ(Parse(R"({"execution_parameters": {"timeout": 1500.25}})").execution_parameters.timeout, 1500.25);
}

TEST(VeltrineParse, MissingPartsTakeDefaults) {
  // Covers roots that aren't objects as well as known members of the wrong type. Both end in the
  // same defaults as an empty object and raise no error.
  for (const char* text : {"[]", "3", "null", "{}", R"({"execution_time": 5, "execution_parameters": []})"}) {
    const auto r = Parse(text);
    EXPECT_TRUE(r.solutions.empty()) << text;
    EXPECT_EQ(r.timing.annealing_time.count(), 0.0);
    EXPECT_TRUE(r.timing.time_stamps.empty());
    EXPECT_EQ(r.execution_parameters.num_unit_steps, 0);
    EXPECT_FALSE(r.execution_parameters.penalty_calibration);
    EXPECT_TRUE(r.execution_parameters.version.empty());
    EXPECT_TRUE(r.feasibilities.empty());
  }
}

TEST(VeltrineParse, SpinsAndEnergiesPairByPosition) {
  // A missing energy is NaN and not 0, since 0 could be mistaken for a real result.
  const auto spins_only = Parse(R"({"spins": [[0, 1], [1, 1]]})");
  ASSERT_EQ(spins_only.solutions.size(), 2u);
  EXPECT_TRUE(std::isnan(spins_only.solutions[0].energy));
  EXPECT_EQ(spins_only.solutions[1].frequency, 1u);

  const auto energies_only = Parse(R"({"energies": [1.5]})");
  ASSERT_EQ(energies_only.solutions.size(), 1u);
  EXPECT_TRUE(energies_only.solutions[0].values.empty());
  EXPECT_EQ(energies_only.solutions[0].energy, 1.5);

  // The longer list decides how many solutions there are: three spin entries and two energies give
  // three. The second energy is not a number and the third is missing, so both become NaN, while
  // the unusable spin entry "x" leaves its values empty.
  const auto longer = Parse(R"({"spins": [[0], [1], "x"], "energies": [1, "y"]})");
  ASSERT_EQ(longer.solutions.size(), 3u);
  EXPECT_TRUE(std::isnan(longer.solutions[1].energy));
  EXPECT_TRUE(std::isnan(longer.solutions[2].energy));
  EXPECT_TRUE(longer.solutions[2].values.empty());
}

// Members of the wrong type fall back to their defaults without conversion. In the version text,
// the stray byte e9 becomes one replacement character, the valid three-byte euro sign stays, and
// ed a0 80, which encodes a surrogate, becomes three replacement characters, one for each byte.
TEST(VeltrineParse, OddTypesOfMembers) {
  // 2147483648 is one more than the largest 32-bit int and must give 0, not a wrapped negative
  // number. 1.0 is a real in JSON and isn't taken as an integer.
  const auto r = Parse(R"({"execution_parameters": {"num_unit_steps": 2147483648, "num_gpus": 1.0,
                            "penalty_calibration": "true", "version": 3, "timeout": "5"},
                           "feasibilities": "yes", "execution_time": {"annealing_time": "1"}})");
  EXPECT_EQ(r.execution_parameters.num_unit_steps, 0);
  EXPECT_EQ(r.execution_parameters.num_gpus, 0);
  EXPECT_FALSE(r.execution_parameters.penalty_calibration);
  EXPECT_EQ(r.execution_parameters.version, "");
  EXPECT_EQ(r.execution_parameters.timeout, 0.0);
  EXPECT_TRUE(r.feasibilities.empty());
  EXPECT_EQ(r.timing.annealing_time.count(), 0.0);
  // Texts are mended into valid UTF-8, and end at a NUL.
  EXPECT_EQ(Parse("{\"execution_parameters\": {\"version\": \"a\xe9\xe2\x82\xac\xed\xa0\x80\\u0000b\"}}")
                .execution_parameters.version,
            "a\xef\xbf\xbd\xe2\x82\xac\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  // The first of two members of one name decides.
  EXPECT_EQ(Parse(R"({"energies": [1], "energies": [2, 3]})").solutions.size(), 1u);
}

class VeltrineBadSpin : public ::testing::TestWithParam<const char*> {};

// Spins are stricter than the other members: a wrong value read as 0 would look like a valid
// solution. The message has to name the position so the bad entry can be found.
TEST_P(VeltrineBadSpin, IsRefusedNotReadAsZero) {
  rapidjson::Document d;
  d.Parse(GetParam());
  try {
    VeltrineClient::ParseResponse(d);
    FAIL() << GetParam();
  } catch (const VeltrineError& e) {
    EXPECT_EQ(e.code, -1);
    EXPECT_NE(std::string(e.what()).find("spins[0][1]"), std::string::npos) << e.what();
  }
}

// Each text has its bad value at index 1 of the first list, which gives spins[0][1]. Only the
// integers 0 and 1 pass, so 1.0 is refused too, and 4294967296 is 2^32, which would become 0 if
// cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(Values, VeltrineBadSpin,
                         ::testing::Values(R"({"spins": [[0, 1.0]]})", R"({"spins": [[1, 4294967296]]})",
                                           R"({"spins": [[1, 2]]})", R"({"spins": [[1, -1]]})",
                                           R"({"spins": [[1, "1"]]})", R"({"spins": [[1, null]]})"));

// ---- exchange against the fake service -------------------------------------------

const char* kHealthy = R"({"method": "GET", "path": "*", "responses": [{"json": {"status": "ok"}}]})";

// The health route has to be there because Solve asks for it before posting. The one listed
// response also answers repeated requests, so a test can call Solve several times.
std::string Routes(const std::string& solve_response, const std::string& health = kHealthy) {
  return "[" + health + R"(, {"method": "POST", "path": "*", "responses": [)" + solve_response + "]}]";
}

// The empty token and proxy leave the constructor's defaults in place, so no Authorization header
// is sent unless a test sets a token.
VeltrineClient ClientFor(const FakeService& svc, const std::string& path = "") {
  return VeltrineClient("", svc.url() + path, "");
}

TEST(VeltrineExchange, PathsFollowTheUrlsPath) {
  FakeService svc(Routes(R"({"json": {"energies": [1.0]}})"));
  // Each Solve makes two requests, health and then solve, so three calls give six log entries. A
  // slash at the end of the url's path must not be doubled.
  for (const std::string path : {"/engine", "/engine/", ""}) ClientFor(svc, path).Solve(BD());
  const auto log = svc.Requests();
  ASSERT_EQ(log.size(), 6u);
  const std::vector<std::string> expected{"/engine/health", "/engine/solve", "/engine/health",
                                          "/engine/solve",  "/health",       "/solve"};
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].path, expected[i]);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[1].method, "POST");
}

TEST(VeltrineExchange, TokenCompressionAndContentType) {
  FakeService svc(Routes(R"({"json": {}})"));
  VeltrineClient c = ClientFor(svc);
  c.Solve(BD(1.0));
  // The changes apply to the same client's next call: entries 0 and 1 of the log belong to the
  // first Solve, 2 and 3 to the second.
  c.token.set("s3cret");
  c.compression.set(false);
  c.Solve(BI(2));
  const auto log = svc.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_FALSE(log[0].HasHeader("Authorization"));
  EXPECT_FALSE(log[1].HasHeader("Authorization"));
  EXPECT_TRUE(log[1].gzip);
  EXPECT_EQ(log[1].Header("Content-Encoding"), "gzip");
  EXPECT_EQ(log[1].Header("Content-Type"), "application/json");
  // This is the body after unpacking, while raw_body below is what came over the wire. With
  // compression off the two forms are the same text.
  EXPECT_EQ(log[1].body, R"({"polynomial":[1.0]})");
  EXPECT_EQ(log[2].Header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(log[3].Header("Authorization"), "Bearer s3cret");
  EXPECT_FALSE(log[3].HasHeader("Content-Encoding"));
  EXPECT_EQ(log[3].raw_body, R"({"polynomial":[2]})");
  for (const auto& r : log) EXPECT_FALSE(r.HasHeader("Accept-Encoding"));
}

using ErrorCase = ExchangeErrorCase;

class VeltrineExchangeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(VeltrineExchangeErrors, CodeAndText) {
  // The token is set so that the check below means something: it must not leak into an error text
  // that may end up in a log.
  const std::string text = corvane_test::RunExchangeErrorCase<VeltrineError>(GetParam(), [](const FakeService& svc) {
    VeltrineClient client = ClientFor(svc);
    client.token.set("s3cret");
    client.Solve(BD());
  });
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// Takes the place of the default healthy route when a case needs the health request to fail.
std::string Health(const std::string& response) {
  return R"({"method": "GET", "path": "*", "responses": [)" + response + "]}";
}

// The last number is how many requests reached the service: 1 if health stops the call, 2 if the
// solve fails. A JSON object from health gives "status " and its status text, empty if there is
// none; other bodies give the code and its reason phrase, and 599 has no phrase. A failed solve
// with JSON but no error text falls back to the bare code. A 200 that can't be parsed has code -1.
INSTANTIATE_TEST_SUITE_P(
    Answers, VeltrineExchangeErrors,
    ::testing::Values(
        ErrorCase{"health_503_text", Routes("{}", Health(R"({"status": 503, "body": "down"})")), 503,
                  "503: Service Unavailable", 1},
        ErrorCase{"health_503_json", Routes("{}", Health(R"({"status": 503, "json": {"status": "maintenance"}})")),
                  503, "status maintenance", 1},
        ErrorCase{"health_404_empty_object", Routes("{}", Health(R"({"status": 404, "json": {}})")), 404, "status ",
                  1},
        ErrorCase{"health_599_text", Routes("{}", Health(R"({"status": 599, "body": "?"})")), 599, "599: ", 1},
        ErrorCase{"solve_400_json", Routes(R"({"status": 400, "json": {"error": "bad model"}})"), 400, "bad model",
                  2},
        ErrorCase{"solve_400_empty_object", Routes(R"({"status": 400, "json": {}})"), 400, "400", 2},
        ErrorCase{"solve_400_array", Routes(R"({"status": 400, "json": ["error"]})"), 400, "400", 2},
        ErrorCase{"solve_500_text", Routes(R"({"status": 500, "body": "<html>"})"), 500,
                  "500: Internal Server Error", 2},
        ErrorCase{"solve_200_empty", Routes(R"({"status": 200, "body": ""})"), -1,
                  "Response json parse failed: The document is empty.", 2},
        ErrorCase{"solve_200_trailing", Routes(R"({"status": 200, "body": "{} {}"})"), -1,
                  "Response json parse failed: The document root must not be followed by other values.", 2},
        // A GET is tried four times; the POST that may have reached the engine
        // is never sent twice.
        ErrorCase{"health_dropped", Routes("{}", Health(R"({"action": "drop"})")), -1, "Response error", 4},
        ErrorCase{"solve_dropped", Routes(R"({"action": "drop"})"), -1, "Response error", 2}),
    CaseNameOf{});

TEST(VeltrineExchange, RefusedConnectionIsCodeMinusOne) {
  try {
    // No HTTP status exists when the connection fails, so -1 stands in for the code.
    VeltrineClient("", corvane_test::ClosedPortUrl(), "").Solve(BD());
    FAIL();
  } catch (const VeltrineError& e) {
    EXPECT_EQ(e.code, -1);
    EXPECT_STREQ(e.what(), "Connection failed");
  }
}

using corvane_test::ReadAll;
using corvane_test::TempDir;

TEST(VeltrineExchange, DumpsHoldTheBodiesButNotTheToken) {
  FakeService svc(Routes(R"({"json": {"energies": [0.5]}})"));
  TempDir dir;
  VeltrineClient c = ClientFor(svc);
  c.token.set("s3cret");
  c.write_request_data.set(dir / "request.json");
  c.write_response_data.set(dir / "response.json");
  // The old file is longer than the new request, so a write that didn't truncate it would leave a
  // tail and fail the comparison.
  std::ofstream(dir / "request.json") << "old content that is longer than the new one";
  c.Solve(Make<BD>({{{0}, 1.0}}));
  // The request is sent compressed by default, yet the dump holds the plain JSON. The exact match
  // also shows that the token isn't in it.
  EXPECT_EQ(ReadAll(dir / "request.json"), R"({"polynomial":[[0,1.0]]})");
  EXPECT_EQ(ReadAll(dir / "response.json"), R"({"energies":[0.5]})");
}

TEST(VeltrineExchange, UnwritableDumpPathsStopBeforeTheSolveRequest) {
  FakeService svc(Routes(R"({"json": {}})"));
  TempDir dir;
  corvane_test::ExpectUnwritableDumpPathsRefused<VeltrineClient>(
      dir / "missing/dump.json", [&] { return ClientFor(svc); }, [](VeltrineClient& c) { c.Solve(BD()); });
  // Two health requests, no solve request.
  const auto log = svc.Requests();
  // The paths are tested after the health request and before the POST, so an unwritable path costs
  // no solve on the engine.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[1].method, "GET");
  // A writable response path that did not exist is not left behind by the
  // check when the solve then fails.
  svc.SetRoutes(Routes(R"({"status": 500, "body": "x"})"));
  VeltrineClient c = ClientFor(svc);
  c.write_response_data.set(dir / "response.json");
  EXPECT_THROW(c.Solve(BD()), VeltrineError);
  EXPECT_FALSE(std::filesystem::exists(dir / "response.json"));
}

TEST(VeltrineExchange, NothingIsSentForAProblemThatCannotBeWritten) {
  FakeService svc(Routes(R"({"json": {}})"));
  const VeltrineClient c = ClientFor(svc);
  EXPECT_THROW(c.Solve(Make<BD>({{{0, 1, 2}, 1.0}})), std::out_of_range);
  EXPECT_THROW(c.Solve(Make<BD>({{{0}, std::numeric_limits<double>::infinity()}})), std::invalid_argument);
  // The problem is turned into text before the health request. A log without even a GET shows this
  // order, which differs from the dump path check.
  EXPECT_TRUE(svc.Requests().empty());
}

TEST(VeltrineSolve, IsingProblemsGoAsBinaryAndComeBackAsSpins) {
  FakeService svc(Routes(R"({"json": {"spins": [[1, 0], [0, 0]], "energies": [-2, 2]}})"));
  const VeltrineClient c = ClientFor(svc);
  Poly<Ising, int> s;
  // With s = 2x - 1 this becomes 2(2 x0 - 1)(2 x1 - 1) = 8 x0 x1 - 4 x0 - 4 x1 + 2, the body
  // expected below.
  s.AddTerm(liborv::TermKey<Ising>{0, 1}, 2);
  const auto r = c.Solve(s);
  // The engine's bits are turned back with the same rule: 1 stays 1 and 0 becomes -1.
  EXPECT_EQ(r.solutions[0].values, (std::vector<int>{1, -1}));
  EXPECT_EQ(r.solutions[1].values, (std::vector<int>{-1, -1}));
  // 2 s0 s1 with s = 2x - 1.
  EXPECT_EQ(svc.Requests()[1].body, R"({"polynomial":[2,[0,-4],[1,-4],[0,1,8]]})");
  // The same answer for a binary problem keeps its zeros, so the conversion depends on the problem
  // type and not on the answer.
  const auto b = c.Solve(Make<BD>({{{0}, 1.0}}));
  EXPECT_EQ(b.solutions[1].values, (std::vector<int>{0, 0}));
}

TEST(VeltrineSolve, ConstraintFormSendsConstraintsAfterThePolynomial) {
  FakeService svc(Routes(R"({"json": {}})"));
  const VeltrineClient c = ClientFor(svc);
  // The constraints may have another coefficient type than the polynomial. An empty list still
  // writes "constraints":[], whereas the form of Solve without a list leaves the key out.
  std::vector<ConstraintTerm<Binary, int, double>> none;
  c.Solve(BD(), none);
  std::vector<ConstraintTerm<Binary, double, double>> one{{cn::Penalty(Vars<BD>({0}), ""), 1.0}};
  c.Solve(BD(), one);
  const auto log = svc.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].body, R"({"polynomial":[],"constraints":[]})");
  EXPECT_EQ(log[3].body,
            R"({"polynomial":[],"constraints":[{"multiplier":1.0,"penalty":[[0,1.0]],)"
            R"("condition":{"left":[[0,1.0]],"op":"EQ","right":0.0}}]})");
}

TEST(VeltrineSolve, ConstantLeftOutIsAddedToTheEnergies) {
  FakeService svc(Routes(R"({"json": {"spins": [[1], [0]], "energies": [-1.0, "x"]}})"));
  const VeltrineClient c = ClientFor(svc);
  const auto m = MatrixOf<QuboMatrix<double>>(1, {{0, 0, -1.0}});
  // -3.0 is below the sending limit, so the engine doesn't know it and the client adds it: -1.0 -
  // 3.0 = -4.0. An energy that is NaN stays NaN.
  const auto r = c.Solve(m, -3.0);
  EXPECT_EQ(r.solutions[0].energy, -4.0);
  EXPECT_TRUE(std::isnan(r.solutions[1].energy));
  // 2.5 is sent, so the engine's energy is taken as including it already; adding it again would
  // count it twice.
  EXPECT_EQ(c.Solve(m, 2.5).solutions[0].energy, -1.0);
  EXPECT_EQ(c.Solve(MatrixOf<QuboMatrix<int>>(1, {{0, 0, -1}}), -2).solutions[0].energy, -3.0);
  const auto log = svc.Requests();
  EXPECT_EQ(log[1].body, R"({"matrix":[[-1.0]]})");
  EXPECT_EQ(log[3].body, R"({"matrix":[[-1.0]],"constant":2.5})");
  EXPECT_EQ(log[5].body, R"({"matrix":[[-1]]})");
}

TEST(VeltrineSolve, IsingMatrixGoesAsQuboWithItsOffset) {
  FakeService svc(Routes(R"({"json": {"spins": [[1, 0]], "energies": [-3.0]}})"));
  const VeltrineClient c = ClientFor(svc);
  // s0 s1 + s0 with s = 2x - 1 is 4 x0 x1 - 2 x1, offset 0.
  const auto ising = MatrixOf<IsingMatrix<int>>(2, {{0, 1, 1}, {0, 0, 1}});
  // The constant 5 plus offset 0 is sent and the energy is left alone. With -7 in the next call
  // nothing is sent, and the client gives -3.0 - 7 = -10.0.
  const auto r = c.Solve(ising, 5);
  EXPECT_EQ(r.solutions[0].values, (std::vector<int>{1, -1}));
  EXPECT_EQ(r.solutions[0].energy, -3.0);
  EXPECT_EQ(c.Solve(ising, -7).solutions[0].energy, -10.0);
  // s0 alone is 2 x0 - 1: offset -1 and constant 1 cancel, and 0 is sent.
  c.Solve(MatrixOf<IsingMatrix<int>>(1, {{0, 0, 1}}), 1);
  // Real: offset -1 plus 1.5 gives 0.5.
  c.Solve(MatrixOf<IsingMatrix<double>>(1, {{0, 0, 1.0}}), 1.5);
  const auto log = svc.Requests();
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[1].body, R"({"matrix":[[0,4],[-2]],"constant":5})");
  EXPECT_EQ(log[3].body, R"({"matrix":[[0,4],[-2]]})");
  EXPECT_EQ(log[5].body, R"({"matrix":[[2]],"constant":0})");
  EXPECT_EQ(log[7].body, R"({"matrix":[[2.0]],"constant":0.5})");
  // Integer overflow of constant plus offset is refused before anything is sent.
  EXPECT_THROW(c.Solve(MatrixOf<IsingMatrix<int>>(1, {{0, 0, -4}}), std::numeric_limits<int>::max()),
               std::overflow_error);
  // For -4 s0 the offset is 4, and the largest int plus 4 doesn't fit. The log still has eight
  // entries, so not even the health request went out.
  EXPECT_EQ(svc.Requests().size(), 8u);
}

TEST(VeltrineSolve, ConstraintMatrixFormKeepsKeyOrder) {
  FakeService svc(Routes(R"({"json": {"energies": [1.0]}})"));
  VeltrineClient c = ClientFor(svc);
  c.parameters.timeout.set(5);
  std::vector<ConstraintTerm<Binary, int, int>> terms{{cn::Penalty(Vars<BI>({0}), ""), 3}};
  // The integer -4 is left out of the body and added afterwards, 1.0 - 4 = -3.0, so the constant
  // rule works the same with constraints present.
  const auto r = c.Solve(MatrixOf<QuboMatrix<int>>(1, {{0, 0, 2}}), -4, terms);
  EXPECT_EQ(r.solutions[0].energy, -3.0);
  std::vector<ConstraintTerm<Binary, int, double>> mixed;
  c.Solve(QuboMatrix<double>(1), 1.0, mixed);
  const auto log = svc.Requests();
  EXPECT_EQ(log[1].body, R"({"timeout":5,"matrix":[[2]],"constraints":[{"multiplier":3,"penalty":[[0,1]],)"
                         R"("condition":{"left":[[0,1]],"op":"EQ","right":0}}]})");
  // With a constant that is sent, the full key order shows: parameters, matrix, constant,
  // constraints.
  EXPECT_EQ(log[3].body, R"({"timeout":5,"matrix":[[0.0]],"constant":1.0,"constraints":[]})");
}

}  // namespace
