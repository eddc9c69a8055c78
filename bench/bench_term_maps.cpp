// The term map beside the well-kept hash-map libraries, on the term
// accumulation of the travelling-salesman QUBO.
//
// n cities, n*n binary variables x[t][c] = t*n + c. The `+=` sequence is the
// one a model build performs: the objective d[c1][c2] on every pair
// (t*n + c1, ((t+1) % n)*n + c2) with c1 != c2, then the one-hot penalties
// L*(sum - 1)^2 of every row and every column (constant L, linear -L on every
// variable of the line, 2L on every pair of it); the column penalties add to
// the linear terms the rows made. About n^3 distinct terms.
//
// Structures, each fed the same sequence of prebuilt keys:
//   TermMap          liborv's term map with term keys (what polynomials use):
//                    entries in insertion order + an index hash -> position
//   <lib> u64        the library's map from a packed 64-bit pair key
//                    (constant 0, variable i+1, pair (j+1)<<32 | (i+1)) with a
//                    mixing hash: the floor for this workload
//   <lib> key        the library's map from term keys (their stored hash)
//   <lib> ordered    insertion-ordered like TermMap: entries vector + the
//                    library's map from the key's 64-bit hash to the entry
//                    position (a side list for equal hashes), i.e. the
//                    library as TermMap's index
//   <lib> posset     insertion-ordered: entries vector + the library's set of
//                    entry positions, hashed and compared through the
//                    entries (heterogeneous lookup by key; no side list)
// with <lib> tsl::robin_map, Abseil's flat_hash_map/set and Boost.Unordered's
// unordered_flat_map/set (when Boost 1.81 or later is found; see
// CMakeLists.txt).
//
// Phases, per structure and n, each in a forked child of its own:
//   build    the whole sequence += into an empty map (no reserve)
//   rbuild   the same into a map first reserved for all terms (done last,
//            after the first map is freed)
//   update   the same sequence again into the built map (every key present)
//   lookup   a const find of every key of the sequence
//   iterate  a walk over all terms summing the coefficients
// Times are per operation (per term for iterate), the median of --rounds
// rounds; the rounds alternate the structures so that load changes touch all
// alike. Memory is the child's peak resident size during the build less its
// size before it, per distinct term. All arrays (entries, buckets) use the
// term map's allocator (2 MiB-aligned blocks, reused) unless --std-alloc is given.
//
// Run pinned to one CPU so that the structures share one core's caches and
// the other helpers' load moves less:
//   taskset -c 3 ./bench_term_maps [--sizes 30 60 100] [--rounds 7] [--std-alloc]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tsl/robin_map.h>

#include "core/poly.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#ifdef CORVANE_HAVE_BOOST_FLAT
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#endif

using namespace liborv;

namespace {

using Key = TermKey<Binary>;
using Entry = std::pair<Key, double>;

// ---- the workload ---------------------------------------------------------------------------------

struct Workload {
  std::vector<Key> keys;
  std::vector<std::uint64_t> packed;
  std::vector<double> coefs;
  std::size_t distinct = 0;
};

std::uint64_t Pack(std::size_t deg, Index i, Index j) {
  if (deg == 0) return 0;
  if (deg == 1) return std::uint64_t(i) + 1;
  return (std::uint64_t(j) + 1) << 32 | (std::uint64_t(i) + 1);
}

Workload MakeWorkload(Index n) {
  // Cities at random points of the unit square (fixed seed), rounded distances.
  std::vector<double> x(n), y(n);
  std::uint64_t s = 88172645463325252ULL;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return double(s >> 11) / double(1ULL << 53);
  };
  for (Index i = 0; i < n; ++i) x[i] = next(), y[i] = next();
  std::vector<double> d(std::size_t(n) * n);
  double lam = 0;
  for (Index a = 0; a < n; ++a) {
    for (Index b = 0; b < n; ++b) {
      d[a * n + b] = std::round(std::hypot(x[a] - x[b], y[a] - y[b]) * 1e6) / 1e6;
      lam = std::max(lam, d[a * n + b]);
    }
  }
  Workload w;
  auto add = [&](std::size_t deg, Index i, Index j, double c) {
    if (deg == 2 && j < i) std::swap(i, j);
    IndexVector v;
    if (deg >= 1) v.push_back(i);
    if (deg == 2) v.push_back(j);
    w.keys.push_back(Key::FromNormalized(std::move(v)));
    w.packed.push_back(Pack(deg, i, j));
    w.coefs.push_back(c);
  };
  for (Index t = 0; t < n; ++t) {
    for (Index c1 = 0; c1 < n; ++c1) {
      for (Index c2 = 0; c2 < n; ++c2) {
        if (d[c1 * n + c2] != 0) add(2, t * n + c1, (t + 1) % n * n + c2, d[c1 * n + c2]);
      }
    }
  }
  // Rows (var(line, k) = line*n + k), then columns (var(line, k) = k*n + line).
  for (int col = 0; col < 2; ++col) {
    for (Index line = 0; line < n; ++line) {
      auto var = [&](Index k) { return col ? k * n + line : line * n + k; };
      add(0, 0, 0, lam);
      for (Index k = 0; k < n; ++k) add(1, var(k), 0, -lam);
      for (Index k1 = 0; k1 < n; ++k1) {
        for (Index k2 = k1 + 1; k2 < n; ++k2) add(2, var(k1), var(k2), 2 * lam);
      }
    }
  }
  std::vector<std::uint64_t> u = w.packed;
  std::sort(u.begin(), u.end());
  w.distinct = std::size_t(std::unique(u.begin(), u.end()) - u.begin());
  return w;
}

