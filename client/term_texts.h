// Element texts of the problem bodies: polynomial terms as [i,j,c], [i,c] or
// c, and the rows of an upper-triangular matrix from the diagonal on. The
// service clients build their "polynomial" and "matrix" entries from these.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/json_writer.h"
#include "core/poly.h"

namespace liborv::client::utility::json {

// Appends the text of one term (a (key, coefficient) pair) of a quadratic
// polynomial; throws std::out_of_range "Poly must be quadratic" for a term of
// more than two variables.
template <class Term>
void AppendQuadraticTerm(std::string& out, const Term& term) {
  const auto& key = term.first;
  switch (key.size()) {
    case 0:
      AppendValue(out, term.second);
      return;
    case 1:
    case 2:
      out.push_back('[');
      for (std::size_t i = 0; i < key.size(); ++i) {
        AppendUnsigned(out, key[i]);
        out.push_back(',');
      }
      AppendValue(out, term.second);
      out.push_back(']');
      return;
    default:
      throw std::out_of_range("Poly must be quadratic");
  }
}

// The array of a polynomial's terms in its own iteration order, e.g.
// [[0,1,3],[2,-1],5]; "[]" for the empty polynomial.
template <class Kind, class C>
std::string& SerializeQuadraticTerms(std::string& out, const Poly<Kind, C>& poly, bool parallel) {
  return Serialize(
      out, poly.terms, [](std::string& o, const auto& term) { AppendQuadraticTerm(o, term); }, parallel);
}

// Adds an entry (by default "polynomial") that writes the terms of `poly`
// sequentially. The writer refers to `poly`, which must outlive every dump.
template <class Kind, class C>
Object& AddPolyEntry(Object& object, const Poly<Kind, C>& poly, std::string_view key = "polynomial") {
  return object.AppendWriter(key, [&poly] {
    std::string text;
    return SerializeQuadraticTerms(text, poly, false);
  });
}

// The rows of an n x m upper-triangular matrix: row r holds the entries
// (r, r) ... (r, max(m, r) - 1), so every row starts at the diagonal:
// [[1.0,-2.0,0.0],[0.5,3.0],[0.0]]. `entry(r, s)` gives the value (int or
// double) and must be safe to call from several threads. The rows are
// written in parallel chunks when `parallel` is set, each row sequentially;
// the chunks hold about equal numbers of entries, since the first rows are
// the longest.
template <class Entry>
std::string& SerializeUpperTriangularRows(std::string& out, std::size_t n, std::size_t m, const Entry& entry,
                                          bool parallel = true) {
  return SerializeBalanced(
      out, std::views::iota(std::size_t{0}, n),
      [&entry, m](std::string& o, std::size_t r) {
        o.push_back('[');
        for (std::size_t s = r; s < std::max(m, r); ++s) {
          if (s > r) o.push_back(',');
          AppendValue(o, entry(r, s));
        }
        o.push_back(']');
      },
      [m](std::size_t r) { return (r < m ? m - r : 0) + 1; }, parallel);
}

// Adds an entry (by default "matrix") that writes the rows of an n x n
// matrix in parallel. `entry` and what it reads must outlive every dump.
template <class Entry>
Object& AddMatrixEntry(Object& object, std::size_t n, Entry entry, std::string_view key = "matrix") {
  return object.AppendWriter(key, [n, entry] {
    std::string text;
    return SerializeUpperTriangularRows(text, n, n, entry, true);
  });
}

}  // namespace liborv::client::utility::json
