// The solver core: energies of missing solutions, decoding into input
// variables, merging, filtering and sorting, the generic solve road with its
// post-processing order, and the solver union. Two test-only client types
// stand in for real clients.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/client_result.h"
#include "constraint_test_helpers.h"
#include "core/solver.h"
#include "core/solver_variant.h"

namespace {

using namespace constraint_test;
using liborv::client::ClientSolution;

// What the test clients were last handed.
struct SentLog {
  // Either "matrix" or "poly", naming the overload that was called. It stays empty in a freshly
  // reset log, which is how a test can tell that nothing was sent.
  std::string form;
  std::uint64_t size = 0;  // matrix size, or number of terms of a polynomial
  std::size_t terms = 0;   // constraint terms handed beside the objective
  // Filled only for the matrix form, where the constant travels as a separate argument. The
  // polynomial overloads log 0 here, whatever constant term the polynomial itself contains.
  double constant = 0.0;
  std::string poly;  // the polynomial sent, printed
};
// One log shared by all client types and all tests in the process. Each request overwrites it
// whole, so it describes the last request only, and a test that wants to see that no request was
// made must reset it first.
SentLog& Sent() {
  static SentLog log;
  return log;
}

// A client answering every request with its `answer`; `fail` makes the
// request fail instead. FakeClient takes the penalised logical model,
// FakeConstraintClient the objective with the constraint terms beside it.
template <int Tag>
struct FakeClientOf : liborv::client::IClient<FakeClientOf<Tag>> {
  // Copied into each result and not consumed, so the same client gives the same answer to several
  // solves until a test changes it.
  std::vector<ClientSolution<double>> answer;
  // Besides feeding ExecutionTime, this works as a marker in the union tests, where differing
  // values show whether two clients are separate objects.
  double time_ms = 0.0;
  bool fail = false;
  // Read only by the road of FakeClient. The default is the largest 64-bit value, so a test that
  // does not set it never meets the limit.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
};
using FakeClient = FakeClientOf<0>;
using FakeConstraintClient = FakeClientOf<1>;
// Takes the penalised logical model like FakeClient and asks the road to pad
// short answers.
using FakePaddingClient = FakeClientOf<2>;

}  // namespace

namespace liborv::client {
// The library finds a client's timing and result types through these specialisations, so they have
// to stand in its namespace and be declared before a result of a fake client is first used.
template <int Tag>
struct Timing<FakeClientOf<Tag>, std::nullptr_t> : TimingBase<Timing<FakeClientOf<Tag>, std::nullptr_t>> {
  double time_ms = 0.0;
};
// The solutions list is inherited from the base; only the timing is added here, and ExecutionTime
// later reads it.
template <int Tag>
struct ClientResult<FakeClientOf<Tag>, std::nullptr_t> : ClientResultBase<FakeClientOf<Tag>> {
  Timing<FakeClientOf<Tag>> timing;
};
}  // namespace liborv::client

namespace liborv {

namespace {

// Shared end point of all fake requests. The log is written before the failure check, so a request
// that throws still shows up in Sent(). On success the result carries the client's prepared
// solutions and time, whatever problem was sent.
template <int Tag>
client::ClientResult<FakeClientOf<Tag>> Answer(const FakeClientOf<Tag>& c, const std::string& form,
                                               std::uint64_t size, std::size_t terms, double constant,
                                               std::string poly) {
  Sent() = SentLog{form, size, terms, constant, std::move(poly)};
  if (c.fail) throw std::runtime_error("request failed");
  client::ClientResult<FakeClientOf<Tag>> r;
  r.solutions = c.answer;
  r.timing.time_ms = c.time_ms;
  return r;
}

}  // namespace

// The penalised logical model as FakeClient and FakePaddingClient take it.
template <int Tag>
auto SendLogicalModel(const FakeClientOf<Tag>& c) {
  // The overload is picked by the number of arguments: two for a matrix with its constant, one for
  // a polynomial. Both lambdas hold the client by reference, so the returned callable must not
  // outlive it; the roads below use it up within the Solve call, while the solver still holds the
  // client.
  return Overloaded{[&c](const auto& matrix, auto constant) {
                      return Answer(c, "matrix", matrix.size(), 0, static_cast<double>(constant), "");
                    },
                    [&c](const auto& poly) { return Answer(c, "poly", poly.size(), 0, 0.0, poly.ToString()); }};
}

template <>
struct SolverPath<FakeClient> {
  // The number that SolverVariant::ClientIndex reports while it holds this client. The union tests
  // compare against it, and the three fake clients use different values.
  static constexpr int kIndex = 1;
  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<FakeClient>& s, Model& m) {
    // Must come before the logical model is handed over: an oversized problem then throws without
    // touching the log or the solver's stored results.
    CheckProblemSize(m, s.client().limit);
    return SolveLogicalModel(s, m, SendLogicalModel(s.client()));
  }
  static std::int64_t ExecutionTime(const client::ClientResult<FakeClient>& r) {
    return TruncateMilliseconds(r.timing.time_ms);
  }
};

template <>
struct SolverPath<FakeConstraintClient> {
  // Distinct from the 1 of FakeClient, so that the union test can see the switch from one
  // alternative to the other.
  static constexpr int kIndex = 15;
  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<FakeConstraintClient>& s, Model& m) {
    const FakeConstraintClient& c = s.client();
    // Here the constraint terms are an extra last argument, not folded into the objective as
    // penalties. The overloads therefore take three arguments for a matrix and two for a
    // polynomial, and the number of terms is logged beside the size.
    return SolveObjectiveWithConstraints(
        s, m,
        Overloaded{[&](const auto& matrix, auto constant, const auto& terms) {
                     return Answer(c, "matrix", matrix.size(), terms.size(), static_cast<double>(constant), "");
                   },
                   [&](const auto& poly, const auto& terms) {
                     return Answer(c, "poly", poly.size(), terms.size(), 0.0, poly.ToString());
                   }});
  }
  static std::int64_t ExecutionTime(const client::ClientResult<FakeConstraintClient>& r) {
    return TruncateMilliseconds(r.timing.time_ms);
  }
};

template <>
struct SolverPath<FakePaddingClient> {
  static constexpr int kIndex = 14;
  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<FakePaddingClient>& s, Model& m) {
    // Differs from the FakeClient road by the extra argument, which completes short answers to the
    // number of logical variables, and by having no size check.
    return SolveLogicalModel(s, m, SendLogicalModel(s.client()), PadShortValues(m));
  }
  static std::int64_t ExecutionTime(const client::ClientResult<FakePaddingClient>& r) {
    return TruncateMilliseconds(r.timing.time_ms);
  }
};

}  // namespace liborv

