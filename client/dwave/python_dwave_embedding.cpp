// Clique embeddings of the D-Wave sampler client's solvers (dwave_embedding.h).
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/dwave/dwave_embedding.h"
#include "client/dwave/python_ocean.h"
#include "embedding/dwave_tables.h"
#include "python/forced_unwind.h"

namespace py = pybind11;

namespace liborv::client::dwave {

namespace {

[[noreturn]] void NotFound() { throw std::runtime_error("Complete embedding not found."); }

// token, endpoint (resolved for the proxy), proxy and solver of the client,
// whose token is `token`.
py::dict SolverKeywords(const DWaveSamplerClient& client, const std::optional<std::string>& token) {
  py::dict kw = ResolvedKeywords(token, client.url.get(), client.proxy.get());
  kw["solver"] = OptionalText(client.solver.get());
  return kw;
}

// A whole number from 0 to `limit` - 1, else NotFound.
std::uint32_t Below(const py::handle& value, std::uint64_t limit) {
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) NotFound();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || v < 0 || static_cast<std::uint64_t>(v) >= limit) NotFound();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::uint64_t GetNumQubits(const DWaveSamplerClient& client) {
  py::module_ cloud = py::module_::import("dwave.cloud");
  const std::optional<std::string> token = client.token.get();
  py::dict kw = SolverKeywords(client, token);
  return WithoutCredentials(CredentialsOf(kw, token), [&] {
    const PyHandle c = MakeHandle(CallPython(cloud.attr("Client"), py::tuple(), kw), true);
    return CallPython(c->attr("get_solver"), py::tuple()).attr("num_qubits").cast<std::uint64_t>();
  });
}

minor_embedding::Embedding FindCliqueEmbedding(const DWaveSamplerClient& client, std::uint64_t n) {
  using minor_embedding::Coupler;
  const std::uint64_t q = GetNumQubits(client);
  // n chains of distinct qubits need n qubits at least. Refused before the
  // search, and before the table of n x n coupler cells, which a large model
  // sent to such a solver would fill the memory with for nothing.
  if (n > q) NotFound();
  py::object graph;
  {
    const std::optional<std::string> token = client.token.get();
    py::dict kw = SolverKeywords(client, token);
    graph = WithoutCredentials(CredentialsOf(kw, token), [&] {
      const py::object sampler_class = py::module_::import("dwave.system.samplers").attr("DWaveSampler");
      const PyHandle sampler = MakeHandle(CallPython(sampler_class, py::tuple(), kw), true);
      return sampler->attr("to_networkx_graph")();
    });
  }
  const py::object found =
      CallPython(py::module_::import("minorminer.busclique").attr("find_clique_embedding"), py::make_tuple(n, graph));
  const py::dict chains_of = py::dict(found);
  if (static_cast<std::uint64_t>(chains_of.size()) != n) NotFound();

  // Each chain read, checked and placed: keys 0 .. n - 1, non-empty chains of
  // distinct qubits below q that no other chain holds, each a node of the
  // solver's graph (a broken qubit is below q but no node).
  std::vector<std::vector<std::uint32_t>> chains(n);
  std::vector<bool> seen(n, false);
  const py::object has_node = graph.attr("has_node");
  for (const auto& [key, value] : chains_of) {
    const std::uint32_t v = Below(key, n);
    if (seen[v]) NotFound();
    seen[v] = true;
    for (const py::handle x : value) {
      const std::uint32_t qubit = Below(x, q);
      if (!has_node(py::int_(qubit)).cast<bool>()) NotFound();
      chains[v].push_back(qubit);
    }
    if (chains[v].empty()) NotFound();
  }
  minor_embedding::Embedding e(n, q);
  for (std::uint64_t v = 0; v < n; ++v) {
    for (std::uint32_t x : chains[v]) {
      if (e.vertex_to_variable[x] >= 0) NotFound();
      e.Assign(x, static_cast<std::uint32_t>(v));
      e.Cell(v, v).emplace_back(x, x);
    }
  }

  // The graph's neighbours of every chain qubit, read once: listed by the
  // qubit they name, so that a qubit's list holds the chain qubits whose own
  // neighbours name it, as the graph lists them.
  const py::object adjacency = graph.attr("adj");
  std::vector<std::vector<std::uint32_t>> named_by(q);
  for (const auto& chain : chains) {
    for (std::uint32_t x : chain) {
      for (const py::handle y : adjacency[py::int_(x)]) {
        const auto r = y.cast<long long>();
        if (r >= 0 && static_cast<std::uint64_t>(r) < q) named_by[static_cast<std::uint32_t>(r)].push_back(x);
      }
    }
  }

  const py::object spanning_tree = py::module_::import("networkx").attr("minimum_spanning_tree");
  for (std::uint64_t v = 0; v < n; ++v) {
    e.CoupleToEarlierChains(static_cast<std::uint32_t>(v), chains[v],
                            [&](std::uint32_t x) -> const std::vector<std::uint32_t>& { return named_by[x]; });
    for (std::uint64_t u = 0; u < v; ++u) {
      if (e.Cell(v, u).empty()) NotFound();
    }
    py::list qubits;
    for (std::uint32_t x : chains[v]) qubits.append(x);
    std::vector<Coupler> tree;
    for (const py::handle edge : py::list(spanning_tree(graph.attr("subgraph")(qubits)).attr("edges")())) {
      tree.push_back(edge.cast<std::pair<std::uint32_t, std::uint32_t>>());
    }
    // A tree that leaves a qubit out means the chain is not connected.
    if (tree.size() + 1 != chains[v].size()) NotFound();
    e.chain_couplers.push_back(std::move(tree));
    e.chains.push_back(std::move(chains[v]));
  }
  return e;
}

void SetChainsParameter(DWaveSamplerClient& client, const std::vector<std::vector<std::uint32_t>>& chains) {
  const PyHandle sampler = client.Sampler();
  bool takes_chains;
  const py::object parameters = py::getattr(*sampler, "parameters", py::none());
  if (!parameters.is_none()) {
    takes_chains = parameters.contains("chains");
  } else {
    const auto name = client.solver.get();
    takes_chains = !(name && (*name == "Advantage_system1.1" || *name == "Advantage_system4.1"));
  }
  if (!takes_chains) {
    client.parameters.ReplaceChains(std::nullopt);
    return;
  }
  QuantumSolverParametersOcean::Chains copy;
  copy.reserve(chains.size());
  for (const auto& chain : chains) copy.emplace_back(chain.begin(), chain.end());
  client.parameters.ReplaceChains(std::move(copy));
}

}  // namespace liborv::client::dwave

namespace liborv::minor_embedding {

Embedding FindCliqueEmbedding(const client::DWaveSamplerClient& client, std::uint64_t n) {
  const std::optional<std::string> name = client.solver.get();
  if (!name) throw std::invalid_argument("Solver name is not specified in the client");
  if (auto stored = BuildCachedCliqueEmbedding(*name, n)) return std::move(*stored);
  return client::dwave::FindCliqueEmbedding(client, n);
}

}  // namespace liborv::minor_embedding
