// The cells of the real logical model matrix on several threads, instantiated
// for both variable kinds and both penalty coefficient types.
#include "core/logical_matrix_cells.h"

#include "core/checked.h"
#include "core/parallel_chunks.h"

namespace liborv {

namespace {

// Below this much work (cells to make plus terms to add) per thread, a thread
// costs more than it saves.
constexpr std::size_t kMinWorkPerThread = std::size_t{1} << 18;

// Cell of (key[0], key.back()) in row `row` = key[0].
template <class Matrix, class Key>
double& CellOf(Matrix& m, const Key& key, std::uint64_t row) {
  double* r = m.RowData(row);
  return key.size() == 1 ? r[0] : r[key[1] - row];
}

// The additions of FillLogicalModelCells that land in rows [first, last), in
// their order; the constants too when `constants`.
template <class Kind, class C>
LogicalModelCells FillRows(MatrixOf<Kind, double>& total, std::span<const WeightedPenalty<Kind, C>> weighted,
                           const MatrixOf<Kind, double>* cached, const Poly<Kind, double>* objective,
                           std::uint64_t first, std::uint64_t last, bool constants) {
  LogicalModelCells out;
  const std::uint64_t n = total.size();
  // Every thread reads every term: each rejects the degrees and first indices
  // it meets, and the thread of a term's row its last index.
  auto misfit = [&](const auto& key, std::uint64_t row) {
    if (key.size() <= 2 && row < n && (row < first || row >= last || key.back() < n)) return false;
    out.fits = false;
    return true;
  };
  for (const auto& [penalty, weight] : weighted) {
    for (const auto& [key, coef] : penalty->terms) {
      double* cell;
      if (key.empty()) {
        if (!constants) continue;
        cell = &out.penalty_constant;
      } else {
        const std::uint64_t row = key[0];
        if (misfit(key, row)) return out;
        if (row < first || row >= last) continue;
        cell = &CellOf(total, key, row);
      }
      const double c = static_cast<double>(coef) * weight;
      if (IsZero(c)) continue;
      // A cell of the map's absent key is 0 and a present one never is (its
      // magnitude is over the tolerance, or it is NaN).
      if (*cell == 0) {
        *cell = c;
        ++out.present;
      } else if (const double s = *cell + c; IsZero(s)) {
        *cell = 0;
        --out.present;
      } else {
        *cell = s;
      }
    }
  }
  if (cached) {
    using M = MatrixOf<Kind, double>;
    const std::uint64_t begin = M::Position(n, first, first);
    const std::uint64_t end = last == n ? total.cell_count() : M::Position(n, last, last);
    const double* from = cached->data();
    double* to = total.data();
    for (std::uint64_t k = begin; k < end; ++k) to[k] = to[k] == 0 ? from[k] : from[k] + to[k];
  } else if (objective) {
    for (const auto& [key, coef] : objective->terms) {
      if (key.empty()) {
        if (constants) out.objective_constant = AddCoef(out.objective_constant, coef);
        continue;
      }
      const std::uint64_t row = key[0];
      if (misfit(key, row)) return out;
      if (row < first || row >= last) continue;
      double& cell = CellOf(total, key, row);
      cell = AddCoef(cell, coef);
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint64_t> RowRangesByCells(std::uint64_t n, std::size_t chunks) {
  using M = QuboMatrix<double>;
  const std::uint64_t cells = n * (n + 1) / 2;
  std::vector<std::uint64_t> bounds(chunks + 1, n);
  bounds[0] = 0;
  for (std::size_t k = 1; k < chunks; ++k) {
    // The first row that starts at or past the chunk's share of the cells.
    const std::uint64_t target = static_cast<std::uint64_t>(static_cast<unsigned __int128>(cells) * k / chunks);
    std::uint64_t lo = bounds[k - 1], hi = n;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (M::Position(n, mid, mid) < target) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    bounds[k] = lo;
  }
  return bounds;
}

std::vector<std::uint64_t> LogicalMatrixRowRanges(std::uint64_t n, std::size_t terms) {
  const std::uint64_t cells = n * (n + 1) / 2;
  return RowRangesByCells(n, WorkerCount(static_cast<std::size_t>(cells) + terms, kMinWorkPerThread));
}

template <class Kind, class C>
LogicalModelCells FillLogicalModelCells(MatrixOf<Kind, double>& total,
                                        std::span<const WeightedPenalty<Kind, C>> weighted,
                                        const MatrixOf<Kind, double>* cached, const Poly<Kind, double>* objective,
                                        std::span<const std::uint64_t> bounds) {
  const std::size_t chunks = bounds.size() - 1;
  std::vector<LogicalModelCells> parts(chunks);
  ForEachItem(chunks, chunks, [&](std::size_t k) {
    parts[k] = FillRows<Kind, C>(total, weighted, cached, objective, bounds[k], bounds[k + 1], k == 0);
  });
  LogicalModelCells result = parts[0];
  for (std::size_t k = 1; k < chunks; ++k) {
    result.present += parts[k].present;
    result.fits = result.fits && parts[k].fits;
  }
  return result;
}

#define LIBORV_LOGICAL_MATRIX_CELLS(V, C)                                                               \
  template LogicalModelCells FillLogicalModelCells<V, C>(                                              \
      MatrixOf<V, double>&, std::span<const WeightedPenalty<V, C>>, const MatrixOf<V, double>*, \
      const Poly<V, double>*, std::span<const std::uint64_t>);
LIBORV_LOGICAL_MATRIX_CELLS(Binary, double)
LIBORV_LOGICAL_MATRIX_CELLS(Binary, int)
LIBORV_LOGICAL_MATRIX_CELLS(Ising, double)
LIBORV_LOGICAL_MATRIX_CELLS(Ising, int)
#undef LIBORV_LOGICAL_MATRIX_CELLS

}  // namespace liborv