namespace {

using liborv::client::LogicalResult;
using liborv::client::LogicalSolution;
using liborv::client::SolverResult;
using liborv::client::SolverSolution;

using BQM = QuadraticModel<Binary, double, double, double>;
using BIQM = QuadraticModel<Binary, int, int, int>;
using SQM = QuadraticModel<Ising, double, double, double>;
using SIQM = QuadraticModel<Ising, int, int, int>;
using ValueMap = SolverSolution<double>::ValueMap;
namespace cn = liborv::constraint;

// As a client energy it stands for "no energy given", which makes the road compute one from the
// values. It is unequal to itself, so expectations on it must go through std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds an entry of a client's answer, with values in the order of the logical variables.
ClientSolution<double> Sol(std::vector<int> values, double energy, std::size_t frequency = 1) {
  return ClientSolution<double>(std::move(values), energy, frequency);
}

// Same shape as Sol but one stage later: the input of decoding and of the logical merge.
LogicalSolution<double> Logical(std::vector<int> values, double energy = 0.0, std::size_t frequency = 1) {
  return LogicalSolution<double>(std::move(values), energy, frequency);
}

// Builds a solution already keyed by input variable. The feasible mark is stored as given and not
// checked against the values, so tests can set it at odds with them.
template <class T>
SolverSolution<T> Decoded(ValueMap values, T energy, std::size_t frequency = 1, bool feasible = true) {
  return SolverSolution<T>(std::move(values), energy, frequency, feasible);
}

// Widens integer energies to double so that results of both kinds compare with one vector type. A
// list holding a NaN never equals another list, so such results have to be checked entry by entry.
template <class R>
std::vector<double> Energies(const R& r) {
  std::vector<double> e;
  for (const auto& s : r.solutions) e.push_back(static_cast<double>(s.energy));
  return e;
}

template <class R>
std::vector<std::size_t> Frequencies(const R& r) {
  std::vector<std::size_t> f;
  for (const auto& s : r.solutions) f.push_back(s.frequency);
  return f;
}

// ---- decoding -----------------------------------------------------------------------------------------

TEST(SolverDecode, ValuesGoBackToInputVariablesAndEnergyIsTheInputObjective) {
  // x3 x7 x10 is reduced to degree two: an ancillary variable follows the
  // three input variables and never shows in the decoded values.
  BQM m(Make<BD>({{{3, 7, 10}, 2.0}, {{3}, -1.0}, {{}, 0.5}}), QuadratizationMethod::DEFAULT);
  // Guards the premise of the test: without an ancillary variable the decoding would have nothing
  // to leave out.
  ASSERT_GT(m.NumLogicalVars(), 3u);
  std::vector<int> logical(m.NumLogicalVars(), 0);
  // Logical variables 0, 1 and 2 are inputs 3, 7 and 10 in ascending order. The ancillary entries
  // stay 0.
  logical[0] = 1, logical[1] = 0, logical[2] = 1;
  const auto s = liborv::client::ToSolverSolution(m, Logical(logical, 99.0, 4));
  EXPECT_EQ(s.values, (ValueMap{{3, 1}, {7, 0}, {10, 1}}));
  // With x7 = 0 the cubic term vanishes, leaving -1 + 0.5 = -0.5; the 99 handed in is dropped.
  EXPECT_DOUBLE_EQ(s.energy, -0.5);  // the cubic term counted as written, not the logical energy
  EXPECT_EQ(s.frequency, 4u);
  EXPECT_TRUE(s.is_feasible);

  logical[1] = 1;
  // All three inputs are now 1, so 2 - 1 + 0.5 = 1.5. The ancillary value is still 0 and so does
  // not match the product it replaces, yet the energy is unaffected because it is computed from
  // the input polynomial.
  EXPECT_DOUBLE_EQ(liborv::client::ToSolverSolution(m, Logical(logical)).energy, 1.5);
}

// With no values there is nothing to evaluate or test: the solution is decoded as feasible, keeps
// its frequency and gets a placeholder energy, NaN for real models and the largest int for integer
// ones, since an int cannot hold NaN.
TEST(SolverDecode, SolutionWithoutValues) {
  BQM real(Make<BD>({{{0}, 1.0}}), QuadratizationMethod::DEFAULT);
  const auto s = liborv::client::ToSolverSolution(real, Logical({}, kNaN, 3));
  EXPECT_TRUE(s.values.empty());
  EXPECT_TRUE(std::isnan(s.energy));
  EXPECT_TRUE(s.is_feasible);
  EXPECT_EQ(s.frequency, 3u);

  // The constraint x0 == 1 is there to show that the feasible mark is also given when a constraint
  // exists but cannot be tested.
  BIQM integer(Make<BI>({{{0}, 1}}), cn::EqualTo(Vars<BI>({0}), 1, ""), QuadratizationMethod::DEFAULT);
  const auto t = liborv::client::ToSolverSolution(integer, Logical({}, kNaN, 2));
  EXPECT_EQ(t.energy, std::numeric_limits<int>::max());
  EXPECT_TRUE(t.is_feasible);
}

TEST(SolverDecode, MatrixModelsUseTheLogicalMatrixAndConstant) {
  QuboMatrix<double> u(3);
  u(0, 0) = 1.0, u(0, 2) = 2.0, u(1, 2) = -4.0;
  // The constraint brings variable 5 in as logical variable 3.
  BQM m(u, 2.5, cn::EqualTo(Vars<BD>({1, 5}), 1.0, ""), QuadratizationMethod::DEFAULT);
  // The fourth value belongs to input 5, not 3: the matrix rows take logical variables 0 to 2 and
  // the constraint's new variable follows. The constraint holds, as x1 + x5 = 1 + 0.
  const auto s = liborv::client::ToSolverSolution(m, Logical({1, 1, 1, 0}));
  EXPECT_EQ(s.values, (ValueMap{{0, 1}, {1, 1}, {2, 1}, {5, 0}}));
  EXPECT_DOUBLE_EQ(s.energy, 2.5 + 1.0 + 2.0 - 4.0);
  EXPECT_TRUE(s.is_feasible);

  // Diagonal entries of an Ising matrix are linear terms. For spins 1 and -1 this gives 1 for the
  // first diagonal entry, 2 * (1 * -1) = -2 for the coupling, -1 * -1 = 1 for the second one, and
  // the constant 3.
  IsingMatrix<int> j(2);
  j(0, 0) = 1, j(0, 1) = 2, j(1, 1) = -1;
  SIQM im(j, 3, QuadratizationMethod::DEFAULT);
  EXPECT_EQ(liborv::client::ToSolverSolution(im, Logical({1, -1})).energy, 1 - 2 + 1 + 3);
}

TEST(SolverDecode, FeasibilityIsTheCallersConstraintsWhateverTheWeight) {
  // The weight 0 below removes the penalty from the energy but not the constraint from the
  // feasibility test: 1 + 1 = 2 breaks it and 1 + 0 = 1 meets it.
  const auto c = cn::EqualTo(Vars<BD>({0, 1}), 1.0, "");
  BQM m(Make<BD>({{{0}, 3.0}}), liborv::ConstraintTerm<Binary, double, double>(c, 0.0), QuadratizationMethod::DEFAULT);
  const auto bad = liborv::client::ToSolverSolution(m, Logical({1, 1}));
  EXPECT_FALSE(bad.is_feasible);
  EXPECT_DOUBLE_EQ(bad.energy, 3.0);  // the objective alone
  EXPECT_TRUE(liborv::client::ToSolverSolution(m, Logical({1, 0})).is_feasible);

  // An integer constraint is tested on the int32 value of its polynomial.
  liborv::solver_model::BinaryRealIntConstraint lone(
      cn::LessEqualWithMethod(Vars<BI>({4, 6}), 1, ""), QuadratizationMethod::DEFAULT);
  std::vector<int> values(lone.NumLogicalVars(), 0);
  // Positions 0 and 1 are inputs 4 and 6. Both set gives 2, above the bound of 1; clearing one
  // gives 1, which is allowed. The model has no objective, so the energy is 0 even for the
  // violation.
  values[0] = values[1] = 1;
  const auto over = liborv::client::ToSolverSolution(lone, Logical(values));
  EXPECT_FALSE(over.is_feasible);
  EXPECT_DOUBLE_EQ(over.energy, 0.0);
  values[1] = 0;
  EXPECT_TRUE(liborv::client::ToSolverSolution(lone, Logical(values)).is_feasible);
}

TEST(SolverDecode, ConstraintsAreTestedOnInputVariables) {
  // Input 2 is logical 0, input 5 logical 1.
  BQM m(liborv::ConstraintTerms<Binary, double, double>{{cn::EqualTo(Make<BD>({{{5}, 2.0}, {{2}, 1.0}}), 2.0, "")}},
        QuadratizationMethod::DEFAULT);
  // Numbering follows the input index and not the order of the terms, where 5 is written first.
  // The checks below depend on this order.
  ASSERT_EQ(m.LogicalMapping(), (std::vector<std::pair<Index, Index>>{{2, 0}, {5, 1}}));
  // The constraint is 2 * x5 + x2 == 2. Values (1, 0) mean x2 = 1 and x5 = 0, giving 1, so it
  // fails; (0, 1) gives 2 and holds. Mixing up the two variables would swap the outcomes.
  EXPECT_FALSE(liborv::client::ToSolverSolution(m, Logical({1, 0})).is_feasible);
  const auto s = liborv::client::ToSolverSolution(m, Logical({0, 1}));
  EXPECT_EQ(s.values, (ValueMap{{2, 0}, {5, 1}}));
  EXPECT_TRUE(s.is_feasible);
}

// The model maps three input variables, 3, 7 and 10, so two values are one too few. The error
// names the number of values received, and only that part of the message is pinned.
TEST(SolverDecode, ShortSolutionIsRefusedNotReadPastItsEnd) {
  BQM m(Make<BD>({{{3, 7}, 1.0}, {{10}, 1.0}}), QuadratizationMethod::DEFAULT);
  try {
    liborv::client::ToSolverSolution(m, Logical({1, 0}));
    FAIL() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("the logical solution has 2 values"), std::string::npos) << e.what();
  }
  // Values for every mapped variable suffice, even without the variables
  // that only quadratization or penalties added.
  BQM cubic(Make<BD>({{{0, 1, 2}, 1.0}}), QuadratizationMethod::DEFAULT);
  // Makes sure that three values really are fewer than the model's logical variables, so the next
  // check does cover a shortened solution.
  ASSERT_GT(cubic.NumLogicalVars(), 3u);
  EXPECT_DOUBLE_EQ(liborv::client::ToSolverSolution(cubic, Logical({1, 1, 1})).energy, 1.0);
}