// ---- hashes ---------------------------------------------------------------------------------------

// MurmurHash3's finaliser: every input bit reaches every output bit.
struct MixHash {
  using is_avalanching = void;  // Boost: use as is
  std::size_t operator()(std::uint64_t h) const noexcept { return MixBits(h); }
};

struct KeyHash : TermKeyHash<Binary> {
  using is_avalanching = void;
};
using KeyEq = TermKeyEqual<Binary>;

// A 64-bit hash as an index key: two 32-bit halves, so that an index entry
// (hash, position) is 12 bytes instead of the 16 that a 64-bit-aligned hash
// would take.
struct PackedHash {
  std::uint32_t lo;
  std::uint32_t hi;
  PackedHash() = default;
  explicit PackedHash(std::uint64_t h) : lo(static_cast<std::uint32_t>(h)), hi(static_cast<std::uint32_t>(h >> 32)) {}
  std::uint64_t value() const { return (static_cast<std::uint64_t>(hi) << 32) | lo; }
  bool operator==(const PackedHash& o) const { return lo == o.lo && hi == o.hi; }
};

// The key hashes are already mixed.
struct IndexHash {
  using is_avalanching = void;
  std::size_t operator()(const PackedHash& h) const noexcept { return static_cast<std::size_t>(h.value()); }
};

template <bool Huge, class T>
using Alloc = std::conditional_t<Huge, TermArrayAllocator<T>, std::allocator<T>>;

// ---- the structures -------------------------------------------------------------------------------

// Every structure: Add(i) (+= of operation i), Find(i), Sum(), Size().

// The mapped value through a mutable iterator (tsl gives it by value()).
template <class It>
auto& Value(const It& it) {
  if constexpr (requires { it.value(); }) {
    return it.value();
  } else {
    return it->second;
  }
}

// A map from the packed key (Packed) or from the term key: a library's, or the
// term map itself (it has its own allocator, so it is measured once).
template <class Map, bool Packed>
struct PlainS {
  Map m;
  const Workload& w;
  explicit PlainS(const Workload& w) : w(w) {}
  const auto& K(std::size_t i) const {
    if constexpr (Packed) {
      return w.packed[i];
    } else {
      return w.keys[i];
    }
  }
  void Add(std::size_t i) {
    auto r = m.try_emplace(K(i), w.coefs[i]);
    if (!r.second) Value(r.first) += w.coefs[i];
  }
  double Find(std::size_t i) const {
    auto it = m.find(K(i));
    return it == m.end() ? NAN : it->second;
  }
  double Sum() const {
    double s = 0;
    for (const auto& kv : m) s += kv.second;
    return s;
  }
  std::size_t Size() const { return m.size(); }
  void Reserve(std::size_t n) { m.reserve(n); }
};

