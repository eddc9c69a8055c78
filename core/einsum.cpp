// Einstein summation over polynomial arrays: the direct nested loop, one
// product over all operands for every result element and every combination
// of the summed labels, added to the element in that order (which is the
// order of its terms).
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/key_bounds.h"
#include "core/parallel_chunks.h"
#include "core/poly_array.h"
#include "core/wide_poly.h"

namespace liborv {

namespace {

[[noreturn]] void DimensionMismatch() {
  throw std::invalid_argument("dimension of array does not match the number of indices in equation");
}
[[noreturn]] void NotBroadcast() {
  throw std::invalid_argument("operands could not be broadcast together with remapped shapes");
}

// A label for a message: a control byte is written as its \xNN escape, as
// the bytes that are not UTF-8 are shown. A NUL as it stands would end the
// message, which reaches Python as a C string.
std::string ShownLabel(char label) {
  const auto byte = static_cast<unsigned char>(label);
  if (byte >= 0x20 && byte != 0x7f) return std::string(1, label);
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
}

struct LabelRecord {
  std::size_t size = 0;  // 0 while no axis has given it one
};

// What the product loop needs of one operand element, read once per element
// rather than once for every product the element takes part in (an element
// of an n x n operand of "ta,ab,tb->" is a factor of n products).
template <class P>
struct Factor {
  const P* poly = nullptr;
  const typename P::Key* key = nullptr;  // the key of its one term (monomials)
  const Index* indices = nullptr;        // and its indices
  std::uint32_t size = 0;          // of that key
  std::uint32_t terms = 0;         // 0, 1, or 2 for two or more
  typename P::coef_type coef{};    // the coefficient of its one term
};

// The elements of an operand in the row-major order of its shape.
template <class P>
std::vector<Factor<P>> FactorTable(const StridedAccess<const P>& a) {
  std::vector<Factor<P>> table;
  table.reserve(a.size());
  a.ForEach([&](const P& e) {
    Factor<P> f;
    f.poly = &e;
    f.terms = static_cast<std::uint32_t>(std::min<std::size_t>(e.terms.size(), 2));
    if (f.terms == 1) {
      const auto& [key, coef] = *e.terms.begin();
      f.key = &key;
      f.indices = key.indices.data();
      f.size = static_cast<std::uint32_t>(key.size());
      f.coef = coef;
    }
    table.push_back(f);
  });
  return table;
}

// The sorted indices of the product of monomials f[0..n) of at most
// IndexVector::kInline indices in all (every product of variables into a
// quadratic or cubic term) into out; returns how many. Each index goes into
// a short sorted list, where a second x_i is dropped (binary) and a second
// s_i cancels the first (Ising), as merging the factors' keys one after the
// other would do.
template <class P>
std::size_t ProductIndices(const Factor<P>* const* f, std::size_t n, Index* out) {
  std::size_t len = 0;
  for (std::size_t t = 0; t < n; ++t) {
    for (std::uint32_t m = 0; m < f[t]->size; ++m) {
      const Index v = f[t]->indices[m];
      std::size_t at = 0;
      while (at < len && out[at] < v) ++at;
      if (at < len && out[at] == v) {
        if constexpr (!P::kind_type::kIsBinary) {
          for (std::size_t i = at + 1; i < len; ++i) out[i - 1] = out[i];
          --len;
        }
        continue;
      }
      for (std::size_t i = len; i > at; --i) out[i] = out[i - 1];
      out[at] = v;
      ++len;
    }
  }
  return len;
}

// The key of the product of monomials f[0..n) (of `indices` indices in
// all) into `key`, whatever it held.
template <class P>
void ProductKey(const Factor<P>* const* f, std::size_t n, std::size_t indices, typename P::Key& key) {
  using Key = typename P::Key;
  if (!key.empty()) key.indices.clear();
  // The usual products: one factor with variables (the others numbers), or
  // two single variables.
  const Factor<P>* keyed[2] = {nullptr, nullptr};
  std::size_t count = 0;
  for (std::size_t t = 0; t < n && count <= 2; ++t) {
    if (f[t]->size == 0) continue;
    if (count < 2) keyed[count] = f[t];
    ++count;
  }
  if (count == 0) return;
  if (count == 1) {
    key = Key(*keyed[0]->key);
    return;
  }
  if (count == 2 && indices == 2) {
    const Index a = keyed[0]->indices[0], b = keyed[1]->indices[0];
    if (a != b) {
      key.indices.AssignShort(2, std::min(a, b), std::max(a, b), 0);
    } else if constexpr (P::kind_type::kIsBinary) {
      key.indices.AssignShort(1, a, 0, 0);
    }
    return;
  }
  if (indices <= IndexVector::kInline) {
    Index buf[IndexVector::kInline];
    const std::size_t m = ProductIndices(f, n, buf);  // an Ising square may leave words past m
    key.indices.AssignShort(m, m > 0 ? buf[0] : 0, m > 1 ? buf[1] : 0, m > 2 ? buf[2] : 0);
    return;
  }
  for (std::size_t t = 0; t < n; ++t) {
    if (f[t]->size == 0) continue;
    key = key.empty() ? *f[t]->key : MultiplyTermKeys(key, *f[t]->key);
  }
}

// Adds products of factors to one polynomial, in the order they come, as a
// product started from the constant 1 and multiplied by each factor in turn
// would be added: nothing for a zero factor, nothing once the running
// coefficient is zero (the zero rule), the polynomial product when a factor
// has several terms. Factors of one term each (variables, constants: the
// usual case) are multiplied as terms.
//
// On a large sum (Pipelined) the terms wait in a short queue while the index
// slots of their keys are fetched, so that the cache misses of consecutive
// insertions overlap; they are added in order all the same, the queue is
// emptied before a polynomial product is added and before an error of a
// later product is raised, so nothing that can be seen differs.
template <class P>
class ProductSum {
  using Key = typename P::Key;
  using C = typename P::coef_type;

