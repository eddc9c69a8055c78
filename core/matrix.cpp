// Out-of-line members of the coefficient matrices, instantiated here for the
// four kinds, and the conversions between matrices and polynomials.
#include "core/matrix.h"

#include "core/parallel_chunks.h"
#include "core/quadratic_only.h"
#include "core/text_stream.h"

#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>

#ifdef LIBORV_HAVE_AVX2_KERNEL
#include <immintrin.h>
#endif

namespace liborv {

namespace matrix_detail {

using size_type = std::uint64_t;

void PrefaultCells(void* p, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  // Each thread makes at least this many pages: 8 MiB, some milliseconds of
  // work against some tens of microseconds to start a thread.
  constexpr std::size_t kMinPagesPerThread = 2048;
  // From 1 MiB: the 3 MB matrix of a 900-variable model is made in 1.6 ms
  // instead of 2.9 ms one fault at a time.
  if (bytes < (std::size_t{1} << 20)) return;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kPage - 1);
  if (last <= first) return;
  // A refusal (a kernel before 5.14, no memory to spare now) changes nothing
  // but the speed: the pages then come one fault at a time.
  auto populate = [first](std::size_t from, std::size_t to) {
    madvise(reinterpret_cast<void*>(first + from * kPage), (to - from) * kPage, MADV_POPULATE_WRITE);
  };
  // The kernel makes the pages of distinct ranges in parallel (about 3x on 4
  // threads for 400 MB, where clearing and accounting the pages is most of
  // the time), so the range is shared among the CPUs.
  const std::size_t pages = (last - first) / kPage;
  try {
    ForEachChunk(pages, WorkerCount(pages, kMinPagesPerThread),
                 [&](std::size_t from, std::size_t to, const ChunkControl&) { populate(from, to); });
  } catch (...) {
    populate(0, pages);  // no room to start threads: all here
  }
#else
  (void)p;
  (void)bytes;
#endif
}

namespace {
size_type RowOrigin(size_type n, size_type i) {
  // Offset such that cells + RowOrigin(n, i) + k is cell (i, k) for k >= i.
  return QuboMatrixBase<QuboMatrix<double>, double>::Position(n, i, i) - i;
}

// Adds rows first .. L-1 to result one row at a time, in the order of the
// plain loop: the rows that the blocked loops below leave over.
double AddRowsFrom(size_type first, const double* cells, size_type n, const double* x, size_type L, double result) {
  for (size_type i = first; i < L; ++i) {
    const double* row = cells + RowOrigin(n, i);
    double acc = 0.0;
    for (size_type k = i; k < L; ++k) acc += row[k] * x[k];
    result += acc * x[i];
  }
  return result;
}
}  // namespace

// The real quadratic form. The sum of each row runs in ascending column order
// and the rows are added in ascending order, as the plain double loop would, so
// an energy does not depend on which of the loops below computed it: they only
// keep several rows' running sums in flight at once, which hides the latency of
// the additions, and read each solution value once for all of them.
double RealQuadraticFormScalar(const double* cells, size_type n, const double* x, size_type L) {
  constexpr size_type B = 8;
  double result = 0.0;
  size_type i = 0;
  for (; i + B <= L; i += B) {
    const double* p[B];
    double acc[B];
    for (size_type r = 0; r < B; ++r) {
      p[r] = cells + RowOrigin(n, i + r);
      acc[r] = 0.0;
      for (size_type k = i + r; k < i + B; ++k) acc[r] += p[r][k] * x[k];
    }
    double a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
    double a4 = acc[4], a5 = acc[5], a6 = acc[6], a7 = acc[7];
    const double *p0 = p[0], *p1 = p[1], *p2 = p[2], *p3 = p[3];
    const double *p4 = p[4], *p5 = p[5], *p6 = p[6], *p7 = p[7];
    for (size_type k = i + B; k < L; ++k) {
      const double xk = x[k];
      a0 += p0[k] * xk;
      a1 += p1[k] * xk;
      a2 += p2[k] * xk;
      a3 += p3[k] * xk;
      a4 += p4[k] * xk;
      a5 += p5[k] * xk;
      a6 += p6[k] * xk;
      a7 += p7[k] * xk;
    }
    result += a0 * x[i];
    result += a1 * x[i + 1];
    result += a2 * x[i + 2];
    result += a3 * x[i + 3];
    result += a4 * x[i + 4];
    result += a5 * x[i + 5];
    result += a6 * x[i + 6];
    result += a7 * x[i + 7];
  }
  return AddRowsFrom(i, cells, n, x, L, result);
}

#ifdef LIBORV_HAVE_AVX2_KERNEL
namespace {
// Four rows in the four lanes of one register: four columns of each row are
// loaded and transposed, so that lane r receives row r's cells one column at a
// time and adds them in column order. Multiplication and addition stay
// separate instructions (no fused multiply-add), rounding exactly as the
// scalar loop does.
__attribute__((target("avx2"), always_inline)) inline __m256d FourRowsFourColumns(
    __m256d sum, const double* a, const double* b, const double* c, const double* d, size_type k, __m256d x0,
    __m256d x1, __m256d x2, __m256d x3) {
  const __m256d ra = _mm256_loadu_pd(a + k);
  const __m256d rb = _mm256_loadu_pd(b + k);
  const __m256d rc = _mm256_loadu_pd(c + k);
  const __m256d rd = _mm256_loadu_pd(d + k);
  const __m256d ab_lo = _mm256_unpacklo_pd(ra, rb);  // a0 b0 a2 b2
  const __m256d ab_hi = _mm256_unpackhi_pd(ra, rb);  // a1 b1 a3 b3
  const __m256d cd_lo = _mm256_unpacklo_pd(rc, rd);  // c0 d0 c2 d2
  const __m256d cd_hi = _mm256_unpackhi_pd(rc, rd);  // c1 d1 c3 d3
  sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_permute2f128_pd(ab_lo, cd_lo, 0x20), x0));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_permute2f128_pd(ab_hi, cd_hi, 0x20), x1));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_permute2f128_pd(ab_lo, cd_lo, 0x31), x2));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_permute2f128_pd(ab_hi, cd_hi, 0x31), x3));
  return sum;
}
}  // namespace

