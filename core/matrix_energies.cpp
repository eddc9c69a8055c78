// Energies of many solutions. A product and the sum it enters stay two
// roundings, as in the one-solution loops, never one fused multiply-add (the
// project compiles with -ffp-contract=off).
#include "core/matrix_energies.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "core/parallel_chunks.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace liborv {

namespace matrix_detail {

namespace {

using size_type = std::uint64_t;

// ---- the bulk loop ----------------------------------------------------------------------------
// A group of up to NV * W solutions is laid out column by column: value k of
// the group's solution s at xt[k * NV * W + s], so that one vector load takes
// value k of W solutions. Each (row, solution) pair has its own lane, whose
// running sum takes the row's products in ascending column order, and the row
// sums are added to the solution's result in ascending row order: lane by
// lane, exactly the one-solution loop. The gain is that each cell, loaded
// once, serves every solution of the group, and the independent lanes hide
// the adders' latency.
//
// The triangle is walked in tiles (a block of rows by a block of columns,
// columns in ascending order within each row block), and every group of a
// batch takes its turn on a tile while the tile's cells are in the cache; the
// running sums of the block's rows wait in a small buffer between column
// blocks. Without the tiles each group would read the whole matrix from
// memory; with them the matrix is read once per batch.

// (Filled through a reference: a vector returned by value from a function
// compiled without the vector instruction set would change the ABI.)
template <class V>
[[gnu::always_inline]] inline void LoadVector(V& v, const double* p) {
  std::memcpy(&v, p, sizeof(V));
}

// Columns [k0, k1) of rows i .. i + R - 1 (k0 <= i + R - 1 < k1 need not
// hold; a row starts at its own diagonal) added into the running sums of one
// group, acc[r * S + s] for row i + r and solution s.
template <class V, int W, int NV, int R>
[[gnu::always_inline]] inline void AddTile(const double* cells, size_type n, size_type i, size_type k0, size_type k1,
                                           const double* xt, double* acc_mem) {
  constexpr size_type S = static_cast<size_type>(NV) * W;
  const double* row[R];
  V acc[R][NV];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    // row[r][k] is cell (i + r, k) for k >= i + r.
    row[r] = cells + (QuboMatrix<double>::Position(n, i + r, i + r) - (i + r));
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) LoadVector(acc[r][v], acc_mem + r * S + v * W);
  }
  size_type k = std::max(k0, i);
  // The tile's own triangle: column k meets the rows up to k.
  for (; k < k1 && k < i + R; ++k) {
    const double* xk = xt + k * S;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      if (i + r > k) break;
      const double u = row[r][k];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        V x;
        LoadVector(x, xk + v * W);
        acc[r][v] += x * u;
      }
    }
  }
  for (; k < k1; ++k) {
    const double* xk = xt + k * S;
    V xv[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) LoadVector(xv[v], xk + v * W);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const double u = row[r][k];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[r][v] += xv[v] * u;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) std::memcpy(acc_mem + r * S + v * W, &acc[r][v], sizeof(V));
  }
}