 public:
  ProductSum() = default;
  ProductSum(const ProductSum&) = delete;
  ProductSum& operator=(const ProductSum&) = delete;

  // Starts the sum into `acc` (the queue is empty).
  void Start(P& acc) {
    acc_ = &acc;
    pipelined_ = false;
    rising_ = acc.terms.empty();
    appending_ = false;
    wide_.reset();
  }

  // Ends the sum: acc holds it. An integer sum whose partial sums left 32
  // bits went on in wide sums from there, and fails here only when its result
  // does not fit.
  void Finish() {
    Flush();
    if constexpr (P::kIsInt) {
      if (wide_) {
        wide_->NarrowInto(*acc_);
        wide_.reset();
      }
    }
  }
  P& acc() const { return *acc_; }

  void Pipelined(bool on) {
    Flush();
    pipelined_ = on;
  }

  void Add(const Factor<P>* const* f, std::size_t n) {
    bool monomials = true;
    std::size_t indices = 0;
    const Factor<P>* keyed = nullptr;  // the last factor with variables
    std::size_t keys = 0;              // how many have some
    for (std::size_t t = 0; t < n; ++t) {
      if (f[t]->terms == 0) return;
      monomials &= f[t]->terms == 1;
      indices += f[t]->size;
      if (f[t]->size != 0) {
        keyed = f[t];
        ++keys;
      }
    }
    if constexpr (P::kIsInt) {
      if (wide_) {
        Flush();  // the queued terms first, in order
        return AddWide(f, n, monomials, indices);
      }
    }
    if (!monomials) {
      Flush();
      rising_ = false;
      appending_ = false;  // the product may add keys the table does not know
      const auto add_product = [&] {
        P prod = P::One();
        for (std::size_t t = 0; t < n; ++t) prod.MultiplyAssign(*f[t]->poly);
        acc_->AddPoly(prod);
      };
      if constexpr (P::kIsInt) {
        if (wide_) return AddWide(f, n, monomials, indices);  // the queue went past 32 bits
        try {
          add_product();
        } catch (const std::overflow_error&) {
          GoWide();
          AddWide(f, n, monomials, indices);
        }
      } else {
        add_product();
      }
      return;
    }
    C coef = 1;
    if constexpr (P::kIsInt) {
      for (std::size_t t = 0; t < n; ++t) {
        if (__builtin_mul_overflow(coef, f[t]->coef, &coef)) {
          // The terms before this product are added first (and may have
          // gone past 32 bits already).
          Flush();
          if (!wide_) GoWide();
          return AddWide(f, n, monomials, indices);
        }
      }
    } else {
      for (std::size_t t = 0; t < n; ++t) {
        coef = MulCoef(coef, f[t]->coef);
        if (IsZero(coef)) return;
      }
    }
    if (!pipelined_) {
      if (keys <= 1) {
        // A number times at most one factor with variables: its key as it is.
        if (keys == 0) {
          Put(Key(), coef);
        } else {
          Put(*keyed->key, coef);
        }
        return;
      }
      Key key;
      ProductKey(f, n, indices, key);
      Put(std::move(key), coef);
      return;
    }
    auto& [key, c] = queue_[(head_ + count_) % kAhead];
    ProductKey(f, n, indices, key);
    c = coef;
    if (!rising_ && !appending_) acc_->terms.Prefetch(key);  // an appended key needs no slot
    if (++count_ == kAhead) Pop();
  }