__attribute__((target("avx2"))) double RealQuadraticFormAvx2(const double* cells, size_type n, const double* x,
                                                              size_type L) {
  constexpr size_type B = 16;  // rows per block: four registers of four
  double result = 0.0;
  size_type i = 0;
  for (; i + B <= L; i += B) {
    const double* p[B];
    alignas(32) double acc[B];
    // The triangle of the block's own columns, row by row.
    for (size_type r = 0; r < B; ++r) {
      p[r] = cells + RowOrigin(n, i + r);
      double a = 0.0;
      for (size_type k = i + r; k < i + B; ++k) a += p[r][k] * x[k];
      acc[r] = a;
    }
    size_type k = i + B;
    if (k + 4 <= L) {
      __m256d s0 = _mm256_load_pd(acc), s1 = _mm256_load_pd(acc + 4);
      __m256d s2 = _mm256_load_pd(acc + 8), s3 = _mm256_load_pd(acc + 12);
      for (; k + 4 <= L; k += 4) {
        const __m256d x0 = _mm256_broadcast_sd(x + k), x1 = _mm256_broadcast_sd(x + k + 1);
        const __m256d x2 = _mm256_broadcast_sd(x + k + 2), x3 = _mm256_broadcast_sd(x + k + 3);
        s0 = FourRowsFourColumns(s0, p[0], p[1], p[2], p[3], k, x0, x1, x2, x3);
        s1 = FourRowsFourColumns(s1, p[4], p[5], p[6], p[7], k, x0, x1, x2, x3);
        s2 = FourRowsFourColumns(s2, p[8], p[9], p[10], p[11], k, x0, x1, x2, x3);
        s3 = FourRowsFourColumns(s3, p[12], p[13], p[14], p[15], k, x0, x1, x2, x3);
      }
      _mm256_store_pd(acc, s0);
      _mm256_store_pd(acc + 4, s1);
      _mm256_store_pd(acc + 8, s2);
      _mm256_store_pd(acc + 12, s3);
    }
    for (size_type r = 0; r < B; ++r) {
      double a = acc[r];
      for (size_type kk = k; kk < L; ++kk) a += p[r][kk] * x[kk];
      result += a * x[i + r];
    }
  }
  return AddRowsFrom(i, cells, n, x, L, result);
}
#endif

