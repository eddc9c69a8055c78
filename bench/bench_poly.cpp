// Polynomial core hot path: expanding (sum_i c_i q_i)^2 and (sum_i s_i)^3.
//
// Each expansion runs in a forked child so that its peak memory is its own,
// once with liborv::Poly and once with a plain std::unordered_map from index
// vectors to coefficients (the baseline), and prints nanoseconds per produced
// term and the peak resident size of each.
//
// Build: cmake -DCORVANE_BENCH=ON ... && ./bench_poly
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/poly.h"

using namespace liborv;

namespace {

struct VecHash {
  std::size_t operator()(const std::vector<Index>& v) const {
    std::size_t h = 0;
    for (Index i : v) h = h * 1000003u ^ std::hash<Index>()(i);
    return h;
  }
};
using BaselineMap = std::unordered_map<std::vector<Index>, double, VecHash>;

// The baseline multiplies like the core does: merge two sorted index lists
// under the variable rule and accumulate into the map, dropping zeros.
BaselineMap BaselineMultiply(const BaselineMap& p, const BaselineMap& q, bool binary) {
  BaselineMap r;
  for (const auto& [kp, cp] : p) {
    for (const auto& [kq, cq] : q) {
      std::vector<Index> k;
      k.reserve(kp.size() + kq.size());
      std::size_t i = 0, j = 0;
      while (i < kp.size() && j < kq.size()) {
        if (kp[i] < kq[j]) {
          k.push_back(kp[i++]);
        } else if (kq[j] < kp[i]) {
          k.push_back(kq[j++]);
        } else {
          if (binary) k.push_back(kp[i]);
          ++i;
          ++j;
        }
      }
      k.insert(k.end(), kp.begin() + i, kp.end());
      k.insert(k.end(), kq.begin() + j, kq.end());
      double& v = r[std::move(k)];
      v += cp * cq;
    }
  }
  for (auto it = r.begin(); it != r.end();) it = std::fabs(it->second) <= 1e-10 ? r.erase(it) : std::next(it);
  return r;
}

struct Result {
  double seconds;
  std::size_t terms;
  long peak_kb;
};

// Runs f in a child process and reads back its time, term count and peak RSS.
Result InChild(const std::function<std::size_t()>& f) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto t0 = std::chrono::steady_clock::now();
    std::size_t n = f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    Result r{s, n, ru.ru_maxrss};
    if (write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Result r{};
  if (read(fds[0], &r, sizeof r) != sizeof r) std::abort();
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return r;
}

void Report(const char* name, Index n, const Result& ours, const Result& base) {
  double ns_ours = ours.seconds * 1e9 / ours.terms;
  double ns_base = base.seconds * 1e9 / base.terms;
  std::printf("%-22s n=%-5u terms=%-9zu corvane %7.1f ns/term %7.0f MB | unordered_map %7.1f ns/term %7.0f MB | %.2fx\n",
              name, n, ours.terms, ns_ours, ours.peak_kb / 1024.0, ns_base, base.peak_kb / 1024.0,
              ns_base / ns_ours);
}

}  // namespace

// Small cases are repeated so that every measurement produces a few million
// terms; the term count reported is the total over the repetitions.
int Repeats(std::size_t terms_per_run) { return static_cast<int>(std::max<std::size_t>(1, 4000000 / terms_per_run)); }

int main() {
  for (Index n : {300u, 1000u, 3000u}) {
    const int reps = Repeats(std::size_t(n) * (n + 1) / 2);
    auto ours = InChild([n, reps] {
      Poly<Binary, double> p;
      for (Index i = 0; i < n; ++i) p.AddTerm(TermKey<Binary>({i}), 1.0 + i % 7);
      std::size_t total = 0;
      for (int r = 0; r < reps; ++r) total += Poly<Binary, double>::Multiply(p, p).size();
      return total;
    });
    auto base = InChild([n, reps] {
      BaselineMap p;
      for (Index i = 0; i < n; ++i) p[{i}] = 1.0 + i % 7;
      std::size_t total = 0;
      for (int r = 0; r < reps; ++r) total += BaselineMultiply(p, p, true).size();
      return total;
    });
    Report("(sum c_i q_i)^2", n, ours, base);
  }
  for (Index n : {50u, 150u, 300u}) {
    const int reps = Repeats(std::size_t(n) * n * n / 6);
    auto ours = InChild([n, reps] {
      Poly<Ising, double> p;
      for (Index i = 0; i < n; ++i) p.AddTerm(TermKey<Ising>({i}), 1.0);
      std::size_t total = 0;
      for (int r = 0; r < reps; ++r) total += p.Pow(3).size();
      return total;
    });
    auto base = InChild([n, reps] {
      BaselineMap p;
      for (Index i = 0; i < n; ++i) p[{i}] = 1.0;
      std::size_t total = 0;
      for (int r = 0; r < reps; ++r) total += BaselineMultiply(BaselineMultiply(p, p, false), p, false).size();
      return total;
    });
    Report("(sum s_i)^3", n, ours, base);
  }
  return 0;
}
