// Einstein summation over polynomial arrays: the direct nested loop, one
// product over all operands for every result element and every combination
// of the summed labels, added to the element in that order (which is the
// order of its terms).
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/poly_array.h"

namespace liborv {

namespace {

[[noreturn]] void DimensionMismatch() {
  throw std::invalid_argument("dimension of array does not match the number of indices in equation");
}
[[noreturn]] void NotBroadcast() {
  throw std::invalid_argument("operands could not be broadcast together with remapped shapes");
}

struct LabelRecord {
  std::size_t size = 0;  // 0 while no axis has given it one
  std::size_t index = 0;
};

// What the product loop needs of one operand element, read once per element
// rather than once for every product the element takes part in (an element
// of an n x n operand of "ta,ab,tb->" is a factor of n products).
template <class P>
struct Factor {
  const P* poly = nullptr;
  const Index* indices = nullptr;  // the key of its one term (monomials)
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
      f.indices = key.indices.data();
      f.size = static_cast<std::uint32_t>(key.size());
      f.coef = coef;
    }
    table.push_back(f);
  });
  return table;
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
  using Kind = typename P::kind_type;
  using Key = typename P::Key;
  using C = typename P::coef_type;

 public:
  explicit ProductSum(P& acc) : acc_(acc) {}
  ProductSum(const ProductSum&) = delete;
  ProductSum& operator=(const ProductSum&) = delete;

  void Pipelined(bool on) {
    Flush();
    pipelined_ = on;
  }

  void Add(const Factor<P>* const* f, std::size_t n) {
    bool monomials = true;
    std::size_t indices = 0;
    for (std::size_t t = 0; t < n; ++t) {
      if (f[t]->terms == 0) return;
      monomials &= f[t]->terms == 1;
      indices += f[t]->size;
    }
    if (!monomials) {
      Flush();
      P prod = P::One();
      for (std::size_t t = 0; t < n; ++t) prod.MultiplyAssign(*f[t]->poly);
      acc_.AddPoly(prod);
      return;
    }
    C coef = 1;
    if constexpr (kIsIntCoef<C>) {
      try {
        for (std::size_t t = 0; t < n; ++t) {
          coef = MulCoef(coef, f[t]->coef);
          if (IsZero(coef)) return;
        }
      } catch (...) {
        Flush();  // the terms before this product are added first, and may fail first
        throw;
      }
    } else {
      for (std::size_t t = 0; t < n; ++t) {
        coef = MulCoef(coef, f[t]->coef);
        if (IsZero(coef)) return;
      }
    }
    if (!pipelined_) {
      Key key;
      BuildKey(f, n, indices, key);
      acc_.AddTerm(std::move(key), coef);
      return;
    }
    auto& [key, c] = queue_[(head_ + count_) % kAhead];
    BuildKey(f, n, indices, key);
    c = coef;
    acc_.terms.Prefetch(key);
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
    acc_.AddTerm(std::move(key), c);
  }

  // The key of the product of monomials f[0..n) (of `indices` indices in
  // all) into `key`.
  static void BuildKey(const Factor<P>* const* f, std::size_t n, std::size_t indices, Key& key) {
    if (!key.empty()) key.indices.clear();  // a queue slot whose key was not taken
    if (indices <= IndexVector::kInline) {
      // Few indices (every product of variables into a quadratic or cubic
      // term): each goes into a short sorted list, where a second x_i is
      // dropped (binary) and a second s_i cancels the first (Ising), as
      // merging the factors' keys one after the other would do.
      Index buf[IndexVector::kInline];
      std::size_t len = 0;
      for (std::size_t t = 0; t < n; ++t) {
        for (std::uint32_t m = 0; m < f[t]->size; ++m) {
          const Index v = f[t]->indices[m];
          std::size_t at = 0;
          while (at < len && buf[at] < v) ++at;
          if (at < len && buf[at] == v) {
            if constexpr (!Kind::kIsBinary) {
              for (std::size_t i = at + 1; i < len; ++i) buf[i - 1] = buf[i];
              --len;
            }
            continue;
          }
          for (std::size_t i = len; i > at; --i) buf[i] = buf[i - 1];
          buf[at] = v;
          ++len;
        }
      }
      for (std::size_t i = 0; i < len; ++i) key.indices.push_back(buf[i]);
      return;
    }
    for (std::size_t t = 0; t < n; ++t) {
      if (f[t]->size == 0) continue;
      const Key k = Key::FromNormalized(IndexVector(f[t]->indices, f[t]->indices + f[t]->size));
      key = key.empty() ? k : MultiplyTermKeys(key, k);
    }
  }

  P& acc_;
  bool pipelined_ = false;
  std::array<std::pair<Key, C>, kAhead> queue_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// A sum of at least this many products reserves its result's room once a