bool HaveAvx2() {
#ifdef LIBORV_HAVE_AVX2_KERNEL
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

double RealQuadraticForm(const double* cells, size_type n, const double* x, size_type L) {
#ifdef LIBORV_HAVE_AVX2_KERNEL
  if (HaveAvx2()) return RealQuadraticFormAvx2(cells, n, x, L);
#endif
  return RealQuadraticFormScalar(cells, n, x, L);
}

namespace {

// The exact integer quadratic form. A product of two 32-bit values always
// fits in 64 bits, and the sums nearly always do. Rows may cancel, so a sum
// that leaves 64 bits on the way says nothing of the result: then the form is
// made again in 128 bits, which raises only beyond 2^127.
WideInt IntQuadraticForm(const int* cells, size_type n, const int* x, size_type L) {
  std::int64_t result = 0;
  bool wide = false;
  for (size_type i = 0; i < L && !wide; ++i) {
    const int* row = cells + RowOrigin(n, i);
    std::int64_t acc = 0;
    for (size_type k = i; k < L; ++k) {
      wide |= __builtin_add_overflow(acc, static_cast<std::int64_t>(row[k]) * x[k], &acc);
    }
    std::int64_t term = 0;
    wide |= __builtin_mul_overflow(acc, x[i], &term);
    wide |= __builtin_add_overflow(result, term, &result);
  }
  if (!wide) return result;
  WideInt exact = 0;
  for (size_type i = 0; i < L; ++i) {
    const int* row = cells + RowOrigin(n, i);
    WideInt acc = 0;
    for (size_type k = i; k < L; ++k) acc = CheckedAddWide(acc, static_cast<std::int64_t>(row[k]) * x[k]);
    exact = CheckedAddWide(exact, CheckedMulWide(acc, x[i]));
  }
  return exact;
}

template <class Kind, class M>
Poly<Kind, typename MatrixTraits<M>::coef_type> CellsToPoly(const M& m) {
  using T = typename MatrixTraits<M>::coef_type;
  using P = Poly<Kind, T>;
  const size_type n = m.size();
  P poly;
  const T* cells = m.data();
  const size_type count = m.cell_count();
  size_type nonzero = 0;
  for (size_type k = 0; k < count; ++k) nonzero += IsZero(cells[k]) ? 0 : 1;
  // Every cell is its own term, so the terms are appended without lookups:
  // the index is built only if the polynomial is ever looked up. Inserting
  // each into an index instead took 290 ns a term at 2000 variables (2M
  // terms), one cache miss after another, against 40 ns at 250.
  poly.terms.ReserveEntries(nonzero);
  for (size_type i = 0; i < n; ++i) {
    const T* row = m.RowData(i);
    const Index vi = static_cast<Index>(i);
    poly.AppendDistinct(P::Key::FromNormalized(IndexVector{vi}), row[0]);
    for (size_type j = i + 1; j < n; ++j) {
      if (!IsZero(row[j - i])) poly.AppendDistinct(P::Key::FromNormalized(IndexVector{vi, static_cast<Index>(j)}), row[j - i]);
    }
  }
  return poly;
}

}  // namespace
}  // namespace matrix_detail

// ---- storage -------------------------------------------------------------------------

template <class Derived, class T>
void QuboMatrixBase<Derived, T>::Resize(size_type n) {
  if (n == n_) return;
  auto storage = Allocate(n, /*zero=*/true);
  const size_type keep = std::min(n, n_);
  for (size_type i = 0; i < keep; ++i) std::copy_n(RowData(i), keep - i, storage.get() + Position(n, i, i));
  n_ = n;
  cells_ = std::move(storage);
}

template <class Derived, class T>
std::ostream& QuboMatrixBase<Derived, T>::Print(std::ostream& os) const {
  if (n_ == 0) return os << "[]";
  os << '[';
  for (size_type i = 0; i < n_; ++i) {
    os << (i == 0 ? "[" : " [");
    const T* row = RowData(i);
    for (size_type j = 0; j < n_; ++j) {
      if (j != 0) os << ", ";
      if (j < i) {
        os << T(0);
      } else {
        os << row[j - i];
      }
    }
    os << ']';
    if (i + 1 < n_) os << ",\n";
  }
  return os << ']';
}