// One tile call with NV and R chosen at run time (1 <= nv <= NVMax, 1 <= rows <= 4).
template <class V, int W, int NV>
[[gnu::always_inline]] inline void AddTileRows(int rows, const double* cells, size_type n, size_type i, size_type k0,
                                               size_type k1, const double* xt, double* acc) {
  switch (rows) {
    case 4:
      AddTile<V, W, NV, 4>(cells, n, i, k0, k1, xt, acc);
      break;
    case 3:
      AddTile<V, W, NV, 3>(cells, n, i, k0, k1, xt, acc);
      break;
    case 2:
      AddTile<V, W, NV, 2>(cells, n, i, k0, k1, xt, acc);
      break;
    default:
      AddTile<V, W, NV, 1>(cells, n, i, k0, k1, xt, acc);
      break;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LIBORV_HAVE_BULK_KERNELS 1
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

// Sixteen registers: four rows of two vectors of four solutions.
constexpr int kAvx2Lanes = 4, kAvx2Vectors = 2;
__attribute__((target("avx2"))) void TileAvx2(int nv, int rows, const double* cells, size_type n, size_type i,
                                              size_type k0, size_type k1, const double* xt, const unsigned char*,
                                              double* acc) {
  if (nv == 1) {
    AddTileRows<Double4, kAvx2Lanes, 1>(rows, cells, n, i, k0, k1, xt, acc);
  } else {
    AddTileRows<Double4, kAvx2Lanes, 2>(rows, cells, n, i, k0, k1, xt, acc);
  }
}

// Thirty-two registers: four rows of three vectors of eight solutions.
constexpr int kAvx512Lanes = 8, kAvx512Vectors = 3;
__attribute__((target("avx512f"))) void TileAvx512(int nv, int rows, const double* cells, size_type n, size_type i,
                                                   size_type k0, size_type k1, const double* xt, const unsigned char*,
                                                   double* acc) {
  if (nv == 1) {
    AddTileRows<Double8, kAvx512Lanes, 1>(rows, cells, n, i, k0, k1, xt, acc);
  } else if (nv == 2) {
    AddTileRows<Double8, kAvx512Lanes, 2>(rows, cells, n, i, k0, k1, xt, acc);
  } else {
    AddTileRows<Double8, kAvx512Lanes, 3>(rows, cells, n, i, k0, k1, xt, acc);
  }
}

// ---- binary solutions -------------------------------------------------------------------------
// When every value of a group is 0 or 1 and every cell is finite, a product
// U(i, k) x_k is either U(i, k) itself or a zero, and adding a zero leaves a
// running sum unchanged: the sums start at +0 and a sum of round-to-nearest
// additions is -0 only when both terms are, so no sum is ever -0. Adding the
// cell only in the lanes whose value is 1 therefore gives the same bits as
// multiplying and adding, in one masked addition instead of two operations.
// (A non-finite cell times 0 is NaN, not a zero, hence the condition.) The
// row sums still enter the results through a true product with x_i.

template <int NV, int R>
__attribute__((target("avx512f,avx512dq"), always_inline)) inline void AddTileBinary(
    const double* cells, size_type n, size_type i, size_type k0, size_type k1, const unsigned char* ones,
    double* acc_mem) {
  constexpr size_type S = static_cast<size_type>(NV) * 8;
  const double* row[R];
  __m512d acc[R][NV];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    row[r] = cells + (QuboMatrix<double>::Position(n, i + r, i + r) - (i + r));
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) acc[r][v] = _mm512_loadu_pd(acc_mem + r * S + v * 8);
  }
  size_type k = std::max(k0, i);
  for (; k < k1 && k < i + R; ++k) {
    const unsigned char* mk = ones + k * NV;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      if (i + r > k) break;
      const __m512d u = _mm512_set1_pd(row[r][k]);
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[r][v] = _mm512_mask_add_pd(acc[r][v], mk[v], acc[r][v], u);
    }
  }
  for (; k < k1; ++k) {
    const unsigned char* mk = ones + k * NV;
    __mmask8 m[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) m[v] = mk[v];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512d u = _mm512_set1_pd(row[r][k]);
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[r][v] = _mm512_mask_add_pd(acc[r][v], m[v], acc[r][v], u);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) _mm512_storeu_pd(acc_mem + r * S + v * 8, acc[r][v]);
  }
}

template <int NV>
__attribute__((target("avx512f,avx512dq"), always_inline)) inline void AddTileBinaryRows(
    int rows, const double* cells, size_type n, size_type i, size_type k0, size_type k1, const unsigned char* ones,
    double* acc) {
  switch (rows) {
    case 4:
      AddTileBinary<NV, 4>(cells, n, i, k0, k1, ones, acc);
      break;
    case 3:
      AddTileBinary<NV, 3>(cells, n, i, k0, k1, ones, acc);
      break;
    case 2:
      AddTileBinary<NV, 2>(cells, n, i, k0, k1, ones, acc);
      break;
    default:
      AddTileBinary<NV, 1>(cells, n, i, k0, k1, ones, acc);
      break;
  }
}

