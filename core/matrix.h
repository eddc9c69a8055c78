// Upper-triangular coefficient matrices of quadratic polynomials.
//
// A matrix of size n holds a quadratic polynomial without its constant term:
// cell (i, i) is the coefficient of the linear term of variable i, cell (i, j)
// with i < j that of the product of variables i and j. Only the cells with
// i <= j exist; they are packed row by row, each row from its diagonal cell to
// the last column, in one contiguous array of n(n+1)/2 values:
//
//   (0,0) (0,1) ... (0,n-1) (1,1) ... (1,n-1) ... (n-1,n-1)
//
// `QuboMatrix<T>` is the matrix of a polynomial over binary variables (the sum
// of U(i,j) q_i q_j over i <= j), `IsingMatrix<T>` that of a polynomial over
// Ising variables (the sum of J(i,j) s_i s_j over i < j plus J(i,i) s_i).
// T is `double` or a 32-bit `int`. Both share their storage and most of their
// operations through `QuboMatrixBase`.
//
// Integer matrices never wrap: a sum, product, quotient, energy or converted
// value that leaves the 32-bit range raises std::overflow_error, an integer
// division by zero raises liborv::ZeroDivisionError, and the operand is left
// as it was. Every element access checks both indices.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/checked.h"
#include "core/poly.h"

namespace liborv {

template <class T>
class QuboMatrix;
template <class T>
class IsingMatrix;

// The matrix type of a variable kind and coefficient type.
template <class Kind, class T>
using MatrixOf = std::conditional_t<Kind::kIsBinary, QuboMatrix<T>, IsingMatrix<T>>;

template <class M>
struct MatrixTraits;
template <class T>
struct MatrixTraits<QuboMatrix<T>> {
  using kind_type = Binary;
  using coef_type = T;
};
template <class T>
struct MatrixTraits<IsingMatrix<T>> {
  using kind_type = Ising;
  using coef_type = T;
};

template <class M>
concept AnyMatrix = requires { typename MatrixTraits<std::remove_cvref_t<M>>::kind_type; };

template <class A, class B>
concept SameMatrixKind = AnyMatrix<A> && AnyMatrix<B> &&
                         std::is_same_v<typename MatrixTraits<std::remove_cvref_t<A>>::kind_type,
                                        typename MatrixTraits<std::remove_cvref_t<B>>::kind_type>;

template <class C>
concept Coefficient = std::is_same_v<C, int> || std::is_same_v<C, double>;

// `double` as soon as one side is real.
template <class A, class B>
using CommonCoef = std::conditional_t<std::is_same_v<A, int> && std::is_same_v<B, int>, int, double>;

// Raised when the cells of a requested size cannot be held; a std::bad_alloc
// (Python MemoryError) that says what was asked for.
class MatrixTooLarge : public std::bad_alloc {
 public:
  const char* what() const noexcept override {
    return "matrix size too large: its n(n+1)/2 cells cannot be allocated";
  }
};

// n(n+1)/2 without wrap-around; a count whose bytes do not fit in the address
// space raises MatrixTooLarge rather than allocating a short array.
template <class T>
std::uint64_t TriangleCellCount(std::uint64_t n) {
  if (n == std::numeric_limits<std::uint64_t>::max()) throw MatrixTooLarge();
  std::uint64_t a = n, b = n + 1;
  if (a % 2 == 0) {
    a /= 2;
  } else {
    b /= 2;
  }
  std::uint64_t cells;
  if (__builtin_mul_overflow(a, b, &cells)) throw MatrixTooLarge();
  if (cells > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T)) {
    throw MatrixTooLarge();
  }
  return cells;
}

// ---- dense sources ------------------------------------------------------------
// Constructors and comparisons read dense data through two small protocols, so
// that numpy buffers, typed vectors and Python sequences are all read in place:
//   flat source: s.size() values, s[k] an arithmetic value;
//   row source:  s.size() rows, s[i] a row r with r.size() entries and r[j] an
//                arithmetic value.
// Entries are fetched only when they are used, so entries below the diagonal of
// square input are never read.

template <class S>
concept FlatSource = requires(const S& s, std::uint64_t k) {
  { s.size() } -> std::convertible_to<std::uint64_t>;
  requires std::is_arithmetic_v<std::remove_cvref_t<decltype(s[k])>>;
};

