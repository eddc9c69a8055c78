// One sampling call of a D-Wave client: the model as the sampler's
// coefficient dictionaries (sample_qubo for binary models, sample_ising for
// Ising ones), the client's parameters as keywords, the sample set decoded
// into a client result with the model's constant added to every energy. A
// request time-out of the Ocean packages is tried again, four attempts in
// all; every other error reaches the caller at once.
//
// Variable i of the model is variable i of the sampler: nothing is embedded
// or renumbered here. Runs under the interpreter lock.
#pragma once

#include <optional>
#include <string>

#include "client/dwave/dwave_client.h"
#include "core/matrix.h"
#include "core/poly.h"

namespace liborv::client::dwave {

#define LIBORV_DWAVE_SAMPLE_DECLARE(Client)                                             \
  ClientResult<Client> Sample(Client& client, const Poly<Binary, double>& model);       \
  ClientResult<Client> Sample(Client& client, const Poly<Binary, int>& model);          \
  ClientResult<Client> Sample(Client& client, const Poly<Ising, double>& model);        \
  ClientResult<Client> Sample(Client& client, const Poly<Ising, int>& model);           \
  ClientResult<Client> Sample(Client& client, const QuboMatrix<double>& m, double k);   \
  ClientResult<Client> Sample(Client& client, const QuboMatrix<int>& m, int k);         \
  ClientResult<Client> Sample(Client& client, const IsingMatrix<double>& m, double k);  \
  ClientResult<Client> Sample(Client& client, const IsingMatrix<int>& m, int k);

LIBORV_DWAVE_SAMPLE_DECLARE(DWaveSamplerClient)
LIBORV_DWAVE_SAMPLE_DECLARE(LeapHybridSamplerClient)
#undef LIBORV_DWAVE_SAMPLE_DECLARE

}  // namespace liborv::client::dwave
