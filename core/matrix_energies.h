// The energies of many solutions under one matrix, computed in bulk.
//
// EvaluateMany gives, for every solution, exactly the value that the
// matrix's own one-solution energy gives (QuadraticForm for a binary matrix,
// Evaluate for an Ising one): each solution's sums are formed in the same
// order, only several solutions are carried side by side in the lanes of a
// vector register, and the solutions are split over the CPUs of the
// process's affinity mask when there is enough work. The results therefore do
// not depend on the processor features or on the number of threads.
#pragma once

#include <cstdint>

#include "core/matrix.h"

namespace liborv {

// out[s] = the energy of the `len` values at xs + s * len, for s < count.
// Values past the matrix size are ignored and missing ones count as 0, as in
// the one-solution forms. Integer matrices raise std::overflow_error when an
// energy leaves the 32-bit range; when several solutions fail, the error is
// that of the lowest one (as a loop over the solutions in order would raise),
// and the other entries of out are unspecified. Only reads the matrix and xs;
// touches no Python object, so the caller may run it without the interpreter
// lock as long as nothing else changes the matrix or xs meanwhile.
template <AnyMatrix M>
void EvaluateMany(const M& m, const typename MatrixTraits<M>::coef_type* xs, std::uint64_t count, std::uint64_t len,
                  typename MatrixTraits<M>::coef_type* out);

namespace matrix_detail {

// The loops that compute real quadratic forms of several solutions at once.
// Each gives bit for bit the one-solution loop's result (rows summed in
// ascending column order, added in ascending row order, products rounded
// before they are added). Exposed so that tests can hold each one to it.
enum class BulkKernel { kOneByOne, kAvx2, kAvx512 };

// The fastest kernel this processor runs.
BulkKernel BestBulkKernel();

// How many solutions the kernel carries side by side at most.
std::uint64_t BulkWidth(BulkKernel kernel);

// Whether none of the `count` values is infinite or NaN.
bool AllCellsFinite(const double* cells, std::uint64_t count);

// The quadratic forms of `count` solutions (solution s at xs + s * len, its
// first min(n, len) values used) under the packed real matrix cells of size
// n, on the calling thread. cells_finite must be AllCellsFinite of the
// matrix's cells: groups of solutions whose values are all 0 or 1 then skip
// the products (see the binary kernel).
void RealQuadraticForms(BulkKernel kernel, const double* cells, std::uint64_t n, const double* xs,
                        std::uint64_t count, std::uint64_t len, double* out, bool cells_finite);

}  // namespace matrix_detail

extern template void EvaluateMany(const QuboMatrix<double>&, const double*, std::uint64_t, std::uint64_t, double*);
extern template void EvaluateMany(const QuboMatrix<int>&, const int*, std::uint64_t, std::uint64_t, int*);
extern template void EvaluateMany(const IsingMatrix<double>&, const double*, std::uint64_t, std::uint64_t, double*);
extern template void EvaluateMany(const IsingMatrix<int>&, const int*, std::uint64_t, std::uint64_t, int*);

}  // namespace liborv