template <class S>
concept RowSource = requires(const S& s, std::uint64_t k) {
  { s.size() } -> std::convertible_to<std::uint64_t>;
  { s[k].size() } -> std::convertible_to<std::uint64_t>;
  requires std::is_arithmetic_v<std::remove_cvref_t<decltype(s[k][k])>>;
};

// One value of dense data as a coefficient. Real targets take the nearest
// double. Integer targets keep the exact value or raise: a value outside the
// 32-bit range raises std::overflow_error, a non-finite real
// std::invalid_argument, and a finite real is truncated toward zero.
[[noreturn]] inline void ThrowValueOutOfIntRange() {
  throw std::overflow_error("value does not fit in a 32-bit integer coefficient");
}

template <class T, class V>
T CoefFrom(V v) {
  if constexpr (std::is_same_v<T, double>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_floating_point_v<V>) {
    return TruncateToInt(static_cast<double>(v));
  } else {
    if (!std::in_range<int>(v)) ThrowValueOutOfIntRange();
    return static_cast<int>(v);
  }
}

namespace matrix_detail {

// Dense comparisons: an entry below the diagonal must be zero, an entry on or
// above it must match the cell. Integer matrices compare integer data by
// value, and real data as a double, which holds every int and float exactly
// (in single precision 16777217 and 16777216 were one value). Real values
// match when they are equal (equal infinities too) or within the tolerance;
// a NaN matches nothing, not even a NaN, as a NaN coefficient makes two
// polynomials unequal. The dense comparisons take a difference of exactly
// the tolerance as a match (kInclusive), the comparison of two matrices
// does not.
template <bool kInclusive = true, class F>
bool RealsDiffer(F a, F b, F tolerance) {
  if (a == b) return false;
  const F d = std::fabs(a - b);
  return kInclusive ? !(d <= tolerance) : !(d < tolerance);
}

template <class V>
bool BelowDiagonalNonZero(V x) {
  if constexpr (std::is_integral_v<V>) {
    return x != 0;
  } else if constexpr (std::is_same_v<V, float>) {
    return RealsDiffer(x, 0.0f, static_cast<float>(kZeroTolerance));
  } else {
    return RealsDiffer(static_cast<double>(x), 0.0, kZeroTolerance);
  }
}

template <class T, class V>
bool EntryDiffers(V x, T m) {
  if constexpr (std::is_same_v<T, double>) {
    return RealsDiffer(static_cast<double>(x), m, kZeroTolerance);
  } else if constexpr (std::is_integral_v<V>) {
    return std::cmp_not_equal(x, m);
  } else {
    return RealsDiffer(static_cast<double>(x), static_cast<double>(m), kZeroTolerance);
  }
}

// The loops of the real quadratic form over the first L rows and columns of a
// packed matrix of size n. Both give exactly the plain loop's result; the AVX2
// one is used when the processor has it. Exposed so that tests can hold each
// of them to the plain loop.
double RealQuadraticFormScalar(const double* cells, std::uint64_t n, const double* x, std::uint64_t L);
#if defined(__x86_64__) && defined(__GNUC__)
#define LIBORV_HAVE_AVX2_KERNEL 1
__attribute__((target("avx2"))) double RealQuadraticFormAvx2(const double* cells, std::uint64_t n, const double* x,
                                                              std::uint64_t L);
#endif
bool HaveAvx2();
// The quadratic form by the fastest of the loops above (L >= 1).
double RealQuadraticForm(const double* cells, std::uint64_t n, const double* x, std::uint64_t L);

// The cells of a matrix come from the C allocator, so that a zero matrix can
// use calloc, which does not write again a large block fresh from the system
// (already zero). The pages of a block of 1 MiB or more are then made in one
// system call per thread (ranges of pages shared among the CPUs), before
// anything touches them: filling the 400 MB matrix of a 10000-variable model
// otherwise takes 100k page faults (200k when a cell is read before it is
// written: the zero page first), 0.35 s against 0.17 s in one call. Huge
// pages (MADV_HUGEPAGE) were measured too and not kept: on a virtual
// machine, whose host backs memory on first touch, fresh huge pages took 0.1
// to 1 s for the same matrix, while small ones come from memory the process
// has just freed.
struct FreeCells {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using CellStorage = std::unique_ptr<T[], FreeCells>;
void PrefaultCells(void* p, std::size_t bytes) noexcept;

}  // namespace matrix_detail

// ---- storage and shared operations ---------------------------------------------

template <class Derived, class T>
class QuboMatrixBase {
  static_assert(Coefficient<T>);

