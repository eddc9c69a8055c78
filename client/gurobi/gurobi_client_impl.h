// Template parts of the Gurobi client that take any matrix type (included by
// gurobi_client.h; the matrix forms are instantiated where the matrix types
// are known).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/quadratic_only.h"

namespace liborv::client {

namespace gurobi_detail {

// A count handed to Gurobi as a signed 32-bit number.
inline int ToGurobiCount(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw std::out_of_range("too many entries for one Gurobi call: " + std::to_string(n));
  }
  return static_cast<int>(n);
}

// A coefficient or bound handed to Gurobi: a NaN or an infinity would make
// a model the optimiser cannot mean (and a written model file that says
// "inf"), so it is refused before it is given.
inline double GurobiReal(double v) {
  if (!std::isfinite(v)) {
    throw std::invalid_argument("the model holds a non-finite number (" + std::to_string(v) +
                                "), which Gurobi cannot be given");
  }
  return v;
}

// The polynomial that a constraint term becomes a row of: its logical
// polynomial when it has a condition and one, else its penalty (made first
// when missing), unless that cannot state the condition.
template <class C, class W>
const Poly<Binary, C>& ConstraintRowPoly(ConstraintTerm<Binary, C, W>& term) {
  Constraint<Binary, C>& constraint = term.first;
  if (!constraint.penalty_) constraint.GetPenalty();
  // The row would be the polynomial of its condition, of degree above 2.
  if (!constraint.ConditionStatable()) ThrowPolyNotQuadratic();
  if (constraint.condition_ && constraint.logical_poly_) return *constraint.logical_poly_;
  return *constraint.penalty_;
}

// n raised to cover every variable of every term's row (each row at least 1).
template <class C, class W>
std::uint64_t VariableCountWithTerms(std::uint64_t n, std::vector<ConstraintTerm<Binary, C, W>>& terms) {
  for (auto& term : terms) {
    n = std::max<std::uint64_t>(n, static_cast<std::uint64_t>(ConstraintRowPoly(term).MaxIndex()) + 1);
  }
  return n;
}

}  // namespace gurobi_detail

template <class M, class T>
void GurobiClient::SetObjective(const GurobiModel& model, const M& matrix, T constant) {
  const std::uint64_t n = matrix.size();
  const std::uint64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
  const int count = gurobi_detail::ToGurobiCount(pairs);
  if (n >= 2) {
    std::vector<int> rows, cols;
    std::vector<double> vals;
    rows.reserve(pairs);
    cols.reserve(pairs);
    vals.reserve(pairs);
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        rows.push_back(static_cast<int>(i));
        cols.push_back(static_cast<int>(j));
        vals.push_back(gurobi_detail::GurobiReal(static_cast<double>(matrix(i, j))));
      }
    }
    model.Check(gurobi_api.GRBaddqpterms(model.get(), count, rows.data(), cols.data(), vals.data()));
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    model.Check(gurobi_api.GRBsetdblattrelement(model.get(), "Obj", static_cast<int>(i),
                                                gurobi_detail::GurobiReal(static_cast<double>(matrix(i, i)))));
  }
  model.Check(gurobi_api.GRBsetdblattr(model.get(), "ObjCon", gurobi_detail::GurobiReal(static_cast<double>(constant))));
}

template <class M, class T>
GurobiModel GurobiClient::BuildMatrixModel(const M& matrix, T constant) const {
  GurobiModel model = NewModel(static_cast<std::int64_t>(matrix.size()));
  SetObjective(model, matrix, constant);
  return model;
}

template <class M, class T, class TC, class W>
GurobiModel GurobiClient::BuildMatrixModel(const M& matrix, T constant,
                                           std::vector<ConstraintTerm<Binary, TC, W>>& terms) const {
  const std::uint64_t n = gurobi_detail::VariableCountWithTerms(static_cast<std::uint64_t>(matrix.size()), terms);
  CheckGurobiProblemSize(n);
  GurobiModel model = NewModel(static_cast<std::int64_t>(n));
  SetObjective(model, matrix, constant);
  AddConstraints(model, terms);
  return model;
}

}  // namespace liborv::client