// One term of 2000000000 fits a 32-bit int, whose maximum is 2147483647; two add up to 4000000000
// and must throw instead of wrapping round.
TEST(SolverDecode, IntegerEnergyOutside32BitsRaisesOverflow) {
  BIQM m(Make<BI>({{{0}, 2000000000}, {{1}, 2000000000}}), QuadratizationMethod::DEFAULT);
  EXPECT_EQ(liborv::client::ToSolverSolution(m, Logical({1, 0})).energy, 2000000000);
  EXPECT_THROW(liborv::client::ToSolverSolution(m, Logical({1, 1})), std::overflow_error);

  QuboMatrix<int> u(1);
  // In a matrix model the constant is part of the checked sum: the entry alone still fits, and
  // adding the constant 1 goes one past the maximum.
  u(0, 0) = std::numeric_limits<int>::max();
  BIQM mm(u, 1, QuadratizationMethod::DEFAULT);
  EXPECT_THROW(liborv::client::ToSolverSolution(mm, Logical({1})), std::overflow_error);
}

// ---- result predicates -------------------------------------------------------------------------------

TEST(SolverResultPredicates, DefaultsKnowOnlyTheStoredMark) {
  // No model has been set, so the three predicates can go only by the is_feasible flag of the
  // solution: all and any repeat it, none is its opposite.
  SolverResult<int> r;
  const auto s = Decoded<int>({{0, 1}}, 0, 1, false);
  EXPECT_FALSE(r.all_fn(s));
  EXPECT_FALSE(r.any_fn(s));
  EXPECT_TRUE(r.none_fn(s));
  EXPECT_TRUE(r.any_fn(Decoded<int>({}, 0)));
}

TEST(SolverResultPredicates, SetModelTestsTheConstraintsAndOutlivesTheModel) {
  SolverResult<double> r;
  {
    BQM m(Make<BD>({{{0}, 1.0}}), QuadratizationMethod::DEFAULT);
    r.SetModel(m);
  }
  // A model without constraints has none that could hold, so any_fn is false and none_fn true,
  // although Decoded marks the solution feasible. SetModel has thus replaced the defaults that
  // read the mark.
  EXPECT_FALSE(r.any_fn(Decoded<double>({{0, 1}}, 0.0)));
  EXPECT_TRUE(r.none_fn(Decoded<double>({{0, 1}}, 0.0)));
  {
    liborv::ConstraintTerms<Binary, double, double> terms{
        {cn::EqualTo(Vars<BD>({0}), 1.0, "")}, {cn::EqualTo(Vars<BD>({1}), 1.0, "")}};
    BQM m(terms, QuadratizationMethod::DEFAULT);
    r.SetModel(m);
  }  // the model is gone; the predicates hold their own copies
  // Breaks x0 == 1 and meets x1 == 1, so the answer has to come from the second constraint.
  const auto second_only = Decoded<double>({{0, 0}, {1, 1}}, 0.0);
  EXPECT_TRUE(r.any_fn(second_only));
  EXPECT_FALSE(r.none_fn(second_only));
  const auto neither = Decoded<double>({{0, 0}, {1, 0}}, 0.0);
  EXPECT_FALSE(r.any_fn(neither));
  EXPECT_TRUE(r.none_fn(neither));
  // A solution without values satisfies both predicates at once, so callers cannot treat any_fn
  // and none_fn as opposites here.
  EXPECT_TRUE(r.any_fn(Decoded<double>({}, kNaN)));
  EXPECT_TRUE(r.none_fn(Decoded<double>({}, kNaN)));
  try {
    // Variable 0 is 0 and fails the first constraint, which forces any_fn on to the second one,
    // where variable 1 is missing. With x0 = 1 the first constraint would already have settled the
    // answer.
    r.any_fn(Decoded<double>({{0, 0}}, 0.0));
    ADD_FAILURE() << "a solution without variable 1 was tested";
  } catch (const std::out_of_range& e) {
    // The whole text is compared, so a change of wording in the lookup error breaks this test.
    EXPECT_STREQ(e.what(), "_Map_base::at");
  }
}