__attribute__((target("avx512f,avx512dq"))) void TileAvx512Binary(int nv, int rows, const double* cells,
                                                                 size_type n, size_type i, size_type k0,
                                                                 size_type k1, const double*,
                                                                 const unsigned char* ones, double* acc) {
  if (nv == 1) {
    AddTileBinaryRows<1>(rows, cells, n, i, k0, k1, ones, acc);
  } else if (nv == 2) {
    AddTileBinaryRows<2>(rows, cells, n, i, k0, k1, ones, acc);
  } else {
    AddTileBinaryRows<3>(rows, cells, n, i, k0, k1, ones, acc);
  }
}
#endif

using TileFunction = void (*)(int nv, int rows, const double* cells, size_type n, size_type i, size_type k0,
                              size_type k1, const double* xt, const unsigned char* ones, double* acc);

struct KernelShape {
  size_type lanes, vectors;
};

KernelShape ShapeOf(BulkKernel kernel) {
#ifdef LIBORV_HAVE_BULK_KERNELS
  if (kernel == BulkKernel::kAvx512) return {kAvx512Lanes, kAvx512Vectors};
  if (kernel == BulkKernel::kAvx2) return {kAvx2Lanes, kAvx2Vectors};
#endif
  return {1, 1};
}

#ifdef LIBORV_HAVE_BULK_KERNELS
// Buffers the vector loads may read without alignment concerns.
struct AlignedFree {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t(64)); }
};
using AlignedBuffer = std::unique_ptr<double[], AlignedFree>;
AlignedBuffer AllocateAligned(size_type count) {
  return AlignedBuffer(static_cast<double*>(::operator new[](count * sizeof(double), std::align_val_t(64))));
}

// Groups per batch, and the tile: kRowBlock rows (a multiple of four) by
// kColumnBlock columns, whose cells (256 KiB) stay in the core's cache while
// the batch's groups take their turns. (Measured on 2000 x 2000, one thread:
// 64 x 512 beats 32 x 1024 and 64 x 2048 slightly, 128 x 512 and 256 x 64
// by about a third.)
constexpr size_type kBatchGroups = 8;
constexpr size_type kRowBlock = 64;
constexpr size_type kColumnBlock = 512;

// One batch of groups, all of the same kernel shape, through the tiles.
struct Group {
  size_type first, count, vectors;
  bool binary;
  double* xt;
  unsigned char* ones;
  double* acc;
  double res[64];
};

void RunBatch(TileFunction multiply, TileFunction binary_tile, size_type lanes, const double* cells, size_type n,
              size_type L, Group* groups, size_type group_count) {
  for (size_type i0 = 0; i0 < L; i0 += kRowBlock) {
    const size_type i1 = std::min(L, i0 + kRowBlock);
    for (size_type g = 0; g < group_count; ++g) {
      std::fill_n(groups[g].acc, (i1 - i0) * groups[g].vectors * lanes, 0.0);
    }
    for (size_type k0 = i0; k0 < L; k0 += kColumnBlock) {
      const size_type k1 = std::min(L, k0 + kColumnBlock);
      for (size_type g = 0; g < group_count; ++g) {
        Group& group = groups[g];
        const TileFunction tile = group.binary ? binary_tile : multiply;
        const size_type S = group.vectors * lanes;
        for (size_type i = i0; i < i1 && i < k1; i += 4) {
          tile(static_cast<int>(group.vectors), static_cast<int>(std::min<size_type>(4, i1 - i)), cells, n, i, k0,
               k1, group.xt, group.ones, group.acc + (i - i0) * S);
        }
      }
    }
    // The block's row sums into the results, in ascending row order.
    for (size_type g = 0; g < group_count; ++g) {
      Group& group = groups[g];
      const size_type S = group.vectors * lanes;
      for (size_type i = i0; i < i1; ++i) {
        const double* acc = group.acc + (i - i0) * S;
        const double* x = group.xt + i * S;
        for (size_type j = 0; j < S; ++j) group.res[j] += acc[j] * x[j];
      }
    }
  }
}
#endif

}  // namespace

