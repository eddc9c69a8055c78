#include "embedding/graph.h"

#include <algorithm>

namespace liborv::minor_embedding {

namespace internal {

void UndirectedGraph::SetWeight(std::uint32_t u, std::uint32_t v, std::int32_t w) {
  if (lists_only_) return;
  if (w == 0) {
    weights_.erase(PairKey(u, v));
  } else {
    weights_[PairKey(u, v)] = w;
  }
  if (!bits_.empty()) {
    SetBit(u, v, w != 0);
    SetBit(v, u, w != 0);
  }
}

void UndirectedGraph::AddWeightedEdge(std::uint32_t u, std::uint32_t v, std::int32_t w) {
  adjacency[u].push_back(v);
  adjacency[v].push_back(u);
  SetWeight(u, v, w);
  edge_count += 2;
}

void UndirectedGraph::AddEdgeWeight(std::uint32_t u, std::uint32_t v, std::int32_t delta) {
  const std::int32_t old = Weight(u, v);
  if (old == 0) {
    if (delta != 0) AddWeightedEdge(u, v, delta);
    return;
  }
  const std::int32_t w = old + delta;
  SetWeight(u, v, w);
  if (w != 0) return;
  auto drop = [](std::vector<std::uint32_t>& list, std::uint32_t x) {
    const auto pos = std::find(list.begin(), list.end(), x);
    if (pos != list.end()) list.erase(pos);
  };
  drop(adjacency[u], v);
  drop(adjacency[v], u);
  edge_count -= 2;
}

}  // namespace internal

template <std::uint32_t Rows, std::uint32_t Cols>
void KingGraph<Rows, Cols>::Link(std::uint32_t v, std::uint32_t e, bool chain_link) {
  if (chain_link) chain_links.AddEdge(v, e);
  tracks[v].push_back(e);
  tracks[e].push_back(v);
}

template <std::uint32_t Rows, std::uint32_t Cols>
void KingGraph<Rows, Cols>::Build(std::uint64_t n) {
  // The hardware edges are the direction rule; only the layout is stored.
  if (n <= std::min(Rows, Cols)) {
    BuildClique(static_cast<std::uint32_t>(n));
  } else {
    BuildTracks(n);
  }
}

// n paths from row 0 to row n - 1 in the top-left n x n block; the links pair
// the columns of one row with those of the next one to one, so that every two
// paths come next to each other somewhere.
template <std::uint32_t Rows, std::uint32_t Cols>
void KingGraph<Rows, Cols>::BuildClique(std::uint32_t n) {
  if (n < 2) return;
  chain_links.ReserveEdges(std::size_t{n} * (n - 1));
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      std::uint32_t ej;
      if ((i + j) % 2 == 1) {
        ej = j == n - 1 ? j : j + 1;
      } else {
        ej = j == 0 ? 0 : j - 1;
      }
      Link(At(i, j), At(i + 1, ej), true);
    }
  }
}

