// Tuning of the quadratic models: each kind hands its logical form to the
// tune of that form.
#include <utility>

#include "client/gurobi/gurobi_client.h"
#include "core/matrix.h"
#include "core/quadratic_model.h"

namespace liborv::client {

template <class Kind, class C>
std::optional<std::string> GurobiClient::Tune(QuadraticModel<Kind, C, C, C>& model) const {
  if constexpr (Kind::kIsBinary) {
    // The constraints become Gurobi constraints, so the objective carries no
    // penalty.
    if (model.from_matrix_) {
      auto [matrix, constant] = model.GetLogicalMatrix();
      return Tune(std::as_const(matrix), C(0), model.constraint_terms_);
    }
    model.EnsureLogicalPoly();
    return Tune(*model.logical_poly_, model.constraint_terms_);
  } else {
    // Ising models reach Gurobi as their binary image, which has no room for
    // the constraints themselves: they act through their penalties.
    if (model.from_matrix_) return Tune(model.GetLogicalModelMatrix().first, C(0));
    return Tune(model.GetLogicalModelPoly());
  }
}

template std::optional<std::string> GurobiClient::Tune(QuadraticModel<Binary, double, double, double>&) const;
template std::optional<std::string> GurobiClient::Tune(QuadraticModel<Binary, int, int, int>&) const;
template std::optional<std::string> GurobiClient::Tune(QuadraticModel<Ising, double, double, double>&) const;
template std::optional<std::string> GurobiClient::Tune(QuadraticModel<Ising, int, int, int>&) const;

}  // namespace liborv::client
