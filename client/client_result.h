// The records every client shares: its marker base, solutions, results and
// timings. All are plain value types, copied and moved member by member. The
// shapes the solve road reads (SolutionBase, ResultBase, the declarations of
// Timing and ClientResult) live in core/result_records.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result_records.h"

namespace liborv::client {

// Empty marker base; every client class C derives from IClient<C>.
template <class C>
struct IClient {};

template <class Energy>
struct ClientSolution;

// The solution record of every client: one 32-bit value per variable in the
// client's variable order (0/1 or -1/+1). A service that reports no energy
// leaves a quiet NaN, which the solver core recomputes.
template <>
struct ClientSolution<double> : SolutionBase<std::vector<int>, double> {
  ClientSolution() { energy = std::numeric_limits<double>::quiet_NaN(); }

  ClientSolution(std::vector<int> values_in, double energy_in) : ClientSolution(std::move(values_in), energy_in, 1u) {}

  // Frequencies come from services as any integer type; a negative count is
  // refused rather than wrapped into a huge unsigned one.
  template <class Count, std::enable_if_t<std::is_integral_v<Count> && !std::is_same_v<Count, bool>, int> = 0>
  ClientSolution(std::vector<int> values_in, double energy_in, Count frequency_in) {
    if constexpr (std::is_signed_v<Count>) {
      if (frequency_in < 0) throw std::invalid_argument("solution frequency must be >= 0");
    }
    values = std::move(values_in);
    energy = energy_in;
    frequency = static_cast<std::size_t>(frequency_in);
  }
};

template <class C>
struct ClientResultBase : ResultBase<ClientSolution<double>> {};

// Refuses a value that an answer gives a variable and that no variable of
// the problem takes (0 or 1 binary, -1 or 1 Ising), with
// std::invalid_argument naming `who` answered it: decoded, it would be an
// assignment of no variable.
inline void CheckVariableValue(int v, bool binary, const char* who) {
  if (v == 1 || v == (binary ? 0 : -1)) return;
  throw std::invalid_argument(std::string(who) + " answered a value that is not " + (binary ? "0 or 1: " : "-1 or 1: ") +
                              std::to_string(v));
}

// The answer to an Ising problem that went to the service as its binary
// image (s = 2x - 1): every value 0 of every solution becomes the spin -1.
template <class Result>
void BinaryValuesToSpins(Result& result) {
  for (auto& solution : result.solutions) {
    for (int& v : solution.values) {
      if (v == 0) v = -1;
    }
  }
}

// Empty base of the timing records, parameterised on the record itself.
template <class T>
struct TimingBase {};

// Each client specialises Timing and ClientResult (core/result_records.h)
// for itself: Timing<C, std::nullptr_t> derives from
// TimingBase<Timing<C, std::nullptr_t>>, and ClientResult<C, std::nullptr_t>
// from ClientResultBase<C>, with `timing` as its first own member followed by
// the client's extras.

}  // namespace liborv::client