// ---- merging, filtering, sorting -----------------------------------------------------------------------

struct MergeCase {
  // Becomes the suffix of the test name, so it must be unique among the cases and consist of
  // letters, digits and underscores.
  std::string name;
  std::vector<LogicalSolution<double>> in;
  // Expected energies of the surviving solutions, in the order they are kept; frequencies runs
  // parallel to it.
  std::vector<double> energies;
  std::vector<std::size_t> frequencies;
};

class LogicalDeduplicate : public ::testing::TestWithParam<MergeCase> {};

TEST_P(LogicalDeduplicate, KeepsTheFirstAndAddsFrequencies) {
  LogicalResult<double> r;
  r.solutions = GetParam().in;
  r.Deduplicate();
  const auto e = Energies(r);
  // An assertion and not an expectation, because the loop below indexes the expected list with
  // positions of the actual one.
  ASSERT_EQ(e.size(), GetParam().energies.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (std::isnan(GetParam().energies[i])) {
      EXPECT_TRUE(std::isnan(e[i]));
    } else {
      EXPECT_EQ(e[i], GetParam().energies[i]);
    }
  }
  EXPECT_EQ(Frequencies(r), GetParam().frequencies);
}

// The energies are chosen around a tolerance of 1e-10: a gap of 5e-11 merges and one of 2e-10 does
// not. In no_chaining, 1.2e-10 is close to the second solution, but that one has merged into 0.0,
// and only kept solutions are compared. In joins_the_earliest_kept_match, 0.8e-10 is nearer to
// 1.5e-10 than to 0.0 and still joins the first, giving 1 + 4 = 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogicalDeduplicate,
    ::testing::Values(
        MergeCase{"empty", {}, {}, {}},
        MergeCase{"within_tolerance",
                  {Logical({1, 0}, 1.0, 2), Logical({1, 0}, 1.0 + 5e-11, 3), Logical({0, 1}, 1.0, 1)},
                  {1.0, 1.0},
                  {5, 1}},
        MergeCase{"beyond_tolerance", {Logical({1}, 1.0), Logical({1}, 1.0 + 2e-10)}, {1.0, 1.0 + 2e-10}, {1, 1}},
        MergeCase{"no_chaining",
                  {Logical({1}, 0.0), Logical({1}, 0.6e-10), Logical({1}, 1.2e-10)},
                  {0.0, 1.2e-10},
                  {2, 1}},
        MergeCase{"different_values_or_length",
                  {Logical({1, 0}, 1.0), Logical({1, 1}, 1.0), Logical({1}, 1.0), Logical({1, 0, 0}, 1.0)},
                  {1.0, 1.0, 1.0, 1.0},
                  {1, 1, 1, 1}},
        MergeCase{"joins_the_earliest_kept_match",
                  {Logical({1}, 0.0), Logical({1}, 1.5e-10), Logical({1}, 0.8e-10, 4)},
                  {0.0, 1.5e-10},
                  {5, 1}},
        // 2^-33 is a multiple of the width of the cells the merge lists its
        // solutions by; these two energies lie on either side of it.
        MergeCase{"matches_across_a_cell_boundary",
                  {Logical({1}, std::ldexp(1.0, -33) - 2e-11, 2), Logical({1}, std::ldexp(1.0, -33) + 2e-11, 3)},
                  {std::ldexp(1.0, -33) - 2e-11},
                  {5}},
        // -0 and 0 are one energy and lie in one cell.
        MergeCase{"negative_zero_matches_zero",
                  {Logical({1}, 0.0, 2), Logical({1}, -0.0, 3), Logical({0}, -0.0), Logical({0}, 0.0, 4)},
                  {0.0, -0.0},
                  {5, 5}},
        MergeCase{"nan_never_matches", {Logical({1}, kNaN), Logical({1}, kNaN)}, {kNaN, kNaN}, {1, 1}},
        MergeCase{"infinity_never_matches",
                  {Logical({1}, kInf), Logical({1}, kInf), Logical({1}, -kInf)},
                  {kInf, kInf, -kInf},
                  {1, 1, 1}},
        MergeCase{"later_duplicates_of_a_later_one",
                  {Logical({0}, 2.0), Logical({1}, 1.0, 2), Logical({1}, 1.0, 5)},
                  {2.0, 1.0},
                  {1, 7}}),
    [](const auto& info) { return info.param.name; });

TEST(SolverResultDeduplicate, IntegerEnergiesMustBeEqualAndTheSurvivorKeepsItsMark) {
  SolverResult<int> r;
  // The first two entries agree in values and energy and merge to 1 + 2 = 3. The third differs by
  // 1 in energy and the fourth in its variable, so both stay.
  r.solutions = {Decoded<int>({{0, 1}}, 5, 1, false), Decoded<int>({{0, 1}}, 5, 2, true),
                 Decoded<int>({{0, 1}}, 6, 4), Decoded<int>({{1, 1}}, 5, 8)};
  r.Deduplicate();
  ASSERT_EQ(r.solutions.size(), 3u);
  EXPECT_EQ(Frequencies(r), (std::vector<std::size_t>{3, 4, 8}));
  // The merged duplicate was marked feasible, but the mark is neither combined nor taken over.
  EXPECT_FALSE(r.solutions[0].is_feasible);
}

// The first frequency is already the largest size_t, so adding 1 would wrap to 0. The sum throws,
// and both entries must still be there afterwards.
TEST(SolverResultDeduplicate, FrequencyOverflowLeavesTheResultUnchanged) {
  SolverResult<double> r;
  r.solutions = {Decoded<double>({{0, 1}}, 0.0, std::numeric_limits<std::size_t>::max()),
                 Decoded<double>({{0, 1}}, 0.0, 1)};
  EXPECT_THROW(r.Deduplicate(), std::overflow_error);
  EXPECT_EQ(r.solutions.size(), 2u);
}

