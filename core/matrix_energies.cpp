// Energies of many solutions. This unit is compiled with -ffp-contract=off:
// a product and the sum it enters must stay two roundings, as in the
// one-solution loops, never one fused multiply-add.
#include "core/matrix_energies.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "core/parallel_chunks.h"

namespace liborv {

namespace matrix_detail {

namespace {

using size_type = std::uint64_t;

// ---- the bulk loop ----------------------------------------------------------------------------
// A group of up to NV * W solutions is laid out column by column: value k of
// the group's solution s at xt[k * NV * W + s], so that one vector load takes
// value k of W solutions. The loop below walks the rows of the triangle four at
// a time; each (row, solution) pair has its own lane, whose running sum takes
// the row's products in ascending column order, and the row sums are added to
// the solution's result in ascending row order: lane by lane, exactly the
// one-solution loop. The gain is that each cell, loaded once, serves every
// solution of the group, and the independent lanes hide the adders' latency.

// (Filled through a reference: a vector returned by value from a function
// compiled without the vector instruction set would change the ABI.)
template <class V>
[[gnu::always_inline]] inline void LoadVector(V& v, const double* p) {
  std::memcpy(&v, p, sizeof(V));
}

// Rows i .. i + R - 1 for one group: res[v] += (the row's sum) * x_i for each
// row in order.
template <class V, int W, int NV, int R>
[[gnu::always_inline]] inline void AddRowTile(const double* cells, size_type n, size_type i, size_type L,
                                              const double* xt, V (&res)[NV]) {
  constexpr size_type S = static_cast<size_type>(NV) * W;
  const double* row[R];
  V acc[R][NV];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    // row[r][k] is cell (i + r, k) for k >= i + r.
    row[r] = cells + (QuboMatrix<double>::Position(n, i + r, i + r) - (i + r));
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) acc[r][v] = V{};
  }
  // The tile's own triangle: column i + c meets rows i .. i + c.
#pragma GCC unroll 8
  for (int c = 0; c < R; ++c) {
    const double* xk = xt + (i + c) * S;
#pragma GCC unroll 8
    for (int r = 0; r <= c; ++r) {
      const double u = row[r][i + c];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        V x;
        LoadVector(x, xk + v * W);
        acc[r][v] += x * u;
      }
    }
  }
  for (size_type k = i + R; k < L; ++k) {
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
    const double* xi = xt + (i + r) * S;
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
      V x;
      LoadVector(x, xi + v * W);
      res[v] += acc[r][v] * x;
    }
  }
}

// The quadratic forms of one group (L >= 1): out[s] for s < NV * W.
template <class V, int W, int NV>
[[gnu::always_inline]] inline void GroupForms(const double* cells, size_type n, size_type L, const double* xt,
                                              double* out) {
  V res[NV];
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) res[v] = V{};
  size_type i = 0;
  for (; i + 4 <= L; i += 4) AddRowTile<V, W, NV, 4>(cells, n, i, L, xt, res);
  switch (L - i) {
    case 3:
      AddRowTile<V, W, NV, 3>(cells, n, i, L, xt, res);
      break;
    case 2:
      AddRowTile<V, W, NV, 2>(cells, n, i, L, xt, res);
      break;
    case 1:
      AddRowTile<V, W, NV, 1>(cells, n, i, L, xt, res);
      break;
    default:
      break;
  }
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) std::memcpy(out + v * W, &res[v], sizeof(V));
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LIBORV_HAVE_BULK_KERNELS 1
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

// Sixteen registers: four rows of two vectors of four solutions.
constexpr int kAvx2Lanes = 4, kAvx2Vectors = 2;
__attribute__((target("avx2"))) void GroupFormsAvx2(int nv, const double* cells, size_type n, size_type L,
                                                    const double* xt, double* out) {
  if (nv == 1) {
    GroupForms<Double4, kAvx2Lanes, 1>(cells, n, L, xt, out);
  } else {
    GroupForms<Double4, kAvx2Lanes, 2>(cells, n, L, xt, out);
  }
}

// Thirty-two registers: four rows of three vectors of eight solutions.
constexpr int kAvx512Lanes = 8, kAvx512Vectors = 3;
__attribute__((target("avx512f"))) void GroupFormsAvx512(int nv, const double* cells, size_type n, size_type L,
                                                         const double* xt, double* out) {
  if (nv == 1) {
    GroupForms<Double8, kAvx512Lanes, 1>(cells, n, L, xt, out);
  } else if (nv == 2) {
    GroupForms<Double8, kAvx512Lanes, 2>(cells, n, L, xt, out);
  } else {
    GroupForms<Double8, kAvx512Lanes, 3>(cells, n, L, xt, out);
  }
}
#endif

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

// Buffers the vector loads may read without alignment concerns.
struct AlignedFree {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t(64)); }
};
using AlignedBuffer = std::unique_ptr<double[], AlignedFree>;
AlignedBuffer AllocateAligned(size_type count) {
  return AlignedBuffer(static_cast<double*>(::operator new[](count * sizeof(double), std::align_val_t(64))));
}

}  // namespace

BulkKernel BestBulkKernel() {
#ifdef LIBORV_HAVE_BULK_KERNELS
  static const BulkKernel best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return BulkKernel::kAvx512;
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

void RealQuadraticForms(BulkKernel kernel, const double* cells, size_type n, const double* xs, size_type count,
                        size_type len, double* out) {
  const size_type L = std::min(n, len);
  const KernelShape shape = ShapeOf(kernel);
  const size_type width = shape.lanes * shape.vectors;
  size_type s = 0;
  if (L > 0 && width > 1) {
    AlignedBuffer xt = AllocateAligned(L * width);
    alignas(64) double group_out[64];
    // A group carries at least half a vector of solutions; the few left over
    // go one by one.
    while (count - s > shape.lanes / 2) {
      const size_type m = std::min(width, count - s);
      const size_type nv = (m + shape.lanes - 1) / shape.lanes;
      const size_type stride = nv * shape.lanes;
      for (size_type j = 0; j < m; ++j) {
        const double* x = xs + (s + j) * len;
        for (size_type k = 0; k < L; ++k) xt[k * stride + j] = x[k];
      }
      for (size_type j = m; j < stride; ++j) {
        for (size_type k = 0; k < L; ++k) xt[k * stride + j] = 0.0;
      }
#ifdef LIBORV_HAVE_BULK_KERNELS
      if (kernel == BulkKernel::kAvx512) {
        GroupFormsAvx512(static_cast<int>(nv), cells, n, L, xt.get(), group_out);
      } else {
        GroupFormsAvx2(static_cast<int>(nv), cells, n, L, xt.get(), group_out);
      }
#endif
      std::copy_n(group_out, m, out + s);
      s += m;
    }
  }
  for (; s < count; ++s) out[s] = L == 0 ? 0.0 : RealQuadraticForm(cells, n, xs + s * len, L);
}

}  // namespace matrix_detail

namespace {

// Below this many products of a cell by a value per thread, starting a
// thread costs more than it saves (about a million take a tenth of a
// millisecond).
constexpr std::uint64_t kMinProductsPerWorker = std::uint64_t{1} << 20;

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
    ForEachChunk(count, WorkersFor(count, products), [&](std::size_t first, std::size_t last, const ChunkControl&) {
      matrix_detail::RealQuadraticForms(kernel, m.data(), m.size(), xs + first * len, last - first, len,
                                        out + first);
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
