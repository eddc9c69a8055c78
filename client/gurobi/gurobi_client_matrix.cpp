// The matrix forms of the Gurobi client's solve and tune.
#include "client/gurobi/gurobi_client.h"
#include "core/checked.h"
#include "core/matrix.h"

namespace liborv::client {

// The header only declares these templates, so their bodies are instantiated at the end of this
// file for the types that callers elsewhere use.
template <class T>
ClientResult<GurobiClient> GurobiClient::SolveImpl(const QuboMatrix<T>& matrix, T constant) const {
  GurobiModel model = BuildMatrixModel(matrix, constant);
  return OptimizeModel(model, false);
}

template <class T>
ClientResult<GurobiClient> GurobiClient::SolveImpl(const IsingMatrix<T>& matrix, T constant) const {
  // Substituting s = 2x - 1 leaves a constant behind, which must join the caller's so that
  // Gurobi's objective equals the Ising one. A single term 3s with constant 5 is 6x - 3 + 5:
  // Gurobi gets 6x and the objective constant 2.
  auto [qubo, offset] = matrix.ToQuboMatrix(true);
  T total;
  if constexpr (std::is_same_v<T, int>) {
    // Signed int overflow is undefined behaviour, so the int sum goes through CheckedAdd; the
    // double sum needs no such step.
    total = CheckedAdd(constant, offset);
  } else {
    total = constant + offset;
  }
  GurobiModel model = BuildMatrixModel(qubo, total);
  // true has the binary values turned back into spins; the QUBO forms pass false.
  return OptimizeModel(model, true);
}

template <class T, class TC, class W>
ClientResult<GurobiClient> GurobiClient::SolveImpl(const QuboMatrix<T>& matrix, T constant,
                                                   std::vector<ConstraintTerm<Binary, TC, W>>& terms) const {
  // The terms can widen the model: a 3x3 matrix with a row naming index 5 gives 6 variables. They
  // are taken non-const because a missing penalty is made and kept in the constraint on the way.
  GurobiModel model = BuildMatrixModel(matrix, constant, terms);
  return OptimizeModel(model, false);
}

template <class T>
std::optional<std::string> GurobiClient::Tune(const QuboMatrix<T>& matrix, T) const {
  GurobiModel model = BuildMatrixModel(matrix, T(0));
  return TuneModel(model);
}

template <class T>
std::optional<std::string> GurobiClient::Tune(const IsingMatrix<T>& matrix, T) const {
  // The temporary matrix lives until the end of this statement, which is long enough because the
  // coefficients reach Gurobi before BuildMatrixModel returns.
  GurobiModel model = BuildMatrixModel(matrix.ToQuboMatrix(true).first, T(0));
  return TuneModel(model);
}

template <class T, class TC, class W>
std::optional<std::string> GurobiClient::Tune(const QuboMatrix<T>& matrix, T,
                                              std::vector<ConstraintTerm<Binary, TC, W>>& terms) const {
  GurobiModel model = BuildMatrixModel(matrix, T(0), terms);
  return TuneModel(model);
}

// A coefficient type that is not listed here compiles at the call but fails to link.
#define CORVANE_GUROBI_MATRIX_FORMS(T)                                                              \
  template ClientResult<GurobiClient> GurobiClient::SolveImpl(const QuboMatrix<T>&, T) const;    \
  template ClientResult<GurobiClient> GurobiClient::SolveImpl(const IsingMatrix<T>&, T) const;   \
  template std::optional<std::string> GurobiClient::Tune(const QuboMatrix<T>&, T) const;         \
  template std::optional<std::string> GurobiClient::Tune(const IsingMatrix<T>&, T) const;
CORVANE_GUROBI_MATRIX_FORMS(double)
CORVANE_GUROBI_MATRIX_FORMS(int)
#undef CORVANE_GUROBI_MATRIX_FORMS

// Matrix coefficient type, constraint coefficient type, weight type: the
// binary matrix models of the solver path.
#define CORVANE_GUROBI_MATRIX_TERM_FORMS(T, TC, W)                                                              \
  template ClientResult<GurobiClient> GurobiClient::SolveImpl(const QuboMatrix<T>&, T,                        \
                                                              std::vector<ConstraintTerm<Binary, TC, W>>&) const; \
  template std::optional<std::string> GurobiClient::Tune(const QuboMatrix<T>&, T,                             \
                                                         std::vector<ConstraintTerm<Binary, TC, W>>&) const;
CORVANE_GUROBI_MATRIX_TERM_FORMS(double, double, double)
CORVANE_GUROBI_MATRIX_TERM_FORMS(int, int, int)
CORVANE_GUROBI_MATRIX_TERM_FORMS(double, int, double)
#undef CORVANE_GUROBI_MATRIX_TERM_FORMS

}  // namespace liborv::client
