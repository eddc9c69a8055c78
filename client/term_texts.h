// Element texts of the problem bodies: polynomial terms as [i,j,c], [i,c] or
// c, and the rows of an upper-triangular matrix from the diagonal on. The
// service clients build their "polynomial" and "matrix" entries from these.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/json_writer.h"
#include "core/poly.h"
#include "core/quadratic_only.h"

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
      ThrowPolyNotQuadratic();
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

// How the rows of a matrix are framed: the texts before and after each row's
// values, and the text of each column left of the diagonal together with the
// "," after it (empty: the row starts at the diagonal).
struct RowFrame {
  std::string_view open = "[";
  std::string_view close = "]";
  std::string_view left = {};
};

// The rows of an n x m upper-triangular matrix: row r holds, inside its
// frame, the left texts of columns 0 ... min(r, m) - 1 and the entries
// (r, r) ... (r, max(m, r) - 1); with the plain frame every row starts at
// the diagonal: [[1.0,-2.0,0.0],[0.5,3.0],[0.0]]. `entry(r, s)` gives the
// value (int or double) and must be safe to call from several threads. The
// rows are written in chunks of about equal cost (the first rows are the
// longest), with `parallel` on the threads of WriteChunks, at least four
// chunks per thread so that a thread slowed by other work on the machine
// leaves its later chunks to the others; each row is written sequentially,
// and the text is the same as the sequential one. A non-finite real throws
// std::invalid_argument.
template <class Entry>
std::string& SerializeMatrixRows(std::string& out, std::size_t n, std::size_t m, const Entry& entry,
                                 const RowFrame& frame, bool parallel) {
  const unsigned threads = parallel && n > 1 ? ChunkThreadCount() : 1;
  const std::size_t shortest = std::min(n, m);
  const std::size_t values = m == 0 ? 0 : shortest * (2 * m - shortest + 1) / 2;
  const std::size_t lefts = frame.left.empty() ? 0 : shortest * (shortest - 1) / 2 + (n - shortest) * m;
  // A left text is copied, not formatted: it costs about an eighth of a
  // value. About kChunkValues values per chunk, and at least four chunks
  // per thread.
  constexpr std::size_t kChunkValues = std::size_t(1) << 17;
  const std::size_t chunks = std::max<std::size_t>(threads == 1 ? 1 : 4 * threads, (values + lefts / 8) / kChunkValues);
  const bool has_left = !frame.left.empty();
  const std::vector<Chunk> plan =
      ChunkPlanByWeight(n, static_cast<unsigned>(std::min<std::size_t>(chunks, 1u << 20)), [m, has_left](std::size_t r) {
        return (r < m ? m - r : 0) + 1.0 + (has_left ? std::min(r, m) / 8.0 : 0.0);
      });
  out.push_back('[');
  const std::size_t frame_size = frame.open.size() + frame.close.size() + 1;
  const std::size_t longest = values * (kMaxValueText + 1) + lefts * frame.left.size() + n * frame_size;
  detail::WriteChunks(out, plan.size(), threads, longest, [&](std::size_t chunk, detail::ChunkText& text) {
    for (std::size_t r = plan[chunk].begin; r < plan[chunk].end; ++r) {
      const std::size_t end = std::max(m, r);
      const std::size_t left = has_left ? std::min(r, m) : 0;
      // Room for the row's texts and the "," before it.
      char* p = text.Room(left * frame.left.size() + (end - r) * (kMaxValueText + 1) + frame_size + kValueRoom);
      if (r > plan[chunk].begin) *p++ = ',';
      std::memcpy(p, frame.open.data(), frame.open.size());
      p += frame.open.size();
      if (left != 0) {
        // The left texts by doubling copies.
        const std::size_t size = left * frame.left.size();
        std::memcpy(p, frame.left.data(), frame.left.size());
        for (std::size_t done = frame.left.size(); done < size; done *= 2)
          std::memcpy(p + done, p, std::min(done, size - done));
        p += size;
        if (r == end) --p;  // no value follows the last ","
      }
      if (r < end) p = WriteValue(p, entry(r, r));
      for (std::size_t s = r + 1; s < end; ++s) {
        *p++ = ',';
        p = WriteValue(p, entry(r, s));
      }
      std::memcpy(p, frame.close.data(), frame.close.size());
      p += frame.close.size();
      text.Commit(p);
    }
  });
  out.push_back(']');
  return out;
}

// The rows of an n x m upper-triangular matrix from the diagonal on:
// SerializeMatrixRows with the plain frame, [[1.0,-2.0,0.0],[0.5,3.0],[0.0]].
template <class Entry>
std::string& SerializeUpperTriangularRows(std::string& out, std::size_t n, std::size_t m, const Entry& entry,
                                          bool parallel = true) {
  return SerializeMatrixRows(out, n, m, entry, RowFrame{}, parallel);
}

// Adds an entry (by default "matrix") that writes the rows of an n x n
// matrix in parallel, straight into the dumped text. `entry` and what it
// reads must outlive every dump.
template <class Entry>
Object& AddMatrixEntry(Object& object, std::size_t n, Entry entry, std::string_view key = "matrix") {
  return object.AppendWriter(key, [n, entry](std::string& out) { SerializeUpperTriangularRows(out, n, n, entry, true); });
}

}  // namespace liborv::client::utility::json