TEST(SolverResultFilter, KeepsFeasibleSolutionsInOrder) {
  SolverResult<double> r;
  r.solutions = {Decoded<double>({{0, 1}}, 3.0, 1, true), Decoded<double>({{0, 0}}, 1.0, 1, false),
                 Decoded<double>({{1, 1}}, 2.0, 1, true)};
  r.Filter();
  EXPECT_EQ(Energies(r), (std::vector<double>{3.0, 2.0}));
  // Filter asks all_fn and not the stored mark directly: both remaining solutions are marked
  // feasible, yet the replaced predicate removes them.
  r.all_fn = [](const auto&) { return false; };
  r.Filter();
  EXPECT_TRUE(r.solutions.empty());
}

TEST(SolverSort, AscendingWithNaNLast) {
  // A fixed seed keeps the energies the same from run to run on a given standard library.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(-5.0, 5.0);
  for (std::size_t n : {0u, 1u, 3u, 16u, 17u, 200u}) {
    SolverResult<double> r;
    for (std::size_t i = 0; i < n; ++i) {
      // Positions 2, 7, 12 and so on get a NaN. Comparing with plain < would break the ordering
      // rules a standard sort relies on, since a NaN is neither less nor greater than any number.
      const double e = (i % 5 == 2) ? kNaN : dist(gen);
      r.solutions.push_back(Decoded<double>({{0, static_cast<int>(i)}}, e, i + 1));
    }
    r.Sort();
    ASSERT_EQ(r.solutions.size(), n);
    std::size_t nans = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(r.solutions[i].energy)) {
        ++nans;
      } else {
        EXPECT_EQ(nans, 0u) << "a number after a NaN at " << i;
        if (i > 0) {
          EXPECT_LE(r.solutions[i - 1].energy, r.solutions[i].energy);
        }
      }
    }
    // Counts the indices below n that leave remainder 2 when divided by 5: for n = 17 these are 2,
    // 7 and 12, and (17 + 2) / 5 = 3. So no NaN was lost or duplicated.
    EXPECT_EQ(nans, (n + 2) / 5);
  }
  LogicalResult<double> l;
  l.solutions = {Logical({0}, 3.0), Logical({1}, 1.0), Logical({}, kNaN), Logical({2}, 2.0)};
  l.Sort();
  const auto e = Energies(l);
  // Only the first three are compared as a list; the NaN at the end would make the vectors
  // unequal.
  EXPECT_EQ(std::vector<double>(e.begin(), e.begin() + 3), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_TRUE(std::isnan(e[3]));
}

// ---- the solve road --------------------------------------------------------------------------------------

TEST(SolveRoad, LogicalResultIsMergedAndSortedButNeverFiltered) {
  FakeClient client;
  // Logical variables: x0 -> 0, x1 -> 1. The constraint x0 + x1 == 1 only
  // holds for the first two answers.
  client.answer = {Sol({1, 0}, 5.0, 1), Sol({0, 1}, 4.0, 2), Sol({1, 1}, -1.0, 1), Sol({1, 0}, 5.0, 3),
                   Sol({0, 0}, kNaN, 1)};
  Solver<FakeClient> solver(client);
  BQM model(Make<BD>({{{0}, 2.0}, {{1}, 1.0}}), cn::EqualTo(Vars<BD>({0, 1}), 1.0, ""),
            QuadratizationMethod::DEFAULT);
  const auto r = liborv::SolveModel(solver, model);

  EXPECT_EQ(Sent().form, "poly");
  const auto& logical = *solver.logical_result();
  ASSERT_EQ(logical.solutions.size(), 4u);  // the duplicate merged, the infeasible kept
  // (0, 0) had no energy: it gets the penalised logical model's, (0 + 1)^2 = 1.
  EXPECT_EQ(Energies(logical), (std::vector<double>{-1.0, 1.0, 4.0, 5.0}));
  // The frequencies follow the sorted energies. The last is 1 + 3 = 4, from the two equal answers
  // (1, 0).
  EXPECT_EQ(Frequencies(logical), (std::vector<std::size_t>{1, 1, 2, 4}));
  EXPECT_TRUE(std::isnan(solver.client_result()->solutions[4].energy));  // the client's record as it came

  // The solver result: merged, filtered, sorted; energies of the objective.
  ASSERT_EQ(r.solutions.size(), 2u);
  // The objective 2 * x0 + x1 replaces the client's energies 4 and 5 by 1 and 2. The answer (1, 1)
  // had the lowest client energy but breaks the constraint, as (0, 0) does, so neither reaches
  // this result.
  EXPECT_EQ(r.solutions[0].values, (ValueMap{{0, 0}, {1, 1}}));
  EXPECT_DOUBLE_EQ(r.solutions[0].energy, 1.0);
  EXPECT_EQ(r.solutions[0].frequency, 2u);
  EXPECT_DOUBLE_EQ(r.solutions[1].energy, 2.0);
  EXPECT_EQ(r.solutions[1].frequency, 4u);
}

TEST(SolveRoad, FlagsOffKeepTheClientsOrderAndDuplicates) {
  FakeClient client;
  client.answer = {Sol({1, 1}, 3.0), Sol({1, 0}, 1.0), Sol({1, 1}, 3.0)};
  Solver<FakeClient> solver(client);
  // All three steps are on by default, so a test that looks at raw order or duplicates has to
  // switch them off before solving.
  solver.deduplicate = solver.filter_solution = solver.sort_solution = false;
  BQM model(Make<BD>({{{0}, 1.0}, {{1}, 2.0}}), cn::EqualTo(Vars<BD>({0, 1}), 1.0, ""),
            QuadratizationMethod::DEFAULT);
  const auto r = liborv::SolveModel(solver, model);
  EXPECT_EQ(Energies(*solver.logical_result()), (std::vector<double>{3.0, 1.0, 3.0}));
  EXPECT_EQ(Energies(r), (std::vector<double>{3.0, 1.0, 3.0}));
  EXPECT_FALSE(r.solutions[0].is_feasible);

  // Filter alone keeps the feasible one; the solver result merges before it
  // filters, and filters before it sorts.
  solver.filter_solution = true;
  EXPECT_EQ(Energies(liborv::SolveModel(solver, model)), (std::vector<double>{1.0}));
}

TEST(SolveRoad, MissingEnergiesComeFromTheFormSent) {
  FakeClient client;
  // The first entry lacks only its energy, which can be computed from the values. The second lacks
  // both, so its energy must stay NaN.
  client.answer = {Sol({1, 1}, kNaN), Sol({}, kNaN)};
  Solver<FakeClient> solver(client);
  solver.filter_solution = false;

  QuboMatrix<double> u(2);
  // With both variables 1 the single off-diagonal entry gives 3, and the constant 0.5 brings the
  // energy to 3.5.
  u(0, 1) = 3.0;
  const auto r = liborv::SolveInput(solver, u, 0.5);
  EXPECT_EQ(Sent().form, "matrix");
  EXPECT_EQ(Sent().size, 2u);
  EXPECT_DOUBLE_EQ(Sent().constant, 0.5);
  const auto& logical = solver.logical_result()->solutions;
  EXPECT_DOUBLE_EQ(logical[0].energy, 3.5);
  EXPECT_TRUE(std::isnan(logical[1].energy));
  EXPECT_DOUBLE_EQ(r.solutions[0].energy, 3.5);
  EXPECT_TRUE(std::isnan(r.solutions[1].energy));  // NaN last after sorting

  // Ising integer model: the integer energy becomes a real one.
  client.answer = {Sol({1, -1}, kNaN)};
  Solver<FakeClient> ising(client);
  const auto ri = liborv::SolveInput(ising, Make<SI>({{{0, 1}, 4}, {{0}, 1}, {{}, 2}}));
  // For spins 1 and -1: 4 * -1 + 1 + 2 = -1. The logical result holds it as a double, the solver
  // result as an int.
  EXPECT_EQ(ising.logical_result()->solutions[0].energy, -1.0);
  EXPECT_EQ(ri.solutions[0].energy, -1);
}