 public:
  using value_type = T;
  using size_type = std::uint64_t;

  // The empty matrix: size 0, no cells.
  QuboMatrixBase() = default;

  // The n x n zero matrix.
  explicit QuboMatrixBase(size_type n) : n_(n), cells_(Allocate(n, /*zero=*/true)) {}

  // From n and flat values: n*n values (full square, row by row, the part below
  // the diagonal skipped) or n(n+1)/2 values (the packed upper triangle). Any
  // other count raises std::invalid_argument "matrix size is not the same"
  // before anything is allocated.
  template <FlatSource Values>
  QuboMatrixBase(size_type n, const Values& values) {
    const size_type cells = TriangleCellCount<T>(n);
    const size_type m = static_cast<size_type>(values.size());
    size_type square = 0;
    const bool is_square = !__builtin_mul_overflow(n, n, &square) && m == square;
    if (!is_square && m != cells) ThrowSizeMismatch();
    auto storage = Allocate(n, /*zero=*/false);
    T* out = storage.get();
    if (is_square) {
      for (size_type i = 0; i < n; ++i) {
        for (size_type j = i; j < n; ++j) *out++ = CoefFrom<T>(values[i * n + j]);
      }
    } else {
      for (size_type k = 0; k < cells; ++k) *out++ = CoefFrom<T>(values[k]);
    }
    n_ = n;
    cells_ = std::move(storage);
  }

  // From rows: n rows of n entries (full square; the entries left of the
  // diagonal are never read) or rows of n, n-1, ..., 1 entries (the upper
  // triangle from the diagonal). The square form is tested first. Other row
  // lengths raise std::invalid_argument "matrix size is not the same".
  template <RowSource Rows>
  explicit QuboMatrixBase(const Rows& rows) {
    const size_type n = static_cast<size_type>(rows.size());
    auto storage = Allocate(n, /*zero=*/false);
    bool square = true;
    for (size_type i = 0; i < n && square; ++i) square = static_cast<size_type>(rows[i].size()) == n;
    if (!square) {
      for (size_type i = 0; i < n; ++i) {
        if (static_cast<size_type>(rows[i].size()) != n - i) ThrowSizeMismatch();
      }
    }
    T* out = storage.get();
    for (size_type i = 0; i < n; ++i) {
      const auto& row = rows[i];
      const size_type first = square ? i : 0;
      for (size_type j = first; j < first + (n - i); ++j) *out++ = CoefFrom<T>(row[j]);
    }
    n_ = n;
    cells_ = std::move(storage);
  }

  QuboMatrixBase(const QuboMatrixBase& o) : n_(o.n_), cells_(Allocate(o.n_, /*zero=*/false)) {
    std::copy_n(o.cells_.get(), cell_count(), cells_.get());
  }
  QuboMatrixBase(QuboMatrixBase&& o) noexcept : n_(std::exchange(o.n_, 0)), cells_(std::move(o.cells_)) {}
  QuboMatrixBase& operator=(const QuboMatrixBase& o) {
    if (this != &o) {
      QuboMatrixBase copy(o);
      swap(copy);
    }
    return *this;
  }
  QuboMatrixBase& operator=(QuboMatrixBase&& o) noexcept {
    n_ = std::exchange(o.n_, 0);
    cells_ = std::move(o.cells_);
    return *this;
  }
  void swap(QuboMatrixBase& o) noexcept {
    std::swap(n_, o.n_);
    std::swap(cells_, o.cells_);
  }

  // ---- size and cells -------------------------------------------------------
  size_type size() const { return n_; }
  size_type size1() const { return n_; }
  size_type size2() const { return n_; }
  size_type cell_count() const { return n_ * (n_ + 1) / 2; }

  // Position of cell (i, j), i <= j < n, in the packed array.
  static size_type Position(size_type n, size_type i, size_type j) { return i * (2 * n - i + 1) / 2 + (j - i); }

  // Writable access. Raises std::out_of_range "bad index" when an index is not
  // below n or the cell lies below the diagonal (i > j).
  T& operator()(size_type i, size_type j) {
    if (i >= n_ || j >= n_ || i > j) ThrowBadIndex();
    return cells_[Position(n_, i, j)];
  }
  // Read-only access: 0 below the diagonal; std::out_of_range "bad index" when
  // an index is not below n.
  T operator()(size_type i, size_type j) const {
    if (i >= n_ || j >= n_) ThrowBadIndex();
    return i > j ? T(0) : cells_[Position(n_, i, j)];
  }