  // Adds the queued terms.
  void Flush() {
    while (count_ > 0) Pop();
  }

 private:
  static constexpr std::size_t kAhead = 8;

  void Pop() {
    auto& [key, c] = queue_[head_];
    head_ = (head_ + 1) % kAhead;
    --count_;
    Put(std::move(key), c);
  }

  // Adds the term as AddTerm does. While the sum's keys rise (ShortKeyLess)
  // from an empty start, a key above the last one is in none of them and is
  // appended without a lookup (a tour's products come so, row after row,
  // until the last step wraps round). After that, a key of one or two
  // indices is still appended without a lookup while its last index is above
  // that of every key present with the same first index (NewByLast); from
  // the first key that is not, every term goes through AddTerm, whose first
  // lookup builds the index.
  template <class K>
  void Put(K&& key, C c) {
    if (IsZero(c)) return;
    if constexpr (P::kIsInt) {
      if (wide_) return wide_->Add(key, c);
    }
    if (rising_) {
      auto& terms = acc_->terms;
      if (key.size() <= IndexVector::kInline &&
          (terms.empty() || ShortKeyLess(terms.begin()[terms.size() - 1].first, key))) {
        terms.AppendUnique(std::forward<K>(key), c);
        return;
      }
      rising_ = false;
      appending_ = StartLasts();
    }
    if (appending_) {
      if (NewByLast(key)) {
        acc_->terms.AppendUnique(std::forward<K>(key), c);
        return;
      }
      appending_ = false;
    }
    if constexpr (P::kIsInt) {
      try {
        acc_->AddTerm(std::forward<K>(key), c);
      } catch (const std::overflow_error&) {
        // Only a sum into a present key overflows, and the map moves a key
        // only when it inserts it: `key` is intact.
        GoWide();
        wide_->Add(key, c);
      }
    } else {
      acc_->AddTerm(std::forward<K>(key), c);
    }
  }

  // The integer sum goes on in wide sums from the terms added so far (none of
  // the queue's). Only the slow road of a sum that overflowed comes here.
  void GoWide() { wide_.emplace(*acc_); }

  // A product added to the wide sum, as Add adds it to the polynomial.
  void AddWide(const Factor<P>* const* f, std::size_t n, bool monomials, std::size_t indices) {
    if constexpr (P::kIsInt) {
      using W = WidePoly<typename P::kind_type>;
      if (!monomials) {
        W prod(P::One());
        for (std::size_t t = 0; t < n; ++t) prod = W::Product(prod, W(*f[t]->poly));
        wide_->AddAll(prod);
        return;
      }
      WideInt coef = 1;
      for (std::size_t t = 0; t < n; ++t) coef = CheckedMulWide(coef, f[t]->coef);
      Key key;
      ProductKey(f, n, indices, key);
      wide_->Add(key, coef);
    }
  }

  // The table of NewByLast, made from the entries in one pass once the keys
  // stop rising: a tour's last step wraps round to the first row, and its
  // keys (b, last row + a), below the rows before, are all new; building the
  // index of the 25k terms of a 30-city tour to look up the 870 of its last
  // step took a third of the sum (2.7 -> 1.9 ms). False for a short sum
  // (an index or a look through a few entries costs less than the table)
  // and when a first index is too large for a table the size of the sum.
  bool StartLasts() {
    const auto& terms = acc_->terms;
    if (terms.size() < kLastsFrom) return false;
    last_limit_ = 4 * terms.size() + 4096;
    last_.clear();
    for (const auto& [key, c] : terms) {
      const std::size_t d = key.size();
      if (d == 0 || d > 2) continue;  // equal to no key of one or two indices
      if (!RaiseLast(key[0], key[d - 1])) return false;
    }
    return true;
  }