TEST(SolveRoad, ConstraintClientsGetTheObjectiveAndTheTerms) {
  FakeConstraintClient client;
  client.answer = {Sol({1, 0, 0}, kNaN)};
  Solver<FakeConstraintClient> solver(client);
  QuboMatrix<double> u(2);
  u(0, 0) = -1.0;
  // The constraint brings in variable 2: the logical matrix grows to 3.
  BQM m(u, 1.0, cn::EqualTo(Vars<BD>({1, 2}), 1.0, ""), QuadratizationMethod::DEFAULT);
  // The answer leaves x1 + x2 = 0 and so violates the constraint; with filtering on, the solution
  // checked below would be dropped.
  solver.filter_solution = false;
  const auto r = liborv::SolveModel(solver, m);
  EXPECT_EQ(Sent().form, "matrix");
  EXPECT_EQ(Sent().size, 3u);
  EXPECT_EQ(Sent().terms, 1u);
  // The objective gives -1 for x0 plus the constant 1, so 0. A penalty for the broken constraint
  // would have raised it.
  EXPECT_DOUBLE_EQ(solver.logical_result()->solutions[0].energy, 0.0);  // no penalty in it
  EXPECT_FALSE(r.solutions[0].is_feasible);

  // The client still answers three values for a model of two variables. The first two go to inputs
  // 2 and 5 in ascending order and the surplus one is ignored.
  const auto rc = liborv::SolveInput(solver, cn::EqualTo(Vars<BD>({5, 2}), 1.0, ""));
  EXPECT_EQ(Sent().form, "poly");
  EXPECT_EQ(Sent().size, 0u);  // the empty objective
  EXPECT_EQ(Sent().terms, 1u);
  EXPECT_EQ(rc.solutions[0].values, (ValueMap{{2, 1}, {5, 0}}));
}

TEST(SolveRoad, PadValuesCompletesShortValuesAndEmptyOnesOnlyWhenAsked) {
  struct Case {
    std::vector<int> values;
    std::size_t size;
    int filler;
    // Decides about empty value lists only; a list that is short but not empty is completed either
    // way.
    bool complete_empty;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{1, 0}, 4, 0, false, {1, 0, 0, 0}},  // binary: missing variables read 0
      {{1}, 3, -1, false, {1, -1, -1}},     // Ising: missing variables read -1
      {{}, 3, 0, false, {}},                // a solution without values stays without
      {{1, 1}, 2, 0, false, {1, 1}},        // complete
      {{1, 0, 1}, 2, 0, false, {1, 0, 1}},  // longer values are left to the decoding
      {{}, 3, -1, true, {-1, -1, -1}},      // an answer that names its variables: every one left out
      {{1}, 3, -1, true, {1, -1, -1}},
      {{}, 0, 0, true, {}},                 // a model without variables
      {{1, 0, 1}, 2, 0, true, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int> values = c.values;
    // The functor changes the vector in place and never shortens it, so the longer lists must come
    // back as they went in.
    liborv::PadToLogicalVariables{c.size, c.filler, c.complete_empty}(values);
    EXPECT_EQ(values, c.expected) << c.size << " " << c.filler << " " << c.complete_empty;
  }
  // Checked at compile time. These are the fillers used in the cases above, and the Ising one must
  // be a valid spin, which 0 is not.
  static_assert(liborv::UnsentVariableValue<Binary>() == 0);
  static_assert(liborv::UnsentVariableValue<Ising>() == -1);
}

TEST(SolveRoad, ShortAnswersArePaddedInTheLogicalResultOnly) {
  // The last row of each matrix is empty: a service that is sent only the
  // variables with terms answers two values for three logical variables.
  FakePaddingClient client;
  client.answer = {Sol({1, 0}, kNaN), Sol({}, kNaN, 2)};
  Solver<FakePaddingClient> solver(client);
  // Keeps the answers in the client's order, so that the fixed positions below refer to the same
  // answers in each result.
  solver.filter_solution = solver.sort_solution = false;
  QuboMatrix<double> u(3);
  u(0, 0) = -1.0, u(0, 1) = 2.0;
  const auto r = liborv::SolveInput(solver, u, 0.5);
  EXPECT_EQ(solver.client_result()->solutions[0].values, (std::vector<int>{1, 0}));  // as answered
  const auto& logical = solver.logical_result()->solutions;
  EXPECT_EQ(logical[0].values, (std::vector<int>{1, 0, 0}));
  // -1 from x0 = 1 plus the constant 0.5. The padded variable has no terms and cannot change the
  // energy.
  EXPECT_DOUBLE_EQ(logical[0].energy, -0.5);
  EXPECT_TRUE(logical[1].values.empty());
  EXPECT_EQ(r.solutions[0].values, (ValueMap{{0, 1}, {1, 0}, {2, 0}}));
  EXPECT_TRUE(r.solutions[1].values.empty());

  client.answer = {Sol({-1, 1}, kNaN)};
  Solver<FakePaddingClient> ising(client);
  IsingMatrix<int> j(3);
  j(0, 1) = 3, j(0, 0) = 1;
  const auto ri = liborv::SolveInput(ising, j, 0);
  EXPECT_EQ(ising.logical_result()->solutions[0].values, (std::vector<int>{-1, 1, -1}));
  EXPECT_EQ(ri.solutions[0].values, (ValueMap{{0, -1}, {1, 1}, {2, -1}}));
  // For spins -1 and 1: 3 * -1 for the coupling and 1 * -1 for the diagonal entry, so -4 with
  // constant 0.
  EXPECT_EQ(ri.solutions[0].energy, -4);

  // Without padding the same answer cannot be decoded.
  FakeClient plain;
  // An energy is supplied so that no completion is needed and the error comes from decoding two
  // values for three variables.
  plain.answer = {Sol({1, 0}, 0.0)};
  Solver<FakeClient> unpadded(plain);
  EXPECT_THROW(liborv::SolveInput(unpadded, u, 0.5), std::out_of_range);
}