// The whole grid cut into exactly n chains: the zigzag tracks that start in
// row 0 are cut into m = ceil(n / Cols) segments each; when n is not a
// multiple of Cols, the tracks outside the first n mod Cols (in the centre-out
// column order) join their two middle segments.
template <std::uint32_t Rows, std::uint32_t Cols>
void KingGraph<Rows, Cols>::BuildTracks(std::uint64_t n) {
  auto next = [](std::uint32_t v) -> std::int64_t {
    const std::uint32_t i = Row(v), j = Col(v);
    if (i + 1 >= Rows) return -1;
    std::uint32_t nj;
    if ((i + j) % 2 == 1) {
      nj = j == Cols - 1 ? Cols - 1 : j + 1;
    } else {
      nj = j == 0 ? 0 : j - 1;
    }
    return At(i + 1, nj);
  };
  std::vector<std::uint32_t> order;
  order.reserve(Cols);
  for (std::int64_t c = Cols / 2 - 1; c >= 0; --c) {
    order.push_back(static_cast<std::uint32_t>(c));
    order.push_back(static_cast<std::uint32_t>(Cols - 1 - c));
  }
  const std::uint64_t m = (n + Cols - 1) / Cols;
  const std::uint64_t s = n % Cols;
  const std::uint64_t h = Rows / m;
  const std::uint64_t q = Rows % m;
  const std::uint64_t d = (m - q) >> 1;
  const std::uint64_t mid = (m - 1) >> 1;
  chain_links.ReserveEdges(kNumVertices);
  for (std::uint64_t t = 0; t < order.size(); ++t) {
    std::int64_t cur = order[t];
    for (std::uint64_t k = 0; k < m && cur >= 0; ++k) {
      const std::uint64_t len = (d < k && k <= d + q) ? h + 1 : h;
      std::int64_t last = cur;
      for (std::uint64_t step = 0; step < len && cur >= 0; ++step) {
        const std::int64_t nx = next(static_cast<std::uint32_t>(cur));
        last = cur;
        if (nx >= 0) Link(static_cast<std::uint32_t>(cur), static_cast<std::uint32_t>(nx), step + 1 < len);
        cur = nx;
      }
      if (cur >= 0 && s != 0 && t >= s && k == mid) {
        Link(static_cast<std::uint32_t>(last), static_cast<std::uint32_t>(cur), true);
      }
    }
  }
}

template class KingGraph<512, 512>;

Embedding::Embedding(std::uint64_t n, std::uint64_t num_vertices)
    : num_variables(n),
      vertex_to_variable(num_vertices, -1),
      vertices(num_vertices),
      couplers(n * n) {
  chains.reserve(n);
  chain_couplers.reserve(n);
}

Embedding MakeKingGraphCliqueEmbedding(std::uint64_t n) {
  using G = MachineKingGraph;
  Embedding e(n, G::kNumVertices);
  FillKingGraphClique(e);
  return e;
}

void FillKingGraphClique(Embedding& e) {
  using G = MachineKingGraph;
  const std::uint32_t n = static_cast<std::uint32_t>(e.num_variables);
  // Chains: straight down from row 0 to row 1, then an odd-even transposition
  // network, so every two chains swap columns (and so touch) once.
  for (std::uint32_t i = 0; i < n; ++i) {
    std::vector<std::uint32_t> chain{G::At(0, i), G::At(1, i)};
    std::vector<Coupler> links{{G::At(0, i), G::At(1, i)}};
    e.Assign(G::At(0, i), i);
    e.Assign(G::At(1, i), i);
    e.Cell(i, i).emplace_back(G::At(0, i), G::At(0, i));
    e.vertices[G::At(0, i)].coupled_variables.push_back(i);
    std::uint32_t c = i;
    for (std::uint32_t k = 0; k + 2 < n; ++k) {
      std::uint32_t next;
      if ((k + 1 + c) % 2 == 0) {
        next = c == n - 1 ? c : c + 1;
      } else {
        next = c == 0 ? 0 : c - 1;
      }
      const std::uint32_t from = G::At(k + 1, c), to = G::At(k + 2, next);
      e.Assign(to, i);
      chain.push_back(to);
      links.emplace_back(from, to);
      c = next;
    }
    e.chains.push_back(std::move(chain));
    e.chain_couplers.push_back(std::move(links));
  }
  if (n < 2) return;
  // Couplers: in row r, the pairs of columns whose chains swapped between rows
  // r - 1 and r; in the last row, every horizontal pair.
  auto couple_row = [&](std::uint32_t r, std::uint32_t first) {
    for (std::uint32_t c = first; c + 1 < n; c += 2) {
      const std::uint32_t u = G::At(r, c);
      e.AddCoupler(e.vertices[u].variable, e.vertices[u + 1].variable, u, u + 1);
    }
  };
  for (std::uint32_t r = 1; r < n; ++r) couple_row(r, (r - 1) % 2);
  couple_row(n - 1, (n - 1) % 2);
}

}  // namespace liborv::minor_embedding