  // Whether a key of one or two indices is in no entry, told by last_[f],
  // the largest last index of the keys present of one or two indices that
  // start with f (-1: none): such a key (f, s) or (f) (s = f) present has s
  // at most last_[f]. A key that is new is recorded as present.
  template <class K>
  bool NewByLast(const K& key) {
    const std::size_t d = key.size();
    if (d == 0 || d > 2) return false;
    const std::size_t f = key[0];
    const std::int64_t s = key[d - 1];
    if (f < last_.size() && s <= last_[f]) return false;
    return RaiseLast(f, s);
  }

  // last_[f] = max(last_[f], s); false (nothing changed) past the limit.
  bool RaiseLast(std::size_t f, std::int64_t s) {
    if (f >= last_limit_) return false;
    if (f >= last_.size()) last_.resize(std::min(last_limit_, std::max(f + 1, 2 * last_.size())), -1);
    last_[f] = std::max(last_[f], s);
    return true;
  }

  static constexpr std::size_t kLastsFrom = 1024;

  P* acc_ = nullptr;
  bool pipelined_ = false;
  bool rising_ = false;  // every key of the sum so far came in rising order
  bool appending_ = false;  // since they stopped rising, every key was new by last_
  std::vector<std::int64_t> last_;
  std::size_t last_limit_ = 0;
  std::array<std::pair<Key, C>, kAhead> queue_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::optional<WidePoly<typename P::kind_type>> wide_;  // an integer sum past 32 bits
};

// A sum of at least this many products reserves its result's room once a
// first part of it has shown how many of the products give new terms (the
// map's doublings on the way cost a fifth of a sum of 27000 products).
constexpr std::size_t kReserveFrom = std::size_t(1) << 12;
// From this many products the keys' index slots are fetched ahead (a
// smaller map stays in the caches, where the queue only costs).
constexpr std::size_t kPipelineFrom = std::size_t(1) << 15;

// An odometer over labels [0, count), the last fastest, that moves the
// offsets off[t] of n_ops operands along: label r runs over [0, sizes[r]),
// and moving it by one moves operand t by steps[r * n_ops + t].
struct Odometer {
  std::size_t count;
  std::size_t n_ops;
  const std::size_t* sizes;
  const std::size_t* steps;

  // Sets idx to the k-th position and adds its offsets to off.
  void Seek(std::size_t k, std::size_t* idx, std::size_t* off) const {
    for (std::size_t r = count; r-- > 0;) {
      idx[r] = k % sizes[r];
      k /= sizes[r];
      for (std::size_t t = 0; t < n_ops; ++t) off[t] += idx[r] * steps[r * n_ops + t];
    }
  }

  // Moves to the next position (from the last, to the first).
  void Step(std::size_t* idx, std::size_t* off) const {
    for (std::size_t r = count; r-- > 0;) {
      const std::size_t* s = steps + r * n_ops;
      if (++idx[r] < sizes[r]) {
        for (std::size_t t = 0; t < n_ops; ++t) off[t] += s[t];
        return;
      }
      for (std::size_t t = 0; t < n_ops; ++t) off[t] -= s[t] * (sizes[r] - 1);
      idx[r] = 0;
    }
  }
};

// The products of one result element: its summed labels walked as an
// odometer (the last fastest), the factors read through the factor tables.
// A copy has scratch space of its own, for another thread.
template <class P>
class ProductWalk {
 public:
  // records[first..] are the summed labels; step[r * n_ops + t] is how far
  // operand t's factor moves in its table when label r moves by one.
  ProductWalk(const std::vector<std::vector<Factor<P>>>& tables, const std::vector<std::size_t>& step,
              const std::vector<LabelRecord>& records, std::size_t first)
      : n_ops_(tables.size()), idx_(records.size() - first), off_(n_ops_), factors_(n_ops_) {
    for (const auto& table : tables) tables_.push_back(table.data());
    for (std::size_t r = first; r < records.size(); ++r) {
      const std::size_t size = records[r].size;
      sizes_.push_back(size);
      steps_.insert(steps_.end(), step.begin() + r * n_ops_, step.begin() + (r + 1) * n_ops_);
      per_element_ = per_element_ > std::size_t(-1) / size ? std::size_t(-1) : per_element_ * size;
    }
    if (sizes_.empty()) steps_.assign(n_ops_, 0);  // one product, nothing moves
  }