template <class Derived, class T>
std::string QuboMatrixBase<Derived, T>::ToString() const {
  TextStream os;
  Print(os);
  return os.str();
}

// ---- energy --------------------------------------------------------------------------

template <class Derived, class T>
auto QuboMatrixBase<Derived, T>::QuadraticFormWide(const T* x, size_type len) const -> Wide {
  const size_type L = std::min(n_, len);
  if (L == 0) return Wide(0);
  if constexpr (std::is_same_v<T, double>) {
    return matrix_detail::RealQuadraticForm(cells_.get(), n_, x, L);
  } else {
    return matrix_detail::IntQuadraticForm(cells_.get(), n_, x, L);
  }
}

template <class Derived, class T>
T QuboMatrixBase<Derived, T>::QuadraticForm(const T* x, size_type len) const {
  if constexpr (std::is_same_v<T, int>) {
    return NarrowWide(QuadraticFormWide(x, len));
  } else {
    return QuadraticFormWide(x, len);
  }
}

template <class T>
T QuboMatrix<T>::Evaluate(const std::vector<int>& x) const {
  if constexpr (std::is_same_v<T, int>) {
    return this->QuadraticForm(x.data(), x.size());
  } else {
    const std::vector<double> values(x.begin(), x.end());
    return this->QuadraticForm(values.data(), values.size());
  }
}

template <class T>
T QuboMatrix<T>::EvaluatePlus(const std::vector<int>& x, T constant) const {
  if constexpr (std::is_same_v<T, int>) {
    return NarrowWide(CheckedAddWide(this->QuadraticFormWide(x.data(), x.size()), constant));
  } else {
    return Evaluate(x) + constant;
  }
}

template <class T>
T IsingMatrix<T>::Evaluate(const T* x, std::uint64_t len) const {
  return EnergyFromQuadraticForm(this->QuadraticFormWide(x, len), x, len);
}

template <class T>
T IsingMatrix<T>::EvaluatePlus(const std::vector<int>& x, T constant) const {
  if constexpr (std::is_same_v<T, int>) {
    return NarrowWide(
        CheckedAddWide(WideIsingEnergy(this->QuadraticFormWide(x.data(), x.size()), x.data(), x.size()), constant));
  } else {
    return Evaluate(x) + constant;
  }
}

template <class T>
WideInt IsingMatrix<T>::WideIsingEnergy(WideInt e, const int* x, std::uint64_t len) const
  requires std::is_same_v<T, int>
{
  const std::uint64_t L = std::min(this->size(), len);
  WideInt d = 0;
  for (std::uint64_t i = 0; i < L; ++i) {
    d = CheckedAddWide(d, (static_cast<std::int64_t>(x[i]) - 1) * this->RowData(i)[0]);
  }
  return CheckedAddWide(e, d);
}

template <class T>
T IsingMatrix<T>::EnergyFromQuadraticForm(std::conditional_t<std::is_same_v<T, int>, WideInt, double> e,
                                          const T* x, std::uint64_t len) const {
  const std::uint64_t L = std::min(this->size(), len);
  if constexpr (std::is_same_v<T, int>) {
    return NarrowWide(WideIsingEnergy(e, x, len));
  } else {
    double d = 0.0;
    for (std::uint64_t i = 0; i < L; ++i) d += (x[i] - 1.0) * this->RowData(i)[0];
    const double energy = e + d;
    if (std::isfinite(energy)) return energy;
    // The form counts each diagonal cell once and the correction takes it
    // back twice where the spin is -1, so cells near the largest double
    // overflow there though the energy itself is finite. For spins (values
    // other than -1 and 1 take the formula as it is) the energy is then
    // summed again term by term, as the polynomial of the cells sums it; an
    // energy that is really infinite or undefined stays so.
    for (std::uint64_t i = 0; i < L; ++i) {
      if (x[i] != 1.0 && x[i] != -1.0) return energy;
    }
    double direct = 0.0;
    for (std::uint64_t i = 0; i < L; ++i) {
      const T* row = this->RowData(i);
      direct += row[0] * x[i];
      for (std::uint64_t j = i + 1; j < L; ++j) direct += row[j - i] * x[i] * x[j];
    }
    return direct;
  }
}

