// The floor for array addition: a plain C++ loop of liborv::Poly::Add over
// n pairs of single-variable polynomials (what x + y does per element,
// without broadcasting, threads or Python). bench_array_arith.py runs it
// beside the arrays.
//
// Build: cmake -DCORVANE_BENCH=ON ... && ./bench_array_arith [n]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/poly.h"

int main(int argc, char** argv) {
  using P = liborv::Poly<liborv::Binary, double>;
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::vector<P> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i].AddVariable(static_cast<liborv::Index>(i));
    y[i].AddVariable(static_cast<liborv::Index>(n + i));
  }
  double best = 1e300;
  for (int rep = 0; rep < 3; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<P> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = P::Add(x[i], y[i]);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (t < best) best = t;
  }
  std::printf("%.6f\n", best);
  return 0;
}