  // Products per result element (saturated).
  std::size_t per_element() const { return per_element_; }

  // The extent of the outermost summed label (1 when none is summed).
  std::size_t outer_extent() const { return sizes_.empty() ? 1 : sizes_[0]; }

  // Calls visit(factors) for products [begin, end), numbered in walking
  // order, of the element whose factors sit at offsets base[t] when every
  // summed label is 0, and after_run(products so far) after each run of the
  // innermost label.
  template <class Visit, class AfterRun>
  void Walk(const std::size_t* base, std::size_t begin, std::size_t end, Visit&& visit, AfterRun&& after_run) {
    const std::size_t m = sizes_.size();
    // The innermost label runs in the loop below; the others step between runs.
    const std::size_t run = m > 0 ? sizes_[m - 1] : 1;
    const std::size_t* inner = &steps_[(m > 0 ? m - 1 : 0) * n_ops_];
    const Odometer outer{m > 0 ? m - 1 : 0, n_ops_, sizes_.data(), steps_.data()};
    for (std::size_t t = 0; t < n_ops_; ++t) off_[t] = base[t];
    outer.Seek(begin / run, idx_.data(), off_.data());
    std::size_t from = begin % run;
    const std::size_t total = end - begin;
    std::size_t done = 0;
    const Factor<P>** f = factors_.data();
    while (done < total) {
      const std::size_t len = std::min(run - from, total - done);
      for (std::size_t t = 0; t < n_ops_; ++t) f[t] = tables_[t] + off_[t] + from * inner[t];
      for (std::size_t i = 0; i < len; ++i) {
        visit(static_cast<const Factor<P>* const*>(f));
        for (std::size_t t = 0; t < n_ops_; ++t) f[t] += inner[t];
      }
      done += len;
      from = 0;
      after_run(done);
      outer.Step(idx_.data(), off_.data());
    }
  }

  // Adds products [begin, end) (as Walk) to `sum`; `has_room` when sum's
  // map has room for all the terms they can make (no estimate needed).
  void Run(ProductSum<P>& sum, const std::size_t* base, std::size_t begin, std::size_t end, bool has_room = false) {
    const std::size_t total = end - begin;
    std::size_t sample = total >= kReserveFrom && !has_room ? std::max(kReserveFrom / 4, total / 32) : total;
    if (has_room) sum.Pipelined(true);
    // The room reserved below has its pages made on another CPU ahead of
    // the terms written into it: in a fresh process the first touch of those
    // pages was about a third of the sum (30-city tour, 27000 products: 0.45
    // of 1.2 ms when run again with fresh memory).
    std::optional<RoomPagesAhead<typename P::Map>> pages;
    Walk(
        base, begin, end, [&](const Factor<P>* const* f) { sum.Add(f, n_ops_); },
        [&](std::size_t done) {
          if (pages) pages->Reached(sum.acc().terms);
          if (done < sample || done >= total) return;
          // Room for the share of products so far that made new terms, taken
          // for all of them, and a little more; no more than one new term
          // per remaining product would need when all are of one term, nor
          // than a polynomial holds. Only room: the terms and their order
          // are the same.
          sum.Flush();
          auto& terms = sum.acc().terms;
          const double size = static_cast<double>(terms.size());
          const double expect = size / static_cast<double>(done) * static_cast<double>(total) * 1.125;
          const double most = std::min(size + static_cast<double>(total - done), double(0xFFFFFFFFu));
          terms.reserve(static_cast<std::size_t>(std::min(expect, most)));
          pages.emplace(terms);
          if (total >= kPipelineFrom) sum.Pipelined(true);
          sample = total;
        });
    sum.Flush();
  }

  // Adds to `bounds` the key of every product [begin, end) (as Walk)
  // without a zero factor: every key the sum of those products can touch.
  // False when such a product has a factor of several terms or more than
  // IndexVector::kInline indices in all (its key is not bounded).
  bool Bounds(const std::size_t* base, std::size_t begin, std::size_t end, KeyBounds& bounds) {
    Index buf[IndexVector::kInline];
    bool bounded = true;
    Walk(
        base, begin, end,
        [&](const Factor<P>* const* f) {
          std::size_t indices = 0;
          for (std::size_t t = 0; t < n_ops_; ++t) {
            if (f[t]->terms == 0) return;
            if (f[t]->terms > 1) bounded = false;
            indices += f[t]->size;
          }
          if (indices > IndexVector::kInline) bounded = false;
          if (bounded) bounds.Add(buf, ProductIndices(f, n_ops_, buf));
        },
        [](std::size_t) {});
    return bounded;
  }