  // Unchecked views for loops that already know their bounds: the packed cells,
  // and the n - i cells of row i, starting at its diagonal cell (i < n).
  T* data() { return cells_.get(); }
  const T* data() const { return cells_.get(); }
  T* RowData(size_type i) { return cells_.get() + Position(n_, i, i); }
  const T* RowData(size_type i) const { return cells_.get() + Position(n_, i, i); }

  // Makes the matrix n x n in place: the cells with j < min(old n, n) stay,
  // every other cell is 0. On an allocation failure nothing changes.
  void Resize(size_type n);

  // Every cell set to the other coefficient type's cell. Real to integer
  // truncates toward zero and raises (leaving this matrix unchanged) for a
  // non-finite or out-of-range value; sizes must agree (std::invalid_argument
  // "matrix size is not the same").
  template <AnyMatrix M>
    requires SameMatrixKind<M, Derived>
  void AssignFrom(const M& other) {
    if (other.size() != n_) ThrowSizeMismatch();
    auto storage = Allocate(n_, /*zero=*/false);
    const auto* src = other.data();
    const size_type cells = cell_count();
    for (size_type k = 0; k < cells; ++k) storage[k] = CoefFrom<T>(src[k]);
    cells_ = std::move(storage);
  }

  // The text form: rows of the full square, zeros below the diagonal, entries
  // in the stream's current format; "[]" for the empty matrix.
  std::ostream& Print(std::ostream& os) const;
  std::string ToString() const;

  // ---- energy ---------------------------------------------------------------
  // The sum of U(i,j) x_i x_j over i <= j < L, L = min(n, len): values past n
  // are ignored, missing values count as 0. Rows are summed in ascending column
  // order and added in ascending row order. Integer matrices compute exactly
  // and raise std::overflow_error when the result leaves the 32-bit range.
  T QuadraticForm(const T* x, size_type len) const;
  T QuadraticForm(const std::vector<T>& x) const { return QuadraticForm(x.data(), x.size()); }

  // ---- equality -------------------------------------------------------------
  // With a matrix of the same variable kind: equal sizes, and every pair of
  // cells equal (exactly for two integer matrices, else equal or
  // |a - b| < 1e-10; a NaN cell equals nothing).
  template <AnyMatrix M>
    requires SameMatrixKind<M, Derived>
  bool Equals(const M& o) const {
    using U = typename MatrixTraits<M>::coef_type;
    if (o.size() != n_) return false;
    const U* b = o.data();
    const T* a = data();
    const size_type cells = cell_count();
    for (size_type k = 0; k < cells; ++k) {
      if constexpr (std::is_same_v<T, int> && std::is_same_v<U, int>) {
        if (a[k] != b[k]) return false;
      } else {
        if (matrix_detail::RealsDiffer</*kInclusive=*/false>(static_cast<double>(a[k]), static_cast<double>(b[k]),
                                                            kZeroTolerance)) {
          return false;
        }
      }
    }
    return true;
  }

  // With dense rows: n rows of n entries, zeros (within 1e-10 for real data)
  // below the diagonal, entries on and above it matching the cells (within
  // 1e-10 when either side is real). The lower triangle is neither added to
  // nor compared with the upper one. Reading stops at the first difference.
  template <RowSource Rows>
  bool EqualsRows(const Rows& rows) const {
    if (static_cast<size_type>(rows.size()) != n_) return false;
    for (size_type i = 0; i < n_; ++i) {
      const auto& row = rows[i];
      if (static_cast<size_type>(row.size()) != n_) return false;
      for (size_type j = 0; j < i; ++j) {
        if (matrix_detail::BelowDiagonalNonZero(row[j])) return false;
      }
      const T* cells = RowData(i);
      for (size_type j = i; j < n_; ++j) {
        if (matrix_detail::EntryDiffers<T>(row[j], cells[j - i])) return false;
      }
    }
    return true;
  }

  // A friend of the derived class's exact type: a member would take its left
  // operand through a conversion to this base, so that `a == b` and its
  // reversed form b == a (which C++20 also tries) were equally good matches.
  template <AnyMatrix M>
    requires SameMatrixKind<M, Derived>
  friend bool operator==(const Derived& a, const M& o) {
    return a.Equals(o);
  }
  template <RowSource Rows>
  bool operator==(const Rows& rows) const {
    return EqualsRows(rows);
  }

