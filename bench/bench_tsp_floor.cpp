// The floor for building the travelling-salesman QUBO: the terms that
// bench/bench_tsp_model.py builds with each library, added with += into one
// hand-written hash map, as fast as a general-purpose library map allows.
//
// n cities, variable t * n + c for city c at step t. The objective adds
// d[c1][c2] to the pair (t * n + c1, (t + 1 mod n) * n + c2); every row and
// every column is one-hot with weight L (the largest distance):
// L (sum x - 1)^2 = L (-sum x_i + 2 sum_{i<j} x_i x_j + 1) on binary variables.
// A term is keyed by its packed pair i << 32 | j with i <= j (a linear term is
// (i, i)) in a tsl::robin_map<std::uint64_t, double> with a mixing hash, its
// buckets on transparent huge pages (madvise MADV_HUGEPAGE).
//
// Each round builds the map from nothing (the distances are ready), and the
// program prints one JSON line:
//   {"n", "rounds", "seconds" (median), "spread" (slowest / fastest round),
//    "cpu" (median CPU seconds of the process, user + system),
//    "peak_mb" (high-water mark above the size before the first round),
//    "sys", "faults" (median system seconds and minor page faults of a round),
//    "terms" (keys in the map, the constant apart), "offset", "energies"}
// "energies" are the QUBO's values on four fixed assignments,
// x_i = bit 31 of (i + 1) (2a + 1) 2654435761 mod 2^32 for a = 0..3, so that the
// Python bench can check the floor builds the same QUBO as the libraries.
//
// Build: cmake -S . -B build/bench -DCORVANE_BENCH=ON -DCORVANE_MODULE=OFF &&
//        cmake --build build/bench --target bench_tsp_floor
// Run:   build/bench/bench_tsp_floor N [ROUNDS] [DISTANCES_FILE]
// DISTANCES_FILE holds the n * n distances as text in row order (what the
// Python bench writes); without it the cities are random points in the unit
// square.
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

#include "core/hash_mix.h"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// BENCH_SMALL_PAGES=1 leaves the buckets on small pages: on virtual machines
// where a fresh huge page faults in several times slower than small pages,
// the advice makes the floor measure the kernel rather than the map.
bool HugePagesWanted() {
  static const bool wanted = [] {
    const char* v = std::getenv("BENCH_SMALL_PAGES");
    return !(v && v[0] == '1');
  }();
  return wanted;
}

// Large blocks (the map's buckets) are mapped on their own, 2 MB aligned and
// advised for huge pages, and unmapped when freed (so that rounds do not
// leave each other heap holes); small ones come from malloc.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  static std::size_t Rounded(std::size_t count) {
    return (count * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
  }

  T* allocate(std::size_t count) {
    if (count * sizeof(T) < kHugePage) {
      if (void* p = std::malloc(count * sizeof(T))) return static_cast<T*>(p);
      throw std::bad_alloc();
    }
    const std::size_t bytes = Rounded(count);
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    // Keep the 2 MB aligned part only.
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(raw, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    if (HugePagesWanted()) madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }
  void deallocate(T* p, std::size_t count) {
    if (count * sizeof(T) < kHugePage)
      std::free(p);
    else
      munmap(p, Rounded(count));
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const HugePageAllocator<U>&) const { return false; }
};

// MurmurHash3's finaliser: every key bit reaches the low bits the
// power-of-two table indexes by.
struct MixHash {
  std::size_t operator()(std::uint64_t k) const { return liborv::MixBits(k); }
};

using Map = tsl::robin_map<std::uint64_t, double, MixHash, std::equal_to<std::uint64_t>,
                           HugePageAllocator<std::pair<std::uint64_t, double>>, /*StoreHash=*/false>;

inline std::uint64_t Key(std::uint64_t i, std::uint64_t j) {
  return i <= j ? (i << 32 | j) : (j << 32 | i);
}

struct Qubo {
  Map terms;
  double offset = 0.0;
};