TEST(SolveRoad, SizeLimitIsCheckedBeforeAnythingIsSent) {
  FakeClient client;
  client.limit = 2;
  client.answer = {Sol({1, 1}, 0.0)};
  Solver<FakeClient> solver(client);
  // The log outlives single tests, so it is cleared here; otherwise an earlier request would hide
  // whether this solve sent something.
  Sent() = SentLog{};
  try {
    liborv::SolveInput(solver, Vars<BD>({0, 1, 2}));
    FAIL() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "The problem size is 3 and exceeds the maximum number of bits of 2");
  }
  EXPECT_EQ(Sent().form, "");
  // Still null and not an empty result, because the refused solve was this solver's first.
  EXPECT_EQ(solver.client_result(), nullptr);
  // The limit is inclusive: two variables pass a limit of 2.
  EXPECT_NO_THROW(liborv::SolveInput(solver, Vars<BD>({0, 1})));
}

TEST(SolveRoad, FailedRequestLeavesTheResultsOfTheLastSolve) {
  FakeClient client;
  client.answer = {Sol({1}, 1.0)};
  Solver<FakeClient> solver(client);
  liborv::SolveInput(solver, Vars<BD>({0}));
  // Held as shared pointers and not as plain addresses: the old records stay alive, so a new
  // record cannot get the same address and make the inequality checks below fail by chance.
  const auto client_result = solver.shared_client_result();
  const auto logical_result = solver.shared_logical_result();
  // Set through the solver, because it is the solver's client that answers the request.
  solver.client().fail = true;
  EXPECT_THROW(liborv::SolveInput(solver, Vars<BD>({0})), std::runtime_error);
  EXPECT_EQ(solver.shared_client_result(), client_result);
  EXPECT_EQ(solver.shared_logical_result(), logical_result);

  // A failure while the logical result is built (an answer too short for the
  // polynomial that completes its energy) leaves the new client result
  // beside the previous logical result.
  solver.client().fail = false;
  // One value without an energy for a model of two variables: the request succeeds, and completing
  // the energy then fails.
  solver.client().answer = {Sol({1}, kNaN)};
  EXPECT_THROW(liborv::SolveInput(solver, Vars<BD>({0, 1})), std::out_of_range);
  EXPECT_NE(solver.shared_client_result(), client_result);
  EXPECT_EQ(solver.shared_logical_result(), logical_result);

  // So does a failure while it is decoded into the input variables (an
  // answer with its energy, too short for the model).
  const auto answered = solver.shared_client_result();
  solver.client().answer = {Sol({1}, 1.0)};
  EXPECT_THROW(liborv::SolveInput(solver, Vars<BD>({0, 1})), std::out_of_range);
  EXPECT_NE(solver.shared_client_result(), answered);
  EXPECT_EQ(solver.shared_client_result()->solutions.size(), 1u);
  EXPECT_EQ(solver.shared_logical_result(), logical_result);
}

TEST(SolveRoad, StoredResultsAreFreshRecordsEachSolve) {
  FakeClient client;
  client.answer = {Sol({1}, 1.0)};
  Solver<FakeClient> solver(client);
  liborv::SolveInput(solver, Vars<BD>({0}));
  // Keeps the first record alive, so the test can see whether the second solve writes into it or
  // stores a new one.
  const auto earlier = solver.shared_logical_result();
  solver.client().answer = {Sol({0}, 0.0), Sol({1}, 1.0)};
  liborv::SolveInput(solver, Vars<BD>({0}));
  EXPECT_EQ(earlier->solutions.size(), 1u);  // a holder of the earlier record keeps it whole
  EXPECT_EQ(solver.logical_result()->solutions.size(), 2u);
}

TEST(SolveRoad, TheResultIsBoundToTheConstraintsOfTheModelSolved) {
  // x0 == 1 and x1 == 1, in a model of the road's own that is gone when the
  // result comes back; the first answer meets only the first constraint.
  FakeClient client;
  client.answer = {Sol({1, 0}, 0.0), Sol({0, 0}, 1.0)};
  Solver<FakeClient> solver(client);
  // Each answer breaks at least one of the two constraints, so filtering would leave nothing to
  // test the predicates on.
  solver.filter_solution = false;
  const liborv::ConstraintTerms<Binary, double, double> terms{{cn::EqualTo(Vars<BD>({0}), 1.0, "")},
                                                              {cn::EqualTo(Vars<BD>({1}), 1.0, "")}};
  const auto r = liborv::SolveInput(solver, terms);
  ASSERT_EQ(r.solutions.size(), 2u);
  const auto& first_only = r.solutions[0];
  const auto& neither = r.solutions[1];
  // Asserted first, because the expectations below make sense only if this position holds the
  // answer (1, 0).
  ASSERT_EQ(first_only.values, (ValueMap{{0, 1}, {1, 0}}));
  EXPECT_FALSE(r.all_fn(first_only));
  EXPECT_TRUE(r.any_fn(first_only));
  EXPECT_FALSE(r.none_fn(first_only));
  EXPECT_FALSE(r.any_fn(neither));
  EXPECT_TRUE(r.none_fn(neither));
}

TEST(SolveRoad, ExecutionTimeTruncatesAndRefusesNonFiniteValues) {
  // The fraction is cut off towards zero, so 12.9 gives 12 and -0.5 gives 0, not -1. A NaN, or a
  // value too large for the 64-bit result such as 1e300, must throw, because converting it
  // directly is undefined in C++.
  EXPECT_EQ(liborv::TruncateMilliseconds(12.9), 12);
  EXPECT_EQ(liborv::TruncateMilliseconds(-0.5), 0);
  EXPECT_THROW(liborv::TruncateMilliseconds(kNaN), std::invalid_argument);
  EXPECT_THROW(liborv::TruncateMilliseconds(1e300), std::overflow_error);
}

// ---- logical models of the inputs ----------------------------------------------------------------------

