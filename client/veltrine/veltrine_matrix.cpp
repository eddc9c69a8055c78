// The matrix bodies of the Veltrine client and its matrix solves.
#include <cstddef>
#include <type_traits>

#include "client/term_texts.h"
#include "client/veltrine/veltrine_client.h"
#include "core/checked.h"
#include "core/matrix.h"

namespace liborv::client {

namespace json = utility::json;

namespace {

// The engine is sent a real constant only from 1e-10 on and an integer one
// only from 0 on; what it is not sent is added to its energies afterwards.
template <class T>
bool ConstantIsSent(T constant) {
  if constexpr (std::is_same_v<T, double>) {
    // Both 1e-10 and 2.5 pass, while 5e-11, 0.0 and -3.0 are held back. NaN fails the comparison
    // as well, so it has to be caught before this test.
    return constant >= 1e-10;
  } else {
    return constant >= 0;
  }
}

}  // namespace

// RowData(row) starts at the diagonal, so the entry for row 2, column 5 is element 3 of that row.
// A caller that ignores a false return loses the constant from its energies.
template <class T>
bool VeltrineClient::AddMatrixToJson(json::Object& object, const QuboMatrix<T>& matrix, T constant) const {
  // Each row from its diagonal on; the rows are written by parallel tasks that
  // only read the matrix.
  json::AddMatrixEntry(object, static_cast<std::size_t>(matrix.size()),
                       [&matrix](std::size_t row, std::size_t column) { return matrix.RowData(row)[column - row]; });
  // Runs before the rule because NaN or negative infinity would merely count as not sent, and
  // would then be added to every returned energy.
  if constexpr (std::is_same_v<T, double>) json::CheckFinite(constant);
  if (!ConstantIsSent(constant)) return false;
  object.Append("constant", constant);
  return true;
}

VeltrineClientResult VeltrineClient::Solve(const QuboMatrix<double>& matrix, double constant) const {
  json::Object body = ParametersToJsonObject();
  const bool sent = AddMatrixToJson(body, matrix, constant);
  VeltrineClientResult result = Exchange(body);
  // With a constant of -3.0 nothing is sent, and an engine energy of 5.0 is returned as 2.0.
  // Adding a constant that was sent would count it twice.
  if (!sent) AddToEnergies(result, constant);
  return result;
}

VeltrineClientResult VeltrineClient::Solve(const QuboMatrix<int>& matrix, int constant) const {
  json::Object body = ParametersToJsonObject();
  const bool sent = AddMatrixToJson(body, matrix, constant);
  VeltrineClientResult result = Exchange(body);
  // An int converts to double exactly, so the shift itself loses nothing.
  if (!sent) AddToEnergies(result, static_cast<double>(constant));
  return result;
}

VeltrineClientResult VeltrineClient::Solve(const IsingMatrix<double>& matrix, double constant) const {
  // Refuses a bad constant before the conversion work. The sum with the offset is checked again in
  // AddMatrixToJson, since two finite numbers can add up to infinity.
  json::CheckFinite(constant);
  const auto [qubo, offset] = matrix.ToQuboMatrix(true);
  VeltrineClientResult result = Solve(qubo, constant + offset);
  // Only the variable values still need converting: the offset went in with the constant, so the
  // energies are already those of the Ising problem.
  BinaryValuesToSpins(result);
  return result;
}

VeltrineClientResult VeltrineClient::Solve(const IsingMatrix<int>& matrix, int constant) const {
  const auto [qubo, offset] = matrix.ToQuboMatrix(true);
  // Signed overflow is undefined in C++, so the two ints are not added with a plain plus.
  VeltrineClientResult result = Solve(qubo, CheckedAdd(constant, offset));
  BinaryValuesToSpins(result);
  return result;
}

template <class T, class U>
VeltrineClientResult VeltrineClient::Solve(const QuboMatrix<U>& matrix, U constant,
                                           std::vector<ConstraintTerm<Binary, T, U>>& terms) const {
  json::Object body = ParametersToJsonObject();
  const bool sent = AddMatrixToJson(body, matrix, constant);
  AddConstraintsToJson(body, terms);
  VeltrineClientResult result = Exchange(body);
  if (!sent) AddToEnergies(result, static_cast<double>(constant));
  return result;
}

// The template bodies are visible only in this source, so other sources link against these
// instances. A new pair of types needs its own line here.
template bool VeltrineClient::AddMatrixToJson(json::Object&, const QuboMatrix<double>&, double) const;
template bool VeltrineClient::AddMatrixToJson(json::Object&, const QuboMatrix<int>&, int) const;
template VeltrineClientResult VeltrineClient::Solve(const QuboMatrix<double>&, double,
                                                    std::vector<ConstraintTerm<Binary, double, double>>&) const;
template VeltrineClientResult VeltrineClient::Solve(const QuboMatrix<int>&, int,
                                                    std::vector<ConstraintTerm<Binary, int, int>>&) const;
template VeltrineClientResult VeltrineClient::Solve(const QuboMatrix<double>&, double,
                                                    std::vector<ConstraintTerm<Binary, int, double>>&) const;

}  // namespace liborv::client