// Entries in insertion order, the library map as the index from hash to position.
template <class Index, bool Huge>
struct OrderedS {
  std::vector<Entry, Alloc<Huge, Entry>> entries;
  Index index;
  std::vector<std::uint32_t> colliding;
  const Workload& w;
  explicit OrderedS(const Workload& w) : w(w) {}
  void Add(std::size_t i) {
    const Key& k = w.keys[i];
    const double c = w.coefs[i];
    const auto pos = static_cast<std::uint32_t>(entries.size());
    auto r = index.try_emplace(PackedHash(KeyHash()(k)), pos);
    if (!r.second) {
      const std::uint32_t f = r.first->second;
      if (KeyEq()(entries[f].first, k)) {
        entries[f].second += c;
        return;
      }
      for (std::uint32_t p : colliding) {
        if (KeyEq()(entries[p].first, k)) {
          entries[p].second += c;
          return;
        }
      }
      colliding.push_back(pos);
    }
    entries.emplace_back(k, c);
  }
  double Find(std::size_t i) const {
    const Key& k = w.keys[i];
    auto it = index.find(PackedHash(KeyHash()(k)));
    if (it == index.end()) return NAN;
    if (KeyEq()(entries[it->second].first, k)) return entries[it->second].second;
    for (std::uint32_t p : colliding) {
      if (KeyEq()(entries[p].first, k)) return entries[p].second;
    }
    return NAN;
  }
  double Sum() const {
    double s = 0;
    for (const auto& kv : entries) s += kv.second;
    return s;
  }
  std::size_t Size() const { return entries.size(); }
  void Reserve(std::size_t n) {
    entries.reserve(n);
    index.reserve(n);
  }
};

// Entries in insertion order, the library set of positions as the index.
template <bool Huge>
using EntryVector = std::vector<Entry, Alloc<Huge, Entry>>;

template <bool Huge>
struct PosHash {
  using is_transparent = void;
  using is_avalanching = void;
  const EntryVector<Huge>* e;
  std::size_t operator()(std::uint32_t p) const { return KeyHash()((*e)[p].first); }
  std::size_t operator()(const Key& k) const { return KeyHash()(k); }
};
template <bool Huge>
struct PosEq {
  using is_transparent = void;
  const EntryVector<Huge>* e;
  bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
  bool operator()(const Key& k, std::uint32_t p) const { return KeyEq()((*e)[p].first, k); }
  bool operator()(std::uint32_t p, const Key& k) const { return KeyEq()((*e)[p].first, k); }
};

template <template <class, class, class, class> class Set, bool Huge>
struct PosSetS {
  EntryVector<Huge> entries;
  Set<std::uint32_t, PosHash<Huge>, PosEq<Huge>, Alloc<Huge, std::uint32_t>> index;
  const Workload& w;
  explicit PosSetS(const Workload& w) : index(0, PosHash<Huge>{&entries}, PosEq<Huge>{&entries}), w(w) {}
  void Add(std::size_t i) {
    const Key& k = w.keys[i];
    auto it = index.find(k);
    if (it != index.end()) {
      entries[*it].second += w.coefs[i];
      return;
    }
    entries.emplace_back(k, w.coefs[i]);
    index.insert(static_cast<std::uint32_t>(entries.size() - 1));
  }
  double Find(std::size_t i) const {
    auto it = index.find(w.keys[i]);
    return it == index.end() ? NAN : entries[*it].second;
  }
  double Sum() const {
    double s = 0;
    for (const auto& kv : entries) s += kv.second;
    return s;
  }
  std::size_t Size() const { return entries.size(); }
  void Reserve(std::size_t n) {
    entries.reserve(n);
    index.reserve(n);
  }
};

// Library aliases with the allocator chosen.
template <class K, class V, class H, bool Huge>
using TslMap = tsl::robin_map<K, V, H, std::equal_to<K>, Alloc<Huge, std::pair<K, V>>>;
template <class V, bool Huge>
using TslKeyMap = tsl::robin_map<Key, V, KeyHash, KeyEq, Alloc<Huge, std::pair<Key, V>>>;