void Build(int n, const std::vector<double>& d, Qubo& q) {
  const double lam = *std::max_element(d.begin(), d.end());
  const std::uint64_t un = n;
  for (std::uint64_t t = 0; t < un; ++t) {
    const std::uint64_t u = (t + 1) % un;
    for (std::uint64_t c1 = 0; c1 < un; ++c1)
      for (std::uint64_t c2 = 0; c2 < un; ++c2) {
        const double w = d[c1 * un + c2];
        if (w != 0.0) q.terms[Key(t * un + c1, u * un + c2)] += w;
      }
  }
  // One-hot rows (stride 1) and columns (stride n).
  for (int kind = 0; kind < 2; ++kind)
    for (std::uint64_t line = 0; line < un; ++line) {
      const std::uint64_t first = kind == 0 ? line * un : line, stride = kind == 0 ? 1 : un;
      for (std::uint64_t a = 0; a < un; ++a) {
        const std::uint64_t i = first + a * stride;
        q.terms[Key(i, i)] -= lam;
        for (std::uint64_t b = a + 1; b < un; ++b) q.terms[Key(i, first + b * stride)] += 2 * lam;
      }
      q.offset += lam;
    }
}

double Energy(const Qubo& q, int a) {
  auto bit = [a](std::uint64_t i) { return ((i + 1) * (2 * a + 1) * 2654435761ULL) % (1ULL << 32) >> 31; };
  double e = q.offset;
  for (const auto& [key, w] : q.terms)
    if (bit(key >> 32) && bit(key & 0xffffffffULL)) e += w;
  return e;
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size();
  return m % 2 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
}

long MemoryKb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(f, line))
    if (line.compare(0, want.size(), want) == 0) return std::atol(line.c_str() + want.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s N [ROUNDS] [DISTANCES_FILE]\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (n < 1 || rounds < 1) {
    std::fprintf(stderr, "N and ROUNDS must be positive\n");
    return 2;
  }
  std::vector<double> d(std::size_t(n) * n);
  if (argc > 3) {
    std::ifstream f(argv[3]);
    for (double& v : d)
      if (!(f >> v)) {
        std::fprintf(stderr, "%s: expected %d distances\n", argv[3], n * n);
        return 2;
      }
  } else {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::pair<double, double>> pts(n);
    for (auto& p : pts) p = {u(rng), u(rng)};
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        d[std::size_t(a) * n + b] = std::hypot(pts[a].first - pts[b].first, pts[a].second - pts[b].second);
  }

  const long base_kb = MemoryKb("VmRSS");
  std::vector<double> seconds, cpu, sys;
  std::vector<long> faults;
  std::size_t terms = 0;
  double offset = 0.0, energies[4] = {};
  for (int r = 0; r < rounds; ++r) {
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const double start_cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    Qubo q;
    Build(n, d, q);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(CpuSeconds() - start_cpu);
    getrusage(RUSAGE_SELF, &after);
    sys.push_back(double(after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                  double(after.ru_stime.tv_usec - before.ru_stime.tv_usec) * 1e-6);
    faults.push_back(after.ru_minflt - before.ru_minflt);
    if (r == 0) {
      terms = q.terms.size();
      offset = q.offset;
      for (int a = 0; a < 4; ++a) energies[a] = Energy(q, a);
    }
  }
  const double peak_mb = (MemoryKb("VmHWM") - base_kb) / 1024.0;
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> fault_counts(faults.begin(), faults.end());
  std::printf("{\"n\": %d, \"rounds\": %d, \"seconds\": %.9g, \"spread\": %.6g, \"cpu\": %.9g, \"peak_mb\": %.3f, "
              "\"sys\": %.6g, \"faults\": %.0f, \"terms\": %zu, \"offset\": %.17g, "
              "\"energies\": [%.17g, %.17g, %.17g, %.17g]}\n",
              n, rounds, Median(seconds), sorted.back() / sorted.front(), Median(cpu), peak_mb, Median(sys), Median(fault_counts),
              terms, offset, energies[0], energies[1], energies[2], energies[3]);
  return 0;
}