BulkKernel BestBulkKernel() {
#ifdef LIBORV_HAVE_BULK_KERNELS
  static const BulkKernel best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return BulkKernel::kAvx512;
    if (__builtin_cpu_supports("avx2")) return BulkKernel::kAvx2;
    return BulkKernel::kOneByOne;
  }();
  return best;
#else
  return BulkKernel::kOneByOne;
#endif
}

std::uint64_t BulkWidth(BulkKernel kernel) {
  const KernelShape shape = ShapeOf(kernel);
  return shape.lanes * shape.vectors;
}

bool AllCellsFinite(const double* cells, size_type count) {
  // Branch-free, so that the loop vectorizes: a value is not finite when its
  // exponent bits are all ones.
  std::uint64_t non_finite = 0;
  for (size_type k = 0; k < count; ++k) {
    std::uint64_t bits;
    std::memcpy(&bits, cells + k, sizeof bits);
    non_finite |= static_cast<std::uint64_t>((bits & 0x7ff0000000000000u) == 0x7ff0000000000000u);
  }
  return non_finite == 0;
}

void RealQuadraticForms(BulkKernel kernel, const double* cells, size_type n, const double* xs, size_type count,
                        size_type len, double* out, bool cells_finite) {
  const size_type L = std::min(n, len);
  size_type s = 0;
#ifdef LIBORV_HAVE_BULK_KERNELS
  const KernelShape shape = ShapeOf(kernel);
  const size_type lanes = shape.lanes, width = lanes * shape.vectors;
  if (L > 0 && width > 1 && count - s > lanes / 2) {
    const TileFunction multiply = kernel == BulkKernel::kAvx512 ? TileAvx512 : TileAvx2;
    const bool masks = kernel == BulkKernel::kAvx512 && cells_finite;
    const size_type slab = L * width;
    AlignedBuffer xt = AllocateAligned(kBatchGroups * slab);
    AlignedBuffer acc = AllocateAligned(kBatchGroups * kRowBlock * width);
    std::unique_ptr<unsigned char[]> ones;
    if (masks) ones = std::make_unique_for_overwrite<unsigned char[]>(kBatchGroups * L * shape.vectors);
    Group groups[kBatchGroups];
    // A group carries at least half a vector of solutions; the few left over
    // go one by one.
    while (count - s > lanes / 2) {
      size_type group_count = 0;
      for (; group_count < kBatchGroups && count - s > lanes / 2; ++group_count) {
        Group& g = groups[group_count];
        g.first = s;
        g.count = std::min(width, count - s);
        g.vectors = (g.count + lanes - 1) / lanes;
        g.xt = xt.get() + group_count * slab;
        g.ones = masks ? ones.get() + group_count * L * shape.vectors : nullptr;
        g.acc = acc.get() + group_count * kRowBlock * width;
        std::fill_n(g.res, 64, 0.0);
        const size_type S = g.vectors * lanes;
        bool binary = masks;
        for (size_type j = 0; j < g.count; ++j) {
          const double* x = xs + (s + j) * len;
          for (size_type k = 0; k < L; ++k) {
            g.xt[k * S + j] = x[k];
            binary &= x[k] == 0.0 || x[k] == 1.0;
          }
        }
        for (size_type j = g.count; j < S; ++j) {
          for (size_type k = 0; k < L; ++k) g.xt[k * S + j] = 0.0;
        }
        g.binary = binary;
        if (binary) {
          for (size_type k = 0; k < L; ++k) {
            for (size_type v = 0; v < g.vectors; ++v) {
              unsigned bits = 0;
              for (size_type j = 0; j < lanes; ++j) bits |= unsigned{g.xt[k * S + v * lanes + j] == 1.0} << j;
              g.ones[k * g.vectors + v] = static_cast<unsigned char>(bits);
            }
          }
        }
        s += g.count;
      }
      RunBatch(multiply, TileAvx512Binary, lanes, cells, n, L, groups, group_count);
      for (size_type g = 0; g < group_count; ++g) std::copy_n(groups[g].res, groups[g].count, out + groups[g].first);
    }
  }
#endif
  for (; s < count; ++s) out[s] = L == 0 ? 0.0 : RealQuadraticForm(cells, n, xs + s * len, L);
}

}  // namespace matrix_detail