 private:
  std::size_t n_ops_;
  std::vector<const Factor<P>*> tables_;
  std::vector<std::size_t> sizes_;  // of the summed labels, the innermost last
  std::vector<std::size_t> steps_;  // [label * n_ops + t]
  std::size_t per_element_ = 1;
  std::vector<std::size_t> idx_, off_;
  std::vector<const Factor<P>*> factors_;
};

// Large sums go over the cores. The products are cut into `workers` shares
// at values of the outermost summed label, and first every share's product
// keys are bounded (KeyBounds). When no key can be in two shares, the
// one-thread sum is the shares' own sums one after the other: each key's
// additions all happen in one share, in the same order from the same start,
// to the same coefficient bits, and a term that sums to zero leaves the same
// hole filled by the same last term. Each thread then sums its share into a
// polynomial of its own, and moves the terms into their places in `acc`
// (empty), share after share; the index of the result is built at its first
// lookup. Otherwise (keys may meet or are not bounded, a share fails)
// nothing is written and false is returned: the caller sums on one thread,
// which meets the same error, or none, in its own order. Sums of
// kParallelFrom products or more take a thread per kParallelPerThread of
// them, up to the CPUs (the 60-city tour's 216k products: six threads).
constexpr std::size_t kParallelFrom = std::size_t(1) << 17;
constexpr std::size_t kParallelPerThread = std::size_t(1) << 14;
// The most terms a share's map is given room for before it is summed.
constexpr std::size_t kShareRoomMost = std::size_t(1) << 22;

template <class P>
bool SumInParallel(const ProductWalk<P>& walk, const std::size_t* base, std::size_t workers, P& acc) {
  const std::size_t outer = walk.outer_extent();
  workers = std::min(workers, outer);
  if (workers < 2) return false;
  const std::size_t per_value = walk.per_element() / outer;
  auto first = [&](std::size_t w) { return outer * w / workers * per_value; };
  struct Share {
    P part;
    bool bounded = false;
    KeyBounds bounds;
  };
  std::vector<Share> shares(workers);
  try {
    ForEachItem(workers, workers, [&](std::size_t w) {
      ProductWalk<P> mine = walk;
      KeyBounds bounds;  // on this thread's stack: the shares sit side by side in memory
      shares[w].bounded = mine.Bounds(base, first(w), first(w + 1), bounds);
      shares[w].bounds = bounds;
    });
    for (std::size_t w = 0; w < workers; ++w) {
      if (!shares[w].bounded) return false;
      for (std::size_t v = 0; v < w; ++v) {
        if (!shares[v].bounds.Apart(shares[w].bounds)) return false;
      }
    }
    ForEachItem(workers, workers, [&](std::size_t w) {
      ProductWalk<P> mine = walk;
      ProductSum<P> sum;
      // Room for every key the share can make, at once: a map growing on
      // several threads at a time is slow (each growth maps new memory and
      // makes its pages again, and mapping takes the process's memory map
      // lock, which the other threads' page faults wait for). A bound far
      // above the keys its products make (products that coincide) would
      // make a large empty index: beyond kShareRoomMost the room is
      // estimated from a first part of the share, as on one thread.
      const std::size_t room = shares[w].bounds.MaxDistinct();
      const bool has_room = room <= kShareRoomMost;
      if (has_room) shares[w].part.terms.reserve(room);
      sum.Start(shares[w].part);
      mine.Run(sum, base, first(w), first(w + 1), has_room);
      sum.Finish();
    });
  } catch (...) {
    return false;
  }
  // The shares' terms are moved into their places in the result by the
  // threads too: one thread moving them all (and making the result's pages)
  // took a third of the whole sum (60-city tour: 3-6 ms of 11).
  std::vector<std::size_t> at(workers + 1, 0);
  for (std::size_t w = 0; w < workers; ++w) at[w + 1] = at[w] + shares[w].part.terms.size();
  using Entry = typename P::Map::value_type;
  static_assert(std::is_nothrow_move_constructible_v<Entry>);
  acc.terms.AssignInPlace(at[workers], [&](Entry* out) noexcept {
    ForEachItemNoThrow(workers, workers, [&](std::size_t w) noexcept {
      Entry* to = out + at[w];
      for (auto& [key, c] : shares[w].part.terms) new (to++) Entry(std::move(key), c);
    });
  });
  return true;
}

}  // namespace

template <class Kind, class C>
PolyArray<Kind, C> Einsum(const std::string& subscripts, const std::vector<ConstAccess<Kind, C>>& operands) {
  using P = Poly<Kind, C>;
  const std::size_t arrow = subscripts.find("->");
  const std::string input = arrow == std::string::npos ? subscripts : subscripts.substr(0, arrow);
  const std::string output = arrow == std::string::npos ? std::string() : subscripts.substr(arrow + 2);

  std::string sorted = output;
  std::sort(sorted.begin(), sorted.end(),
            [](char a, char b) { return static_cast<signed char>(a) < static_cast<signed char>(b); });
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    if (sorted[i] == sorted[i + 1]) {
      throw std::invalid_argument("einstein sum subscripts string includes output subscript '" +
                                  ShownLabel(sorted[i]) + "' multiple times");
    }
  }