template <class K, class V, class H, class E, bool Huge>
using AbslMap = absl::flat_hash_map<K, V, H, E, Alloc<Huge, std::pair<const K, V>>>;
template <class K, class H, class E, class A>
using AbslSet = absl::flat_hash_set<K, H, E, A>;
#ifdef CORVANE_HAVE_BOOST_FLAT
template <class K, class V, class H, class E, bool Huge>
using BoostMap = boost::unordered_flat_map<K, V, H, E, Alloc<Huge, std::pair<const K, V>>>;
template <class K, class H, class E, class A>
using BoostSet = boost::unordered_flat_set<K, H, E, A>;
#endif

// ---- measuring ------------------------------------------------------------------------------------

struct Figures {
  double build_ns = 0, rbuild_ns = 0, update_ns = 0, lookup_ns = 0, iterate_ns = 0;
  double bytes_per_term = 0;
  double size = 0, sum = 0;
};

long StatusKb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t len = std::strlen(field);
  while (std::getline(f, line)) {
    if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len + 1);
  }
  return 0;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

template <class S>
Figures Measure(const Workload& w) {
  // Reset the high-water mark to the present size (Linux 4.0 and later).
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long rss0 = StatusKb("VmRSS:");
  const std::size_t ops = w.coefs.size();
  Figures f;
  auto s = std::make_unique<S>(w);
  double t0 = Now();
  for (std::size_t i = 0; i < ops; ++i) s->Add(i);
  double t1 = Now();
  f.build_ns = (t1 - t0) * 1e9 / ops;
  f.bytes_per_term = (StatusKb("VmHWM:") - rss0) * 1024.0 / w.distinct;
  f.size = double(s->Size());
  f.sum = s->Sum();
  t0 = Now();
  for (std::size_t i = 0; i < ops; ++i) s->Add(i);
  f.update_ns = (Now() - t0) * 1e9 / ops;
  const S& cs = *s;
  double acc = 0;
  t0 = Now();
  for (std::size_t i = 0; i < ops; ++i) acc += cs.Find(i);
  f.lookup_ns = (Now() - t0) * 1e9 / ops;
  constexpr int kWalks = 5;
  t0 = Now();
  for (int r = 0; r < kWalks; ++r) acc += cs.Sum();
  f.iterate_ns = (Now() - t0) * 1e9 / kWalks / w.distinct;
  if (std::isnan(acc)) f.size = -1;  // a key was not found
  s.reset();
  s = std::make_unique<S>(w);
  t0 = Now();
  s->Reserve(w.distinct);
  for (std::size_t i = 0; i < ops; ++i) s->Add(i);
  f.rbuild_ns = (Now() - t0) * 1e9 / ops;
  return f;
}

// Runs one measurement in a forked child, so that its memory is its own.
Figures InChild(const std::function<Figures()>& run) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures f = run();
    if (write(fds[1], &f, sizeof f) != sizeof f) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Figures f{};
  if (read(fds[0], &f, sizeof f) != sizeof f) std::abort();
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return f;
}

struct Structure {
  std::string name;
  std::function<Figures(const Workload&)> measure;
};

