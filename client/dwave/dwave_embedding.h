// The clique embedding of a D-Wave sampler client's solver: from the stored
// tables when the solver has a row there, else through the Ocean packages
// (the solver's qubit graph, minorminer's busclique search).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/dwave/dwave_client.h"
#include "embedding/graph.h"

namespace liborv::client::dwave {

// The client's solver's qubit count, asked of the cloud client.
std::uint64_t GetNumQubits(const DWaveSamplerClient& client);

// A clique embedding of n variables found through the Ocean packages on the
// client's solver's graph. An answer that is not one (keys other than 0 ..
// n - 1, an empty chain, a qubit outside the solver or in two chains, two
// chains without a coupler) raises std::runtime_error "Complete embedding
// not found.".
minor_embedding::Embedding FindCliqueEmbedding(const DWaveSamplerClient& client, std::uint64_t n);

// The chains the solver's road sets on its own client copy before sampling:
// set when the sampler takes a `chains` parameter (its `parameters` list it;
// a sampler without `parameters` takes them unless it is one of the
// Advantage solvers that refuse them), else removed, so that chains of an
// earlier solve are never sent.
void SetChainsParameter(DWaveSamplerClient& client, const std::vector<std::vector<std::uint32_t>>& chains);

}  // namespace liborv::client::dwave

namespace liborv::minor_embedding {

// The clique embedding of n variables on the client's solver (its `solver`
// setting, with the default-solver look-up): the stored one when the solver
// has stored cliques ("The polynomial size is too big to embed." beyond the
// largest), else dwave::FindCliqueEmbedding. A client without a solver name
// raises std::invalid_argument "Solver name is not specified in the client".
Embedding FindCliqueEmbedding(const client::DWaveSamplerClient& client, std::uint64_t n);

}  // namespace liborv::minor_embedding