// first part of it has shown how many of the products give new terms.
constexpr std::size_t kReserveFrom = std::size_t(1) << 15;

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
                                  std::string(1, sorted[i]) + "' multiple times");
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
    tables[t] = FactorTable(operands[t]);
    std::size_t stride = 1;
    for (std::size_t i = axis_records[t].size(); i-- > 0;) {
      step[axis_records[t][i] * n_ops + t] += stride;
      stride *= operands[t].shape[i];
    }
  }
  std::vector<std::size_t> off(n_ops, 0);
  std::vector<const Factor<P>*> factors(n_ops);
  std::vector<std::size_t> inner_step(n_ops, 0);
  // Odometer over records [from, to), the last fastest; false once it wraps
  // (the offsets are then back where they were at index 0).
  auto advance = [&](std::size_t from, std::size_t to) {
    for (std::size_t r = to; r-- > from;) {
      const std::size_t* s = &step[r * n_ops];
      if (++records[r].index < records[r].size) {
        for (std::size_t t = 0; t < n_ops; ++t) off[t] += s[t];
        return true;
      }
      for (std::size_t t = 0; t < n_ops; ++t) off[t] -= s[t] * (records[r].size - 1);
      records[r].index = 0;
    }
    return false;
  };
  // Every result element sums the products over the summed records
  // [n_out, n_rec); the last of them runs innermost.
  const bool summed = n_rec > n_out;
  const std::size_t innermost = summed ? n_rec - 1 : n_rec;
  const std::size_t run = summed ? records[innermost].size : 1;
  std::size_t per_element = 1;  // products per result element (saturated)
  for (std::size_t r = n_out; r < n_rec; ++r) {
    const std::size_t s = records[r].size;
    per_element = per_element > std::size_t(-1) / s ? std::size_t(-1) : per_element * s;
  }
  if (summed) std::copy(&step[innermost * n_ops], &step[innermost * n_ops] + n_ops, inner_step.begin());
  for (std::size_t k = 0;; ++k) {
    ProductSum<P> sum(result[k]);
    std::size_t done = 0;
    std::size_t sample = per_element >= kReserveFrom ? std::max(kReserveFrom / 4, per_element / 32) : per_element;
    do {
      for (std::size_t t = 0; t < n_ops; ++t) factors[t] = tables[t].data() + off[t];
      for (std::size_t i = 0; i < run; ++i) {
        sum.Add(factors.data(), n_ops);
        for (std::size_t t = 0; t < n_ops; ++t) factors[t] += inner_step[t];
      }
      done += run;
      if (done >= sample && done < per_element) {
        // Room for the share of products so far that made new terms, taken
        // for all of them, and a little more; no more than one new term per
        // remaining product would need when all are of one term, nor than a
        // polynomial holds. Only room: the terms and their order are the same.
        sum.Flush();
        P& acc = result[k];
        const double size = static_cast<double>(acc.terms.size());
        const double expect = size / static_cast<double>(done) * static_cast<double>(per_element) * 1.125;
        const double most = std::min(size + static_cast<double>(per_element - done), double(0xFFFFFFFFu));
        acc.terms.reserve(static_cast<std::size_t>(std::min(expect, most)));
        sum.Pipelined(true);
        sample = per_element;
      }
    } while (advance(n_out, innermost));
    sum.Flush();
    if (!advance(0, n_out)) break;
  }
  return result;
}

template PolyArray<Binary, double> Einsum(const std::string&, const std::vector<ConstAccess<Binary, double>>&);
template PolyArray<Binary, int> Einsum(const std::string&, const std::vector<ConstAccess<Binary, int>>&);
template PolyArray<Ising, double> Einsum(const std::string&, const std::vector<ConstAccess<Ising, double>>&);
template PolyArray<Ising, int> Einsum(const std::string&, const std::vector<ConstAccess<Ising, int>>&);

}  // namespace liborv
