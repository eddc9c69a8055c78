// Driver of bench/bench_king_embedding.py: embeds one logical graph on the
// 512 x 512 King graph the way the Hitachi road does (the clique layout up to
// 512 variables, the search beyond) and prints one JSON line with the time,
// the edges realised, the attempts of the search and the chains.
//
//   bench_king_embedding N LIMIT_MS < edges      (one "a b" pair a line)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "embedding/graph.h"
#include "embedding/king_search.h"

using namespace liborv::minor_embedding;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s N LIMIT_MS < edges\n", argv[0]);
    return 2;
  }
  const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
  const std::int64_t limit = std::strtoll(argv[2], nullptr, 10);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  unsigned a, b;
  while (std::scanf("%u %u", &a, &b) == 2) edges.emplace_back(a, b);

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<std::uint32_t>> chains;
  std::uint64_t realised = 0, attempts = 0;
  if (n <= 512) {
    const Embedding e = MakeKingGraphCliqueEmbedding(n);
    chains = e.chains;
    realised = edges.size();  // every pair of chains is coupled
  } else {
    internal::UndirectedGraph g(n);
    for (const auto& [x, y] : edges) g.AddEdge(x, y);
    KingGraphSearch search;
    search.Initialize(std::move(g));
    search.Anneal(limit, 1.0, 0.1);
    realised = static_cast<std::uint64_t>(search.realised_edges);
    attempts = search.attempts_made;
    for (std::uint32_t v = 0; v < n; ++v) chains.push_back(search.ChainVertices(search.slot_of_variable[v]));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string out = "{\"seconds\":" + std::to_string(seconds) + ",\"realised\":" + std::to_string(realised) +
                    ",\"edges\":" + std::to_string(edges.size()) + ",\"attempts\":" + std::to_string(attempts) +
                    ",\"chains\":[";
  for (std::size_t i = 0; i < chains.size(); ++i) {
    out += i ? ",[" : "[";
    for (std::size_t k = 0; k < chains[i].size(); ++k) out += (k ? "," : "") + std::to_string(chains[i][k]);
    out += "]";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}