namespace {

// Below this many products of a cell by a value per thread, starting a
// thread costs more than it saves (about a million take a tenth of a
// millisecond).
constexpr std::uint64_t kMinProductsPerWorker = std::uint64_t{1} << 20;
// The same for the scan of the cells for non-finite values.
constexpr std::size_t kMinCellsPerWorker = std::size_t{1} << 18;

std::size_t WorkersFor(std::uint64_t items, std::uint64_t products_per_item) {
  const std::uint64_t per_item = std::max<std::uint64_t>(1, products_per_item);
  const std::uint64_t min_items = std::max<std::uint64_t>(1, kMinProductsPerWorker / per_item);
  return WorkerCount(static_cast<std::size_t>(items), static_cast<std::size_t>(min_items));
}

}  // namespace

template <AnyMatrix M>
void EvaluateMany(const M& m, const typename MatrixTraits<M>::coef_type* xs, std::uint64_t count, std::uint64_t len,
                  typename MatrixTraits<M>::coef_type* out) {
  using T = typename MatrixTraits<M>::coef_type;
  constexpr bool kIsing = !MatrixTraits<M>::kind_type::kIsBinary;
  const std::uint64_t L = std::min<std::uint64_t>(m.size(), len);
  const std::uint64_t products = L * (L + 1) / 2 + 1;
  if constexpr (std::is_same_v<T, double>) {
    // Real energies never fail. Each chunk carries its solutions in groups.
    const matrix_detail::BulkKernel kernel = matrix_detail::BestBulkKernel();
    const std::uint64_t cells = m.cell_count();
    std::atomic<bool> finite{true};
    ForEachChunk(cells, WorkerCount(cells, kMinCellsPerWorker), [&](std::size_t first, std::size_t last,
                                                                   const ChunkControl&) {
      if (!matrix_detail::AllCellsFinite(m.data() + first, last - first)) finite = false;
    });
    ForEachChunk(count, WorkersFor(count, products), [&](std::size_t first, std::size_t last, const ChunkControl&) {
      matrix_detail::RealQuadraticForms(kernel, m.data(), m.size(), xs + first * len, last - first, len,
                                        out + first, finite);
      if constexpr (kIsing) {
        for (std::size_t s = first; s < last; ++s) out[s] = m.EnergyFromQuadraticForm(out[s], xs + s * len, len);
      }
    });
  } else {
    // Integer energies may overflow: each chunk stops at its first failure,
    // so the error raised is the lowest solution's.
    ForEachChunk(count, WorkersFor(count, products), [&](std::size_t begin, std::size_t end,
                                                         const ChunkControl& control) {
      for (std::size_t s = begin; s < end && !control.Stop(); ++s) {
        if constexpr (kIsing) {
          out[s] = m.Evaluate(xs + s * len, len);
        } else {
          out[s] = m.QuadraticForm(xs + s * len, len);
        }
      }
    });
  }
}

template void EvaluateMany(const QuboMatrix<double>&, const double*, std::uint64_t, std::uint64_t, double*);
template void EvaluateMany(const QuboMatrix<int>&, const int*, std::uint64_t, std::uint64_t, int*);
template void EvaluateMany(const IsingMatrix<double>&, const double*, std::uint64_t, std::uint64_t, double*);
template void EvaluateMany(const IsingMatrix<int>&, const int*, std::uint64_t, std::uint64_t, int*);

}  // namespace liborv
