// The Gurobi client with quadratic models, against the stand-in library:
// tuning each model kind, and the solver's road through the client (size
// check, what Gurobi receives, energies the client left out, the results a
// failed solve leaves behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/gurobi/gurobi_client.h"
#include "client/gurobi/gurobi_solver.h"
#include "core/matrix.h"
#include "core/quadratic_model.h"
#include "core/solver.h"
#include "fake_gurobi_fixture.h"

namespace {

using liborv::Binary;
using liborv::Condition;
using liborv::ConditionKind;
using liborv::ConstraintTerm;
using liborv::Ising;
using liborv::IsingMatrix;
using liborv::Poly;
using liborv::QuadraticModel;
using liborv::QuboMatrix;
using liborv::Solver;
using liborv::client::GurobiClient;
using liborv::client::GurobiError;
using gurobi_test::Make;

using BPoly = Poly<Binary, double>;
using BIPoly = Poly<Binary, int>;
using SPoly = Poly<Ising, double>;
using SIPoly = Poly<Ising, int>;
using BinaryModel = QuadraticModel<Binary, double, double, double>;
using BinaryIntModel = QuadraticModel<Binary, int, int, int>;
using IsingModel = QuadraticModel<Ising, double, double, double>;
using IsingIntModel = QuadraticModel<Ising, int, int, int>;

template <class Kind, class C>
liborv::Constraint<Kind, C> Conditioned(const Poly<Kind, C>& f, std::int32_t kind, C value) {
  return liborv::constraint::Penalty(f, Condition<C>(kind, value), "");
}

// x0 + x1 + x2 <= 2, a constraint whose penalty needs slack variables.
template <class C>
liborv::Constraint<Binary, C> AtMostTwoOfThree() {
  return liborv::constraint::LessEqualWithMethod(
      Make<Poly<Binary, C>>({{{0}, C(1)}, {{1}, C(1)}, {{2}, C(1)}}), 2, "",
      liborv::IntegerEncodingMethod::Unary);
}

// The term list of one term.
template <class Kind, class C, class W>
std::vector<ConstraintTerm<Kind, C, W>> Terms(liborv::Constraint<Kind, C> constraint, W weight) {
  return {ConstraintTerm<Kind, C, W>(std::move(constraint), weight)};
}

class GurobiModels : public gurobi_test::FakeGurobiLibrary {};

// ---- tune of a quadratic model ---------------------------------------------------------------

TEST_F(GurobiModels, BinaryModelTunesItsObjectiveWithHardConstraints) {
  GurobiClient client;
  BinaryModel model(Make<BPoly>({{{0}, -1.0}, {{1}, -2.0}, {{}, 3.0}}),
                    Terms(AtMostTwoOfThree<double>(), 50.0));
  ASSERT_GT(model.NumLogicalVars(), 3u);  // slack variables beyond the three inputs
  const auto path = client.Tune(model);
  ASSERT_TRUE(path);
  std::remove(path->c_str());
  // The objective alone (no penalty, no weight), the condition on the
  // constraint's own polynomial, and no slack variable in the Gurobi model.
  EXPECT_EQ(LogOf({"GRBaddvars", "GRBsetdblattr", "GRBaddqpterms", "row ", "GRBaddqconstr", "GRBtunemodel start"}),
            (std::vector<std::string>{"GRBaddvars 3 0 B", "GRBsetdblattrelement Obj 0 -1",
                                      "GRBsetdblattrelement Obj 1 -2", "GRBsetdblattr ObjCon 3",
                                      "row < 2.0000000001 0:1 1:1 2:1", "GRBtunemodel start"}));
  EXPECT_TRUE(model.logical_poly_);
  EXPECT_EQ(Count("GRBnewmodel"), Count("GRBfreemodel"));
}

TEST_F(GurobiModels, BinaryMatrixModelTunesItsLogicalMatrixWithoutTheConstant) {
  GurobiClient client;
  QuboMatrix<int> m(2);
  m(0, 0) = -1;
  m(0, 1) = 2;
  // Input variable 3 lies beyond the matrix: the logical matrix grows to it.
  BinaryIntModel model(m, 5, Terms(Conditioned(Make<BIPoly>({{{0}, 1}, {{3}, 1}}), ConditionKind::eq, 1), 7));
  ASSERT_EQ(model.NumLogicalVars(), 3u);
  setenv("FAKEGRB_TUNE_RESULTS", "0", 1);
  EXPECT_FALSE(client.Tune(model));
  EXPECT_EQ(LogOf({"GRBaddvars", "GRBsetdblattr ObjCon", "GRBaddqpterms", "row "}),
            (std::vector<std::string>{"GRBaddvars 3 0 B", "GRBaddqpterms 3 0,1:2 0,2:0 1,2:0",
                                      "GRBsetdblattr ObjCon 0", "row = 1 0:1 2:1"}));
  EXPECT_EQ(model.matrix_->size(), 3u);
  EXPECT_EQ(Count("GRBwrite"), 0);
}

TEST_F(GurobiModels, IsingModelsTuneTheirPenalisedObjectiveWithoutConstraints) {
  GurobiClient client;
  // s0 with the penalty 3 (s0 + s1)^2 = 6 + 6 s0 s1; as binary variables
  // (s = 2x - 1): 24 x0 x1 - 10 x0 - 12 x1 + 11.
  IsingModel poly_model(Make<SPoly>({{{0}, 1.0}}),
                        Terms(liborv::constraint::EqualTo(Make<SPoly>({{{0}, 1.0}, {{1}, 1.0}}), 0.0, ""), 3.0));
  auto path = client.Tune(poly_model);
  ASSERT_TRUE(path);
  std::remove(path->c_str());
  EXPECT_EQ(Count("GRBaddconstrs"), 0);
  EXPECT_EQ(Count("GRBaddqconstr"), 0);
  const auto objective = LogOf({"GRBsetdblattr", "GRBaddqpterms"});
  EXPECT_EQ(objective.size(), 4u);
  for (const char* line : {"GRBsetdblattrelement Obj 0 -10", "GRBsetdblattrelement Obj 1 -12",
                           "GRBsetdblattr ObjCon 11", "GRBaddqpterms 1 0,1:24"}) {
    EXPECT_NE(std::find(objective.begin(), objective.end(), line), objective.end()) << line;
  }
  SetUp();
  // The matrix form: the same penalty in the matrix, the constants dropped.
  IsingMatrix<int> j(2);
  j(0, 0) = 1;
  IsingIntModel matrix_model(j, 9, Terms(liborv::constraint::EqualTo(Make<SIPoly>({{{0}, 1}, {{1}, 1}}), 0, ""), 3));
  path = client.Tune(matrix_model);
  ASSERT_TRUE(path);
  std::remove(path->c_str());
  EXPECT_EQ(LogOf({"GRBsetdblattr", "GRBaddqpterms", "GRBaddconstrs", "GRBaddqconstr"}),
            (std::vector<std::string>{"GRBaddqpterms 1 0,1:24", "GRBsetdblattrelement Obj 0 -10",
                                      "GRBsetdblattrelement Obj 1 -12", "GRBsetdblattr ObjCon 0"}));
}

// ---- the solver's road ------------------------------------------------------------------------------

TEST_F(GurobiModels, ProblemSizeIsCheckedBeforeAnythingReachesGurobi) {
  Solver<GurobiClient> solver{GurobiClient()};
  BinaryModel model(Make<BPoly>({{{0}, -1.0}}));
  model.quadratizer_.next_index_ = 2147483648u;
  try {
    liborv::SolveModel(solver, model);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "The problem size is 2147483648 and exceeds the maximum number of bits of 2147483647");
  }
  EXPECT_EQ(Count("GRBnewmodel"), 0);
  EXPECT_EQ(solver.client_result(), nullptr);
  EXPECT_EQ(solver.logical_result(), nullptr);
  // The largest count passes; Gurobi gets the variables that the objective uses.
  model.quadratizer_.next_index_ = 2147483647u;
  const auto result = liborv::SolveModel(solver, model);
  ASSERT_EQ(result.solutions.size(), 1u);
  EXPECT_EQ(result.solutions[0].values.at(0), 1);
  EXPECT_EQ(LogOf({"GRBaddvars"}), std::vector<std::string>{"GRBaddvars 1 0 B"});
}

