// Einstein summation over polynomial arrays: the direct nested loop, one
// product over all operands for every result element and every combination
// of the summed labels.
#include <algorithm>
#include <array>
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

// Adds the product of the factors to acc, as a product started from the
// constant 1 and multiplied by each factor in turn would be added. Factors of
// one term each (the usual case: variables, constants) are multiplied as
// terms, without building the intermediate polynomials.
template <class P>
void AddProduct(P& acc, const std::vector<const P*>& factors) {
  using Key = typename P::Key;
  using C = typename P::coef_type;
  bool monomials = true;
  for (const P* f : factors) {
    if (f->terms.empty()) return;  // a zero factor: the product adds nothing
    if (f->terms.size() != 1) monomials = false;
  }
  if (monomials) {
    Key key;
    C coef = 1;
    for (const P* f : factors) {
      const auto& [k, c] = *f->terms.begin();
      if (!k.empty()) key = key.empty() ? k : MultiplyTermKeys(key, k);
      coef = MulCoef(coef, c);
      if (IsZero(coef)) return;  // dropped as a zero term of the running product
    }
    acc.AddTerm(std::move(key), coef);
    return;
  }
  P prod = P::One();
  for (const P* f : factors) prod.MultiplyAssign(*f);
  acc.AddPoly(prod);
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

  std::vector<const P*> factors(operands.size());
  auto element = [&](std::size_t t) {
    std::ptrdiff_t off = 0;
    for (std::size_t i = 0; i < axis_records[t].size(); ++i) {
      off += static_cast<std::ptrdiff_t>(records[axis_records[t][i]].index) * operands[t].strides[i];
    }
    return operands[t].first + off;
  };
  // Odometer over records [from, to), the last fastest; false once it wraps.
  auto advance = [&](std::size_t from, std::size_t to) {
    for (std::size_t r = to; r-- > from;) {
      if (++records[r].index < records[r].size) return true;
      records[r].index = 0;
    }
    return false;
  };
  for (std::size_t k = 0; k < n_result; ++k) {
    P& acc = result[k];
    do {
      for (std::size_t t = 0; t < operands.size(); ++t) factors[t] = element(t);
      AddProduct(acc, factors);
    } while (advance(n_out, records.size()));
    advance(0, n_out);
  }
  return result;
}

template PolyArray<Binary, double> Einsum(const std::string&, const std::vector<ConstAccess<Binary, double>>&);
template PolyArray<Binary, int> Einsum(const std::string&, const std::vector<ConstAccess<Binary, int>>&);
template PolyArray<Ising, double> Einsum(const std::string&, const std::vector<ConstAccess<Ising, double>>&);
template PolyArray<Ising, int> Einsum(const std::string&, const std::vector<ConstAccess<Ising, int>>&);

}  // namespace liborv