 protected:
  // Cells for size n: zeroed, or left for the caller to write every one.
  static matrix_detail::CellStorage<T> Allocate(size_type n, bool zero) {
    const size_type cells = TriangleCellCount<T>(n);
    if (cells == 0) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(cells) * sizeof(T);
    void* p = zero ? std::calloc(static_cast<std::size_t>(cells), sizeof(T)) : std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    matrix_detail::PrefaultCells(p, bytes);
    return matrix_detail::CellStorage<T>(static_cast<T*>(p));
  }
  [[noreturn]] static void ThrowBadIndex() { throw std::out_of_range("bad index"); }
  [[noreturn]] static void ThrowSizeMismatch() { throw std::invalid_argument("matrix size is not the same"); }

  // The quadratic form before narrowing: the exact integer sum (128 bits,
  // raising only when that overflows) or the real sum.
  using Wide = std::conditional_t<std::is_same_v<T, int>, WideInt, double>;
  Wide QuadraticFormWide(const T* x, size_type len) const;

  size_type n_ = 0;
  matrix_detail::CellStorage<T> cells_;
};

template <class Derived, class T>
std::ostream& operator<<(std::ostream& os, const QuboMatrixBase<Derived, T>& m) {
  return m.Print(os);
}

// ---- the two matrix kinds -------------------------------------------------------

template <class T>
class QuboMatrix : public QuboMatrixBase<QuboMatrix<T>, T> {
  using Base = QuboMatrixBase<QuboMatrix<T>, T>;

 public:
  using kind_type = Binary;
  using Base::Base;

  // The energy of a solution: the values converted to T, then QuadraticForm.
  T Evaluate(const std::vector<int>& x) const;
  T Evaluate(const std::vector<T>& x) const
    requires std::is_same_v<T, double>
  {
    return this->QuadraticForm(x);
  }
  // Evaluate(x) + constant; an integer sum is narrowed once, so it raises
  // only when the total does not fit.
  T EvaluatePlus(const std::vector<int>& x, T constant) const;

  // The binary polynomial of the cells (no constant term); cells that the
  // polynomial counts as zero give no term. Symbol "q".
  Poly<Binary, T> ToPoly() const;

  // The Ising matrix J and constant c with energy(Q, q) = energy(J, s) + c,
  // s = 2q - 1 when ascending, s = 1 - 2q otherwise. An integer matrix whose
  // Ising form is not integral (a diagonal cell that is odd, or a cell above
  // the diagonal that is not a multiple of 4) raises std::invalid_argument.
  std::pair<IsingMatrix<T>, T> ToIsingMatrix(bool ascending) const;
};

template <class T>
class IsingMatrix : public QuboMatrixBase<IsingMatrix<T>, T> {
  using Base = QuboMatrixBase<IsingMatrix<T>, T>;

 public:
  using kind_type = Ising;
  using Base::Base;

  // The Ising energy: the sum of J(i,j) x_i x_j over i < j < L plus the sum of
  // J(i,i) x_i over i < L, computed as QuadraticForm plus the sum of
  // (x_i - 1) J(i,i). Integer matrices compute exactly and raise
  // std::overflow_error when the result leaves the 32-bit range.
  T Evaluate(const std::vector<T>& x) const { return Evaluate(x.data(), x.size()); }
  T Evaluate(const std::vector<int>& x) const
    requires std::is_same_v<T, double>;
  T Evaluate(const T* x, std::uint64_t len) const;
  // Evaluate(x) + constant; an integer sum is narrowed once, so it raises
  // only when the total does not fit.
  T EvaluatePlus(const std::vector<int>& x, T constant) const;
  // The Ising energy of x from e, the quadratic form of the same x (as
  // QuadraticForm before narrowing): Evaluate is this applied to
  // QuadraticForm's sum, so an energy computed in bulk stays the same.
  T EnergyFromQuadraticForm(std::conditional_t<std::is_same_v<T, int>, WideInt, double> e, const T* x,
                            std::uint64_t len) const;

 private:
  // The integer energy of x from e before narrowing.
  WideInt WideIsingEnergy(WideInt e, const int* x, std::uint64_t len) const
    requires std::is_same_v<T, int>;

 public:

