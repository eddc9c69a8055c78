// The records the solve road shares with the clients: the shape of one
// solution and of a list of solutions, and the client result record that each
// client specialises for itself. The solver holds and reads a client's result
// through these declarations only, so that this layer needs nothing of the
// clients above it.
#pragma once

#include <cstddef>
#include <vector>

namespace liborv::client {

// One solution: the value of each variable, its objective value, and how many
// times it was found.
template <class Values, class Energy>
struct SolutionBase {
  Values values{};
  Energy energy{};
  std::size_t frequency = 0;
};

// All solutions of one result, in the order in which the producer delivered
// them.
template <class S>
struct ResultBase {
  std::vector<S> solutions;
};

// Each client C specialises these two for itself (client/client_result.h
// tells how): Timing<C> is the client's timing record, ClientResult<C> the
// result record its solve returns, with `solutions` first.
template <class C, class = std::nullptr_t>
struct Timing;

template <class C, class = std::nullptr_t>
struct ClientResult;

}  // namespace liborv::client