template <bool Huge>
std::vector<Structure> Structures() {
  std::vector<Structure> v;
  if constexpr (Huge) v.push_back({"TermMap", Measure<PlainS<TermMap<Binary, double>, false>>});
  v.push_back({"tsl u64", Measure<PlainS<TslMap<std::uint64_t, double, MixHash, Huge>, true>>});
  v.push_back({"tsl key", Measure<PlainS<TslKeyMap<double, Huge>, false>>});
  v.push_back({"tsl ordered", Measure<OrderedS<TslMap<PackedHash, std::uint32_t, IndexHash, Huge>, Huge>>});
  v.push_back({"absl u64", Measure<PlainS<AbslMap<std::uint64_t, double, MixHash, std::equal_to<>, Huge>, true>>});
  v.push_back({"absl key", Measure<PlainS<AbslMap<Key, double, KeyHash, KeyEq, Huge>, false>>});
  v.push_back({"absl ordered",
               Measure<OrderedS<AbslMap<PackedHash, std::uint32_t, IndexHash, std::equal_to<>, Huge>, Huge>>});
  v.push_back({"absl posset", Measure<PosSetS<AbslSet, Huge>>});
#ifdef CORVANE_HAVE_BOOST_FLAT
  v.push_back({"boost u64", Measure<PlainS<BoostMap<std::uint64_t, double, MixHash, std::equal_to<>, Huge>, true>>});
  v.push_back({"boost key", Measure<PlainS<BoostMap<Key, double, KeyHash, KeyEq, Huge>, false>>});
  v.push_back({"boost ordered",
               Measure<OrderedS<BoostMap<PackedHash, std::uint32_t, IndexHash, std::equal_to<>, Huge>, Huge>>});
  v.push_back({"boost posset", Measure<PosSetS<BoostSet, Huge>>});
#endif
  return v;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Index> sizes;
  int rounds = 7;
  bool std_alloc = false;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--rounds") == 0 && a + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++a]));
    } else if (std::strcmp(argv[a], "--std-alloc") == 0) {
      std_alloc = true;
    } else if (std::strcmp(argv[a], "--sizes") == 0) {
      while (a + 1 < argc && argv[a + 1][0] != '-') sizes.push_back(Index(std::atoi(argv[++a])));
    } else {
      std::fprintf(stderr, "usage: %s [--sizes N...] [--rounds R] [--std-alloc]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {30, 60, 100};
  // TermMap always has its own allocator; with --std-alloc it stays the
  // reference and the libraries get std::allocator.
  std::vector<Structure> structures = Structures<true>();
  if (std_alloc) {
    std::vector<Structure> s = Structures<false>();
    s.insert(s.begin(), structures.front());
    structures = std::move(s);
  }
  std::printf("arrays: %s; median of %d rounds; times in ns per += (build, update), per find (lookup), per term "
              "(iterate); ratio = structure time / TermMap time (above 1: TermMap faster)\n",
              std_alloc ? "std::allocator (TermMap: its own)" : "term-map allocator", rounds);
  bool ok = true;
  for (Index n : sizes) {
    const Workload w = MakeWorkload(n);
    std::vector<std::vector<Figures>> runs(structures.size());
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t s = 0; s < structures.size(); ++s) {
        runs[s].push_back(InChild([&] { return structures[s].measure(w); }));
      }
    }
    std::printf("\nn = %u: %zu += operations, %zu terms\n", n, w.coefs.size(), w.distinct);
    std::printf("%-14s %7s %7s %7s %7s %7s %7s | %5s %5s %5s %5s %5s %5s\n", "structure", "build", "rbuild", "update",
                "lookup", "iterate", "B/term", "xbld", "xrbld", "xupd", "xlook", "xiter", "xmem");
    Figures ref{};
    for (std::size_t s = 0; s < structures.size(); ++s) {
      auto med = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : runs[s]) v.push_back(f.*field);
        return Median(v);
      };
      Figures m;
      m.build_ns = med(&Figures::build_ns);
      m.rbuild_ns = med(&Figures::rbuild_ns);
      m.update_ns = med(&Figures::update_ns);
      m.lookup_ns = med(&Figures::lookup_ns);
      m.iterate_ns = med(&Figures::iterate_ns);
      m.bytes_per_term = med(&Figures::bytes_per_term);
      m.size = runs[s][0].size;
      m.sum = runs[s][0].sum;
      if (s == 0) ref = m;
      if (m.size != double(w.distinct) || std::fabs(m.sum - ref.sum) > 1e-9 * std::fabs(ref.sum)) {
        std::printf("%-14s WRONG RESULT: %.0f terms, sum %.9g\n", structures[s].name.c_str(), m.size, m.sum);
        ok = false;
        continue;
      }
      std::printf("%-14s %7.1f %7.1f %7.1f %7.1f %7.2f %7.1f | %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f\n",
                  structures[s].name.c_str(), m.build_ns, m.rbuild_ns, m.update_ns, m.lookup_ns, m.iterate_ns,
                  m.bytes_per_term, m.build_ns / ref.build_ns, m.rbuild_ns / ref.rbuild_ns, m.update_ns / ref.update_ns, m.lookup_ns / ref.lookup_ns, m.iterate_ns / ref.iterate_ns,
                  m.bytes_per_term / ref.bytes_per_term);
    }
  }
  return ok ? 0 : 1;
}