TEST(MakeLogicalModel, NumberingAndKinds) {
  const auto p = liborv::MakeLogicalModel(Vars<BD>({10, 3, 7}), QuadratizationMethod::DEFAULT);
  EXPECT_EQ(p.LogicalMapping(), (std::vector<std::pair<Index, Index>>{{3, 0}, {7, 1}, {10, 2}}));
  // DEFAULT is resolved when the model is built: the model stores the concrete method.
  EXPECT_EQ(p.quadratizer_.method_, QuadratizationMethod::ISHIKAWA_KZFD);

  QuboMatrix<double> u(4);
  const auto m = liborv::MakeLogicalModel(u, 2.5, QuadratizationMethod::DEFAULT);
  EXPECT_TRUE(m.from_matrix_);
  // All entries are zero, yet each row counts as a variable: the size comes from the matrix and
  // not from its terms.
  EXPECT_EQ(m.NumLogicalVars(), 4u);
  EXPECT_EQ(m.constant_, 2.5);
  // A matrix model has no input polynomial at all, whereas the constraint-only model below has one
  // that is empty. Code that reads input_poly_ has to tell these two apart.
  EXPECT_FALSE(m.input_poly_);

  const auto c = liborv::MakeLogicalModel(cn::EqualTo(Vars<BD>({5, 2}), 1.0, ""), QuadratizationMethod::DEFAULT);
  EXPECT_EQ(c.LogicalMapping(), (std::vector<std::pair<Index, Index>>{{2, 0}, {5, 1}}));
  // A constraint given without a weight gets 1.
  EXPECT_EQ(c.constraint_terms_[0].second, 1.0);
  EXPECT_TRUE(c.input_poly_->empty());

  // A lone integer constraint: a real objective with the integer constraint.
  const liborv::solver_model::BinaryRealIntConstraint lone =
      liborv::MakeLogicalModel(cn::EqualTo(Vars<BI>({1}), 1, ""), QuadratizationMethod::DEFAULT);
  // The declared type on the left is part of the test: the result must convert to the model with a
  // real objective, and the weight is then a double although the constraint is an integer one.
  EXPECT_EQ(lone.constraint_terms_[0].second, 1.0);
  // An integer term keeps its integer weight.
  const liborv::solver_model::BinaryInt term = liborv::MakeLogicalModel(
      liborv::ConstraintTerm<Binary, int, int>(cn::EqualTo(Vars<BI>({1}), 1, ""), 3),
      QuadratizationMethod::DEFAULT);
  EXPECT_EQ(term.constraint_terms_[0].second, 3);
}

// ---- the union ---------------------------------------------------------------------------------------------

using TestVariant = liborv::SolverVariant<FakeClient, FakeConstraintClient>;

TEST(SolverVariantTest, ClientIsACopyAndReplacementResetsTheSolver) {
  FakeClient client;
  client.time_ms = 1.0;
  client.answer = {Sol({1}, 1.0)};
  TestVariant v(client);
  // The value is kIndex of the client's SolverPath, not the position in the variant's type list,
  // where FakeClient comes first.
  EXPECT_EQ(v.ClientIndex(), 1);
  // Changed after the union was built; the union's client must still show 1.0.
  client.time_ms = 2.0;
  FakeClient* held = nullptr;
  v.Visit([&](auto& s) {
    // Visit compiles this generic lambda for both alternatives, and taking the client's address as
    // a FakeClient pointer would not compile for the other one. At run time a different
    // alternative skips the block, hence the check that held was set.
    if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Solver<FakeClient>>) {
      EXPECT_EQ(s.client().time_ms, 1.0);
      held = &s.client();
      // Settings and stored results are moved away from their defaults here, so that the reset
      // after the next assignment can be observed.
      s.chain_strength = 5.0;
      s.deduplicate = false;
      liborv::SolveInput(s, Vars<BD>({0}));
    }
  });
  ASSERT_NE(held, nullptr);

  // The same type: assigned in place, settings and results reset.
  v.AssignClient(client);
  v.Visit([&](auto& s) {
    if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Solver<FakeClient>>) {
      // The same address shows that the client object was assigned to and not replaced, so
      // references to it taken earlier remain valid.
      EXPECT_EQ(&s.client(), held);
      EXPECT_EQ(s.client().time_ms, 2.0);
      EXPECT_EQ(s.chain_strength, 1.0);
      EXPECT_TRUE(s.deduplicate);
      EXPECT_EQ(s.client_result(), nullptr);
      EXPECT_EQ(s.logical_result(), nullptr);
    }
  });

  // Its own client assigned back: still a fresh record.
  v.Visit([&](auto& s) {
    if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Solver<FakeClient>>) {
      s.embedding_time_limit = 7;
      // The argument refers to the very object being assigned to. Its contents must survive while
      // the settings around it return to their defaults, and s must remain usable within the
      // visit.
      v.AssignClient(s.client());
      EXPECT_EQ(s.embedding_time_limit, 1000);
      EXPECT_EQ(s.client().time_ms, 2.0);
    }
  });

  // Another type replaces the alternative; a holder of the old client keeps it.
  std::shared_ptr<FakeClient> old_client;
  v.Visit([&](auto& s) {
    if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Solver<FakeClient>>) old_client = s.shared_client();
  });
  // The held shared pointer keeps the former client alive once the union has switched to the other
  // type, so its time can still be read below.
  v.AssignClient(FakeConstraintClient{});
  EXPECT_EQ(v.ClientIndex(), 15);
  EXPECT_EQ(old_client->time_ms, 2.0);
}

TEST(SolverVariantTest, CopyHasItsOwnClientAndClientResultAndTheSameLogicalResult) {
  FakeClient client;
  client.answer = {Sol({1}, 1.0)};
  TestVariant v(client);
  v.Visit([](auto& s) {
    s.sort_solution = false;
    liborv::SolveInput(s, Vars<BD>({0}));
  });
  TestVariant copy(v);
  copy.Visit([&](auto& c) {
    v.Visit([&](auto& s) {
      // The nested visits compile each pairing of alternatives, and only equal types have results
      // and clients that can be compared. A pairing of different types reached at run time is
      // reported as a failure.
      if constexpr (std::is_same_v<decltype(c), decltype(s)>) {
        EXPECT_NE(&c.client(), &s.client());
        EXPECT_FALSE(c.sort_solution);
        // Equal pointers: the logical result is shared between copy and original, unlike the
        // client and the client result, which are duplicated.
        EXPECT_EQ(c.logical_result(), s.logical_result());
        // Python code can change a client result through a view of it.
        ASSERT_NE(c.client_result(), nullptr);
        EXPECT_NE(c.client_result(), s.client_result());
        EXPECT_EQ(c.client_result()->solutions.size(), s.client_result()->solutions.size());
        // A write through the copy must not show in the original, which still has its initial time
        // of 0.
        c.client().time_ms = 9.0;
        EXPECT_EQ(s.client().time_ms, 0.0);
      } else {
        ADD_FAILURE() << "the copy holds another alternative";
      }
    });
  });
}

TEST(SolverVariantTest, ClientCannotBeReplacedWhileSolving) {
  TestVariant v(FakeClient{});
  EXPECT_FALSE(v.solving());
  // VisitToSolve holds the solving mark while the callback runs. Replacing the client then could
  // destroy the solver the callback is using, so it is refused for another type as well as for the
  // same type, which would be assigned in place.
  v.VisitToSolve([&](auto&) {
    EXPECT_TRUE(v.solving());
    EXPECT_THROW(v.AssignClient(FakeConstraintClient{}), std::runtime_error);
    EXPECT_THROW(v.AssignClient(FakeClient{}), std::runtime_error);
  });
  EXPECT_FALSE(v.solving());
  // The refused assignments left the original alternative in place.
  EXPECT_EQ(v.ClientIndex(), 1);
  // A solve that fails releases the guard too.
  EXPECT_THROW(v.VisitToSolve([](auto&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  // Succeeds only if the exception above cleared the solving mark on its way out; otherwise the
  // union would refuse each later client.
  EXPECT_NO_THROW(v.AssignClient(FakeConstraintClient{}));
}

}  // namespace