  // The Ising polynomial of the cells (diagonal cells are linear terms).
  // Symbol: the current Ising default symbol.
  Poly<Ising, T> ToPoly() const;

  // The binary matrix Q and constant c with energy(J, s) = energy(Q, q) + c.
  std::pair<QuboMatrix<T>, T> ToQuboMatrix(bool ascending) const;
};

// ---- polynomials ---------------------------------------------------------------

// Resizes start to n when its size differs, then adds every linear term to its
// diagonal cell and every quadratic term to its cell, and returns the matrix
// with the constant term. A term of degree 3 or more raises
// std::invalid_argument "argument poly must be quadratic equation"; a variable
// index not below n raises std::out_of_range. Both are checked before any cell
// is written.
template <class Kind, Coefficient T>
std::pair<MatrixOf<Kind, T>, T> PolyToMatrix(const Poly<Kind, T>& poly, std::uint64_t n, MatrixOf<Kind, T> start);

// PolyToMatrix with n = 1 + the largest variable index (1 when the polynomial
// has no variable).
template <class Kind, Coefficient T>
std::pair<MatrixOf<Kind, T>, T> ConvertToMatrix(const Poly<Kind, T>& poly);

// ---- arithmetic ----------------------------------------------------------------
// Cell by cell over the stored triangle. A result has the variable kind of its
// left (or only) matrix operand; a sum or difference has the larger of the two
// sizes, a cell that only one operand has counting as 0 in the other. The
// coefficient type is double as soon as one operand is real. Integer results
// are checked.

namespace matrix_detail {

template <class M, class U>
using Rebind = MatrixOf<typename MatrixTraits<M>::kind_type, U>;

// a op b cell by cell, at the larger of the two sizes: a cell that only one
// operand has meets 0 (a sum at the left operand's size dropped the rest of
// a larger right one, and a + b differed from b + a).
template <class R, class A, class B, class Op>
Rebind<A, R> CombineCells(const A& a, const B& b, Op op) {
  using size_type = std::uint64_t;
  const size_type na = a.size(), nb = b.size();
  const size_type n = std::max(na, nb);
  Rebind<A, R> out(n);
  for (size_type i = 0; i < n; ++i) {
    R* ro = out.RowData(i);
    const size_type la = i < na ? na - i : 0;
    const size_type lb = i < nb ? nb - i : 0;
    const auto* ra = la ? a.RowData(i) : nullptr;
    const auto* rb = lb ? b.RowData(i) : nullptr;
    const size_type shared = std::min(la, lb);
    for (size_type k = 0; k < shared; ++k) ro[k] = op(ra[k], rb[k]);
    for (size_type k = shared; k < la; ++k) ro[k] = static_cast<R>(ra[k]);
    for (size_type k = shared; k < lb; ++k) ro[k] = op(R(0), rb[k]);
  }
  return out;
}

template <class R>
struct AddCell {
  template <class X, class Y>
  R operator()(X x, Y y) const {
    if constexpr (std::is_same_v<R, int>) {
      return CheckedAdd(x, y);
    } else {
      return static_cast<double>(x) + static_cast<double>(y);
    }
  }
};
template <class R>
struct SubtractCell {
  template <class X, class Y>
  R operator()(X x, Y y) const {
    if constexpr (std::is_same_v<R, int>) {
      return CheckedSub(x, y);
    } else {
      return static_cast<double>(x) - static_cast<double>(y);
    }
  }
};

}  // namespace matrix_detail

template <AnyMatrix A, AnyMatrix B>
  requires SameMatrixKind<A, B>
auto operator+(const A& a, const B& b) {
  using R = CommonCoef<typename MatrixTraits<A>::coef_type, typename MatrixTraits<B>::coef_type>;
  return matrix_detail::CombineCells<R>(a, b, matrix_detail::AddCell<R>{});
}

template <AnyMatrix A, AnyMatrix B>
  requires SameMatrixKind<A, B>
auto operator-(const A& a, const B& b) {
  using R = CommonCoef<typename MatrixTraits<A>::coef_type, typename MatrixTraits<B>::coef_type>;
  return matrix_detail::CombineCells<R>(a, b, matrix_detail::SubtractCell<R>{});
}

// In place: the whole result is computed first, so a failure leaves the left
// operand unchanged and a += a doubles every cell. An integer matrix takes only
// integer operands.
template <AnyMatrix A, AnyMatrix B>
  requires SameMatrixKind<A, B> &&
           std::is_same_v<typename MatrixTraits<A>::coef_type,
                          CommonCoef<typename MatrixTraits<A>::coef_type, typename MatrixTraits<B>::coef_type>>
A& operator+=(A& a, const B& b) {
  a = a + b;
  return a;
}

template <AnyMatrix A, AnyMatrix B>
  requires SameMatrixKind<A, B> &&
           std::is_same_v<typename MatrixTraits<A>::coef_type,
                          CommonCoef<typename MatrixTraits<A>::coef_type, typename MatrixTraits<B>::coef_type>>
A& operator-=(A& a, const B& b) {
  a = a - b;
  return a;
}

// m * c and c * m: a new matrix; int times int is a checked integer product.
template <AnyMatrix M, Coefficient S>
auto operator*(const M& m, S c) {
  using T = typename MatrixTraits<M>::coef_type;
  using R = CommonCoef<T, S>;
  matrix_detail::Rebind<M, R> out(m.size());
  const T* src = m.data();
  R* dst = out.data();
  const std::uint64_t cells = m.cell_count();
  for (std::uint64_t k = 0; k < cells; ++k) {
    if constexpr (std::is_same_v<R, int>) {
      dst[k] = CheckedMul(c, src[k]);
    } else {
      dst[k] = static_cast<double>(c) * static_cast<double>(src[k]);
    }
  }
  return out;
}
template <AnyMatrix M, Coefficient S>
auto operator*(S c, const M& m) {
  return m * c;
}

// m / c: real division, or truncating integer division for int by int, where a
// divisor 0 raises ZeroDivisionError and INT_MIN / -1 std::overflow_error.
template <AnyMatrix M, Coefficient S>
auto operator/(const M& m, S c) {
  using T = typename MatrixTraits<M>::coef_type;
  using R = CommonCoef<T, S>;
  if constexpr (std::is_same_v<R, int>) {
    if (c == 0) throw ZeroDivisionError();
  }
  matrix_detail::Rebind<M, R> out(m.size());
  const T* src = m.data();
  R* dst = out.data();
  const std::uint64_t cells = m.cell_count();
  for (std::uint64_t k = 0; k < cells; ++k) {
    if constexpr (std::is_same_v<R, int>) {
      dst[k] = CheckedDiv(src[k], c);
    } else {
      dst[k] = static_cast<double>(src[k]) / static_cast<double>(c);
    }
  }
  return out;
}

// In-place scaling; an integer matrix takes only an integer factor or divisor
// and is checked in full before any cell changes.
template <AnyMatrix M, Coefficient S>
  requires std::is_same_v<typename MatrixTraits<M>::coef_type, CommonCoef<typename MatrixTraits<M>::coef_type, S>>
M& operator*=(M& m, S c) {
  using T = typename MatrixTraits<M>::coef_type;
  T* cells = m.data();
  const std::uint64_t count = m.cell_count();
  if constexpr (std::is_same_v<T, int>) {
    for (std::uint64_t k = 0; k < count; ++k) CheckedMul(cells[k], c);
    for (std::uint64_t k = 0; k < count; ++k) cells[k] *= c;
  } else {
    const double f = static_cast<double>(c);
    for (std::uint64_t k = 0; k < count; ++k) cells[k] *= f;
  }
  return m;
}

template <AnyMatrix M, Coefficient S>
  requires std::is_same_v<typename MatrixTraits<M>::coef_type, S>
M& operator/=(M& m, S c) {
  S* cells = m.data();
  const std::uint64_t count = m.cell_count();
  if constexpr (std::is_same_v<S, int>) {
    if (c == 0) throw ZeroDivisionError();
    for (std::uint64_t k = 0; k < count; ++k) CheckedDiv(cells[k], c);
    for (std::uint64_t k = 0; k < count; ++k) cells[k] /= c;
  } else {
    for (std::uint64_t k = 0; k < count; ++k) cells[k] /= c;
  }
  return m;
}

extern template class QuboMatrixBase<QuboMatrix<double>, double>;
extern template class QuboMatrixBase<QuboMatrix<int>, int>;
extern template class QuboMatrixBase<IsingMatrix<double>, double>;
extern template class QuboMatrixBase<IsingMatrix<int>, int>;
extern template class QuboMatrix<double>;
extern template class QuboMatrix<int>;
extern template class IsingMatrix<double>;
extern template class IsingMatrix<int>;

}  // namespace liborv