template <class T>
T IsingMatrix<T>::Evaluate(const std::vector<int>& x) const
  requires std::is_same_v<T, double>
{
  const std::vector<double> values(x.begin(), x.end());
  return Evaluate(values.data(), values.size());
}

// ---- polynomials ---------------------------------------------------------------------

template <class T>
Poly<Binary, T> QuboMatrix<T>::ToPoly() const {
  return matrix_detail::CellsToPoly<Binary>(*this);
}

template <class T>
Poly<Ising, T> IsingMatrix<T>::ToPoly() const {
  return matrix_detail::CellsToPoly<Ising>(*this);
}

template <class Kind, Coefficient T>
std::pair<MatrixOf<Kind, T>, T> PolyToMatrix(const Poly<Kind, T>& poly, std::uint64_t n, MatrixOf<Kind, T> start) {
  // Both checks run over every term before a cell is touched, so a refused
  // polynomial never leaves a partly filled matrix behind.
  for (const auto& [key, coef] : poly.terms) {
    if (key.size() > 2) ThrowNotQuadraticEquation();
  }
  for (const auto& [key, coef] : poly.terms) {
    if (!key.empty() && key.back() >= n) {
      throw std::out_of_range("variable index " + std::to_string(key.back()) + " is not below the matrix size " +
                              std::to_string(n));
    }
  }
  if (start.size() != n) start.Resize(n);
  T constant = 0;
  for (const auto& [key, coef] : poly.terms) {
    switch (key.size()) {
      case 0:
        constant = AddCoef(constant, coef);
        break;
      case 1: {
        T& cell = start.RowData(key[0])[0];
        cell = AddCoef(cell, coef);
        break;
      }
      default: {
        T& cell = start.RowData(key[0])[key[1] - key[0]];
        cell = AddCoef(cell, coef);
        break;
      }
    }
  }
  return {std::move(start), constant};
}

template <class Kind, Coefficient T>
std::pair<MatrixOf<Kind, T>, T> ConvertToMatrix(const Poly<Kind, T>& poly) {
  // Counted in 64 bits: the largest index 4294967295 asks for 2^32 rows, which
  // is refused as too large instead of wrapping to an empty matrix.
  const std::uint64_t n = static_cast<std::uint64_t>(poly.MaxIndex()) + 1;
  return PolyToMatrix<Kind, T>(poly, n, MatrixOf<Kind, T>());
}

// ---- binary and Ising forms -----------------------------------------------------------

template <class T>
std::pair<IsingMatrix<T>, T> QuboMatrix<T>::ToIsingMatrix(bool ascending) const {
  const std::uint64_t n = this->size();
  IsingMatrix<T> J(n);
  if constexpr (std::is_same_v<T, double>) {
    double c = 0.0;
    const double sign = ascending ? 1.0 : -1.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double* q = this->RowData(i);
      double* row = J.RowData(i);
      const double g = q[0] * 0.5;
      c += g;
      row[0] += sign * g;
      std::uint64_t diag_j = IsingMatrix<T>::Position(n, i, i);
      for (std::uint64_t j = i + 1; j < n; ++j) {
        diag_j += n - (j - 1);  // position of (j, j)
        const double h = q[j - i] * 0.25;
        row[j - i] += h;
        row[0] += sign * h;
        J.data()[diag_j] += sign * h;
        c += h;
      }
    }
    return {std::move(J), c};
  } else {
    // Halving the diagonal and quartering the cells above it must be exact, or
    // the integer result would silently differ from the binary matrix.
    for (std::uint64_t i = 0; i < n; ++i) {
      const int* q = this->RowData(i);
      bool exact = q[0] % 2 == 0;
      for (std::uint64_t j = i + 1; j < n && exact; ++j) exact = q[j - i] % 4 == 0;
      if (!exact) {
        throw std::invalid_argument(
            "the Ising form of this integer matrix is not integral: every diagonal element must be even and every "
            "element above the diagonal a multiple of 4; convert a real matrix instead");
      }
    }
    const std::int64_t sign = ascending ? 1 : -1;
    // Exact sums in 64 bits, narrowed once at the end.
    std::vector<std::int64_t> diag(n, 0);
    std::int64_t c = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const int* q = this->RowData(i);
      int* row = J.RowData(i);
      const std::int64_t g = q[0] / 2;
      c = CheckedAdd64(c, g);
      diag[i] = CheckedAdd64(diag[i], sign * g);
      for (std::uint64_t j = i + 1; j < n; ++j) {
        const int h = q[j - i] / 4;
        row[j - i] = h;
        diag[i] = CheckedAdd64(diag[i], sign * h);
        diag[j] = CheckedAdd64(diag[j], sign * h);
        c = CheckedAdd64(c, h);
      }
    }
    for (std::uint64_t i = 0; i < n; ++i) J.RowData(i)[0] = CheckedNarrow(diag[i]);
    return {std::move(J), CheckedNarrow(c)};
  }
}

