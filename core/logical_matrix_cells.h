// The cells of a real logical model matrix (the objective plus the weighted
// penalties), written on several threads with the one-thread result bit for
// bit.
//
// The rows are cut into ranges, each written by its own thread. Every thread
// walks all the term lists in their order and writes only the cells of its own
// rows, so each cell sees the very additions, in the very order, that one
// thread walking the lists would make: no cell is shared, nothing is summed in
// another order. Walking the lists again on each thread costs little next to
// the writes, which land all over a matrix far larger than the caches.
//
// Measured on the 10000-variable travelling-salesman model (50M cells,
// 1M penalty and 1M objective terms): one thread spends about 70% of the
// read-out in the kernel making the 400 MB of pages (see PrefaultCells), 20%
// on the penalties and 10% on the objective.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/matrix.h"
#include "core/poly.h"

namespace liborv {

// A penalty (real or integer coefficients) and its real weight, which is not
// within the zero tolerance.
template <class Kind, class C>
struct WeightedPenalty {
  const Poly<Kind, C>* penalty;
  double weight;
};

// What the cells do not hold.
struct LogicalModelCells {
  double penalty_constant = 0;    // the constant of the sum of the penalties
  std::size_t present = 0;        // terms (and the constant) that sum holds
  double objective_constant = 0;  // the objective polynomial's constant (0 + c)
  // False when a term does not fit the matrix (degree over 2, an index not
  // below its size): the cells are then incomplete and the rest undefined.
  bool fits = true;
};

// Bounds of `chunks` ranges of rows of a matrix of size n, each with about
// the same number of cells: chunks + 1 nondecreasing rows from 0 to n.
std::vector<std::uint64_t> RowRangesByCells(std::uint64_t n, std::size_t chunks);

// The row bounds for the logical model matrix of size n with this many terms
// to add: one range (the plain loops on the calling thread) below a size where
// threads pay, else one per CPU this process may run on.
std::vector<std::uint64_t> LogicalMatrixRowRanges(std::uint64_t n, std::size_t terms);

// Adds into `total`, a zero matrix, first the weighted penalties in order,
// summed with the term map's rule (a term within the zero tolerance is not
// added, and a sum that falls within it leaves the map: the cell goes back to
// 0 and the next term starts it again), then the objective: the cells of
// `cached` (a cell without a penalty keeps the cached value, -0 included) when
// given, else the terms of `objective` (one per cell: the keys are distinct).
// Each range of rows [bounds[k], bounds[k + 1]) is written by its own thread.
// A key that does not fit the matrix (degree over 2, an index not below its
// size) is met before anything is written for it and makes the result's
// `fits` false (each thread checks what it reads, so no one thread walks all
// the terms first); `cached` must fit.
template <class Kind, class C>
LogicalModelCells FillLogicalModelCells(MatrixOf<Kind, double>& total,
                                        std::span<const WeightedPenalty<Kind, C>> weighted,
                                        const MatrixOf<Kind, double>* cached, const Poly<Kind, double>* objective,
                                        std::span<const std::uint64_t> bounds);

}  // namespace liborv