  // Records: the output labels in output order, then the summed labels in
  // order of first occurrence in the input.
  std::array<int, 256> record_of;
  record_of.fill(-1);
  std::vector<LabelRecord> records;
  for (char c : output) {
    record_of[static_cast<unsigned char>(c)] = static_cast<int>(records.size());
    records.emplace_back();
  }
  const std::size_t n_out = records.size();
  for (char c : input) {
    if (c != ',' && record_of[static_cast<unsigned char>(c)] < 0) {
      record_of[static_cast<unsigned char>(c)] = static_cast<int>(records.size());
      records.emplace_back();
    }
  }

  // Terms, one per operand; every term counts, empty ones too.
  std::vector<std::string> terms(1);
  for (char c : input) {
    if (c == ',') {
      terms.emplace_back();
    } else {
      terms.back() += c;
    }
  }
  std::vector<std::vector<std::size_t>> axis_records(operands.size());
  for (std::size_t t = 0; t < std::min(terms.size(), operands.size()); ++t) {
    const ArrayShape& shape = operands[t].shape;
    const std::string& labels = terms[t];
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i >= shape.size()) DimensionMismatch();
      const std::size_t r = static_cast<std::size_t>(record_of[static_cast<unsigned char>(labels[i])]);
      const std::size_t d = shape[i];
      if (d == 0 || (records[r].size != 0 && records[r].size != d)) NotBroadcast();
      records[r].size = d;
      axis_records[t].push_back(r);
    }
    if (labels.size() < shape.size()) DimensionMismatch();
  }
  if (terms.size() > operands.size()) {
    throw std::invalid_argument("fewer operands provided to einstein sum function than specified in the subscripts string");
  }
  if (terms.size() < operands.size()) {
    throw std::invalid_argument("more operands provided to einstein sum function than specified in the subscripts string");
  }

  // An output label no input term uses would be an axis of no length, and
  // the result empty: a mistyped label is refused rather than taken for an
  // empty result.
  for (std::size_t r = 0; r < n_out; ++r) {
    if (records[r].size == 0) {
      throw std::invalid_argument("einstein sum subscripts string included output subscript '" +
                                  ShownLabel(output[r]) + "' which never appeared in an input");
    }
  }
  ArrayShape out_shape;
  for (std::size_t r = 0; r < n_out; ++r) out_shape.push_back(records[r].size);
  PolyArray<Kind, C> result(out_shape);
  const std::size_t n_result = result.size();
  if (n_result == 0) return result;

  // Offsets into the factor tables: operand t's element at the current
  // label indices is tables[t][off[t]], and moving record r by one moves it
  // by step[r * n_ops + t] (the sum of t's row-major strides over its axes
  // labelled r: a label repeated in one operand walks its diagonal).
  const std::size_t n_ops = operands.size();
  const std::size_t n_rec = records.size();
  std::vector<std::vector<Factor<P>>> tables(n_ops);
  std::vector<std::size_t> step(n_rec * n_ops, 0);
  for (std::size_t t = 0; t < n_ops; ++t) {
    // An operand is seen through its distinct labels: the axes of a label it
    // repeats are one axis with their strides added (its diagonal), so that
    // only the elements the sum reads are tabulated (n of an n x n operand
    // of "ii->i", not n squared).
    StridedAccess<const P> seen{operands[t].first, {}, {}};
    std::vector<std::size_t> seen_records;
    for (std::size_t i = 0; i < axis_records[t].size(); ++i) {
      const std::size_t r = axis_records[t][i];
      const auto at = std::find(seen_records.begin(), seen_records.end(), r);
      if (at == seen_records.end()) {
        seen_records.push_back(r);
        seen.shape.push_back(operands[t].shape[i]);
        seen.strides.push_back(operands[t].strides[i]);
      } else {
        seen.strides[static_cast<std::size_t>(at - seen_records.begin())] += operands[t].strides[i];
      }
    }
    tables[t] = FactorTable(seen);
    std::size_t stride = 1;
    for (std::size_t i = seen_records.size(); i-- > 0;) {
      step[seen_records[i] * n_ops + t] += stride;
      stride *= seen.shape[i];
    }
  }
  // The result elements in row-major order, walked by the output labels
  // (records [0, n_out)): an element's output label indices in idx, the
  // offsets of its factors (every summed label at 0) in off.
  std::vector<std::size_t> out_sizes(n_out);
  for (std::size_t r = 0; r < n_out; ++r) out_sizes[r] = records[r].size;
  const Odometer elements{n_out, n_ops, out_sizes.data(), step.data()};
  ProductWalk<P> walk(tables, step, records, n_out);
  const std::size_t per_element = walk.per_element();
  const std::size_t workers = per_element >= kParallelFrom ? WorkerCount(per_element, kParallelPerThread) : 1;
  if (workers > 1) {
    // Large sums: each over the cores when it can be.
    ProductSum<P> sum;
    std::vector<std::size_t> idx(n_out, 0), off(n_ops, 0);
    for (std::size_t k = 0; k < n_result; ++k) {
      if (!SumInParallel(walk, off.data(), workers, result[k])) {
        sum.Start(result[k]);
        walk.Run(sum, off.data(), 0, per_element);
        sum.Finish();
      }
      elements.Step(idx.data(), off.data());
    }
    return result;
  }
  // Elements [begin, end) in order; a run stops once a run before it has
  // failed (control).
  auto sum_elements = [&](std::size_t begin, std::size_t end, const ChunkControl* control) {
    ProductWalk<P> mine = walk;
    ProductSum<P> sum;
    std::vector<std::size_t> idx(n_out), off(n_ops);
    std::vector<const Factor<P>*> factors(n_ops);
    elements.Seek(begin, idx.data(), off.data());  // off starts at 0
    for (std::size_t k = begin; k < end && !(control != nullptr && control->Stop()); ++k) {
      sum.Start(result[k]);
      if (per_element == 1) {
        // No label summed: the element is one product.
        for (std::size_t t = 0; t < n_ops; ++t) factors[t] = tables[t].data() + off[t];
        sum.Add(factors.data(), n_ops);
      } else {
        mine.Run(sum, off.data(), 0, per_element);
      }
      sum.Finish();
      elements.Step(idx.data(), off.data());
    }
  };
  // Many smaller sums: the result elements, which share nothing, are shared
  // out among the cores in contiguous runs, each element's sum as on one
  // thread; the lowest failing run's error is raised, the first a single
  // thread meets.
  const std::size_t min_elements = std::max<std::size_t>(1, (kParallelFrom / 2) / per_element);
  const std::size_t element_workers = WorkerCount(n_result, min_elements);
  if (element_workers > 1) {
    ForEachChunk(n_result, element_workers,
                 [&](std::size_t begin, std::size_t end, const ChunkControl& control) { sum_elements(begin, end, &control); });
  } else {
    sum_elements(0, n_result, nullptr);
  }
  return result;
}

template PolyArray<Binary, double> Einsum(const std::string&, const std::vector<ConstAccess<Binary, double>>&);
template PolyArray<Binary, int> Einsum(const std::string&, const std::vector<ConstAccess<Binary, int>>&);
template PolyArray<Ising, double> Einsum(const std::string&, const std::vector<ConstAccess<Ising, double>>&);
template PolyArray<Ising, int> Einsum(const std::string&, const std::vector<ConstAccess<Ising, int>>&);

}  // namespace liborv