template <class T>
std::pair<QuboMatrix<T>, T> IsingMatrix<T>::ToQuboMatrix(bool ascending) const {
  const std::uint64_t n = this->size();
  QuboMatrix<T> Q(n);
  if constexpr (std::is_same_v<T, double>) {
    double c = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double* J = this->RowData(i);
      double* row = Q.RowData(i);
      const double g = J[0];
      if (ascending) {
        row[0] += 2 * g;
        c -= g;
      } else {
        row[0] -= 2 * g;
        c += g;
      }
      std::uint64_t diag_j = QuboMatrix<T>::Position(n, i, i);
      for (std::uint64_t j = i + 1; j < n; ++j) {
        diag_j += n - (j - 1);
        const double h = J[j - i];
        row[j - i] += 4 * h;
        row[0] -= 2 * h;
        Q.data()[diag_j] -= 2 * h;
        c += h;
      }
    }
    return {std::move(Q), c};
  } else {
    const std::int64_t sign = ascending ? 1 : -1;
    // Exact sums in 64 bits, narrowed once at the end.
    std::vector<std::int64_t> diag(n, 0);
    std::int64_t c = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const int* J = this->RowData(i);
      int* row = Q.RowData(i);
      const std::int64_t g = J[0];
      diag[i] = CheckedAdd64(diag[i], 2 * sign * g);
      c = CheckedAdd64(c, -sign * g);
      for (std::uint64_t j = i + 1; j < n; ++j) {
        const std::int64_t h = J[j - i];
        row[j - i] = CheckedMul(4, J[j - i]);
        diag[i] = CheckedAdd64(diag[i], -2 * h);
        diag[j] = CheckedAdd64(diag[j], -2 * h);
        c = CheckedAdd64(c, h);
      }
    }
    for (std::uint64_t i = 0; i < n; ++i) Q.RowData(i)[0] = CheckedNarrow(diag[i]);
    return {std::move(Q), CheckedNarrow(c)};
  }
}

template class QuboMatrixBase<QuboMatrix<double>, double>;
template class QuboMatrixBase<QuboMatrix<int>, int>;
template class QuboMatrixBase<IsingMatrix<double>, double>;
template class QuboMatrixBase<IsingMatrix<int>, int>;
template class QuboMatrix<double>;
template class QuboMatrix<int>;
template class IsingMatrix<double>;
template class IsingMatrix<int>;

#define LIBORV_INSTANTIATE_POLY_TO_MATRIX(Kind, T)                                                            \
  template std::pair<MatrixOf<Kind, T>, T> PolyToMatrix<Kind, T>(const Poly<Kind, T>&, std::uint64_t, \
                                                                   MatrixOf<Kind, T>);                  \
  template std::pair<MatrixOf<Kind, T>, T> ConvertToMatrix<Kind, T>(const Poly<Kind, T>&);
LIBORV_INSTANTIATE_POLY_TO_MATRIX(Binary, double)
LIBORV_INSTANTIATE_POLY_TO_MATRIX(Binary, int)
LIBORV_INSTANTIATE_POLY_TO_MATRIX(Ising, double)
LIBORV_INSTANTIATE_POLY_TO_MATRIX(Ising, int)
#undef LIBORV_INSTANTIATE_POLY_TO_MATRIX

}  // namespace liborv