TEST_F(GurobiModels, SlackVariablesStayOutOfGurobiAndDecodingIsUnaffected) {
  Solver<GurobiClient> solver{GurobiClient()};
  auto model = liborv::MakeLogicalModel(Terms(AtMostTwoOfThree<int>(), 1), liborv::QuadratizationMethod::DEFAULT);
  ASSERT_GT(model.NumLogicalVars(), 3u);
  const auto result = liborv::SolveModel(solver, model);
  ASSERT_EQ(solver.logical_result()->solutions.size(), 1u);
  EXPECT_EQ(solver.logical_result()->solutions[0].values.size(), 3u);
  ASSERT_EQ(result.solutions.size(), 1u);
  EXPECT_EQ(result.solutions[0].values.size(), 3u);
  EXPECT_TRUE(result.solutions[0].is_feasible);
}

// FAKEGRB_OBJVAL=nan: Gurobi reports no objective value, and the logical
// result takes the energy of the form that Gurobi was handed.
TEST_F(GurobiModels, MissingEnergiesComeFromTheFormHandedToGurobi) {
  setenv("FAKEGRB_OBJVAL", "nan", 1);
  Solver<GurobiClient> solver{GurobiClient()};
  const auto logical_energy = [&solver] { return solver.logical_result()->solutions.at(0).energy; };

  // Binary, polynomial: the objective without the penalty of x0 + x1 == 1.
  BinaryModel binary(Make<BPoly>({{{0}, 2.0}, {{1}, 3.0}, {{}, 0.5}}),
                     Terms(liborv::constraint::EqualTo(Make<BPoly>({{{0}, 1.0}, {{1}, 1.0}}), 1.0, ""), 10.0));
  auto r = liborv::SolveModel(solver, binary);
  EXPECT_TRUE(std::isnan(solver.client_result()->solutions.at(0).energy));
  EXPECT_DOUBLE_EQ(logical_energy(), 2.5);
  EXPECT_DOUBLE_EQ(r.solutions.at(0).energy, 2.5);

  // Binary, matrix: the matrix and its constant, in integers.
  QuboMatrix<int> m(2);
  m(0, 0) = 4;
  m(1, 1) = -3;
  m(0, 1) = 1;
  auto ri = liborv::SolveInput(solver, m, 7);
  EXPECT_DOUBLE_EQ(logical_energy(), 4.0);
  EXPECT_EQ(ri.solutions.at(0).energy, 4);

  // Ising, polynomial: the objective with the weighted penalty 2 (s0 + s1)^2.
  IsingModel ising(Make<SPoly>({{{0}, 1.0}, {{1}, 1.0}}),
                   Terms(liborv::constraint::EqualTo(Make<SPoly>({{{0}, 1.0}, {{1}, 1.0}}), 0.0, ""), 2.0));
  r = liborv::SolveModel(solver, ising);
  const auto& spins = solver.logical_result()->solutions.at(0).values;
  const double s0 = spins.at(0), s1 = spins.at(1);
  EXPECT_DOUBLE_EQ(logical_energy(), s0 + s1 + 2.0 * (s0 + s1) * (s0 + s1));
  EXPECT_DOUBLE_EQ(r.solutions.at(0).energy, s0 + s1);

  // Ising, matrix: the matrix and the constant.
  IsingMatrix<double> j(2);
  j(0, 1) = -1.0;
  j(1, 1) = 0.5;
  liborv::SolveInput(solver, j, 2.0);
  const auto& js = solver.logical_result()->solutions.at(0).values;
  EXPECT_DOUBLE_EQ(logical_energy(), -1.0 * js.at(0) * js.at(1) + 0.5 * js.at(1) + 2.0);
}

TEST_F(GurobiModels, FailedSolvesLeaveTheLastResults) {
  Solver<GurobiClient> solver{GurobiClient()};
  liborv::SolveInput(solver, Make<BPoly>({{{0}, -1.0}}));
  const auto* client_result = solver.client_result();
  const auto* logical_result = solver.logical_result();
  ASSERT_NE(client_result, nullptr);
  setenv("FAKEGRB_FAIL", "GRBoptimize=10003", 1);
  EXPECT_THROW(liborv::SolveInput(solver, Make<BPoly>({{{0}, 1.0}})), GurobiError);
  unsetenv("FAKEGRB_FAIL");
  setenv("FAKEGRB_X", "2", 1);
  EXPECT_THROW(liborv::SolveInput(solver, Make<BPoly>({{{0}, 1.0}})), std::runtime_error);
  EXPECT_EQ(solver.client_result(), client_result);
  EXPECT_EQ(solver.logical_result(), logical_result);
  EXPECT_EQ(solver.logical_result()->solutions.at(0).values, std::vector<int>{1});
  EXPECT_EQ(Count("GRBnewmodel"), Count("GRBfreemodel"));
}

}  // namespace
