// The MatrixMarket request bodies of the Toshiba SBM client.
//
// The entries of a large body are written in contiguous chunks on worker
// threads (the chunk runner of the JSON writer) and joined in chunk order, so
// the text is the sequential one whatever the number of threads; the size
// line, which needs the entry count, is put in front once every chunk ended.
#include <rapidjson/internal/itoa.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/json_writer.h"
#include "client/toshiba/toshiba_client.h"
#include "core/matrix.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace json = utility::json;

namespace {

constexpr const char* kHeader = "%%MatrixMarket matrix coordinate real symmetric\n";

// Below this many elements a body is written on the calling thread.
constexpr std::size_t kParallelElements = std::size_t{1} << 15;

// What one chunk found besides its text.
struct ChunkCounts {
  std::uint64_t entries = 0;
  std::uint64_t rows = 0;  // the largest row written
  double constant = 0.0;   // the polynomial's constant term
};

[[noreturn]] void ThrowNotFinite(double value) {
  throw std::invalid_argument(std::string("cannot write ") + (std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf") +
                              " to a MatrixMarket body: a request may only hold finite numbers");
}

// "\n<row> <column> <value>", the value in "%f" form, composed on the stack
// and appended at once.
template <class T>
void AppendEntry(std::string& out, ChunkCounts& counts, std::uint64_t row, std::uint64_t column, T value) {
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) ThrowNotFinite(value);
  }
  char buffer[48 + json::kFixedChars];
  char* end = buffer;
  *end++ = '\n';
  end = rapidjson::internal::u64toa(row, end);
  *end++ = ' ';
  end = rapidjson::internal::u64toa(column, end);
  *end++ = ' ';
  if constexpr (std::is_integral_v<T>) {
    end = rapidjson::internal::i64toa(value, end);
    std::memcpy(end, ".000000", 7);
    end += 7;
  } else if (std::fabs(value) < json::kFixedLimit) {
    end = json::WriteFixed(end, value);
  } else {
    out.append(buffer, end);
    json::AppendFixed(out, value);
    end = buffer;
  }
  out.append(buffer, end);
  ++counts.entries;
  counts.rows = std::max(counts.rows, row);
}

// The chunks of n elements that hold `entries` possible entries in all: one,
// written on the calling thread, for a small body.
template <class Plan>
std::vector<json::Chunk> Chunks(std::size_t n, std::uint64_t entries, Plan&& plan) {
  if (n == 0) return {};
  if (entries < kParallelElements) return {json::Chunk{0, n}};
  return plan(n);
}

// The header and the size line "<n> <n> <entries>".
void AppendHead(std::string& out, std::uint64_t n, std::uint64_t entries) {
  out += kHeader;
  json::AppendUnsigned(out, n);
  out.push_back(' ');
  json::AppendUnsigned(out, n);
  out.push_back(' ');
  json::AppendUnsigned(out, entries);
}

// Runs write(chunk, text, counts) for every chunk (each chunk's text
// reserved for about `bytes(chunk)` characters) and returns the head (n from
// size_of(total counts)) followed by the chunks' entries in order.
template <class Write, class Bytes, class SizeOf>
std::string WriteBody(const std::vector<json::Chunk>& chunks, Write&& write, Bytes&& bytes, SizeOf&& size_of,
                      ChunkCounts& total) {
  std::vector<ChunkCounts> counts(chunks.size());
  const auto sum_counts = [&counts, &total] {
    for (const ChunkCounts& c : counts) {
      total.entries += c.entries;
      total.rows = std::max(total.rows, c.rows);
      total.constant += c.constant;
    }
  };
  std::string text;
  if (chunks.size() <= 1) {
    std::string entries;
    if (!chunks.empty()) write(chunks[0], entries, counts[0]);
    sum_counts();
    AppendHead(text, size_of(total), total.entries);
    text += entries;
    return text;
  }
  json::RunChunks(
      chunks,
      [&](const json::Chunk& c) {
        // Each chunk counts into its own slot.
        const auto slot = std::lower_bound(chunks.begin(), chunks.end(), c.begin,
                                           [](const json::Chunk& a, std::size_t b) { return a.begin < b; }) -
                          chunks.begin();
        std::string entries;
        json::detail::ReserveText(entries, bytes(c));
        write(c, entries, counts[static_cast<std::size_t>(slot)]);
        return entries;
      },
      [&](std::string&& entries, std::size_t size) {
        // Every chunk has ended when the first text arrives, so the counts
        // are complete.
        if (size) {
          sum_counts();
          json::detail::ReserveText(text, size + 128);
          AppendHead(text, size_of(total), total.entries);
        }
        text += entries;
      });
  return text;
}

// A few bytes per entry more than most need: one reservation per chunk.
constexpr std::size_t kEntryBytes = 28;
constexpr std::size_t kMaxReserve = std::size_t{1} << 28;

template <class T>
std::pair<std::string, double> PolyToMatrixMarket(const Poly<Binary, T>& poly) {
  const auto first = poly.terms.begin();
  const auto chunks = Chunks(poly.terms.size(), poly.terms.size(),
                             [](std::size_t n) { return json::ChunkPlan(n, json::ChunkThreadCount()); });
  const auto write = [first](const json::Chunk& c, std::string& text, ChunkCounts& counts) {
    for (auto it = first + static_cast<std::ptrdiff_t>(c.begin), end = first + static_cast<std::ptrdiff_t>(c.end);
         it != end; ++it) {
      const auto& key = it->first;
      const T coefficient = it->second;
      switch (key.size()) {
        case 0:
          if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(coefficient)) ThrowNotFinite(coefficient);
          }
          counts.constant += static_cast<double>(coefficient);
          break;
        case 1:
          AppendEntry(text, counts, std::uint64_t{key[0]} + 1, std::uint64_t{key[0]} + 1, coefficient);
          break;
        case 2:
          AppendEntry(text, counts, std::uint64_t{key[1]} + 1, std::uint64_t{key[0]} + 1, coefficient);
          break;
        default:
          ThrowNotQuadraticEquation();
      }
    }
  };
  ChunkCounts total;
  const auto bytes = [](const json::Chunk& c) { return (c.end - c.begin) * kEntryBytes; };
  std::string text = WriteBody(chunks, write, bytes, [](const ChunkCounts& t) { return t.rows; }, total);
  return {std::move(text), total.constant};
}

template <class T>
std::string MatrixToMatrixMarket(const QuboMatrix<T>& matrix) {
  const std::uint64_t n = matrix.size();
  // Row j of the text holds the cells (i, j), i <= j, of column j.
  const auto chunks = Chunks(static_cast<std::size_t>(n), n * (n + 1) / 2, [](std::size_t count) {
    return json::ChunkPlanByWeight(count, json::ChunkThreadCount(), [](std::size_t j) { return double(j + 1); });
  });
  const auto write = [&matrix, n](const json::Chunk& c, std::string& text, ChunkCounts& counts) {
    // The cells are stored by rows; a column read cell by cell strides a
    // whole row per step and thrashes the caches. A block of kBlock columns
    // is first gathered row by row (short contiguous reads) into `columns`,
    // then written column by column.
    constexpr std::uint64_t kBlock = 16;
    std::vector<T> columns(kBlock * n);
    for (std::uint64_t j0 = c.begin; j0 < c.end; j0 += kBlock) {
      const std::uint64_t j1 = std::min<std::uint64_t>(j0 + kBlock, c.end);
      for (std::uint64_t i = 0; i < j1; ++i) {
        const T* row = matrix.RowData(i);  // cells (i, i), (i, i + 1), ...
        for (std::uint64_t j = std::max(j0, i); j < j1; ++j) columns[(j - j0) * n + i] = row[j - i];
      }
      for (std::uint64_t j = j0; j < j1; ++j) {
        const T* column = columns.data() + (j - j0) * n;
        for (std::uint64_t i = 0; i <= j; ++i)
          if (column[i] != T(0)) AppendEntry(text, counts, j + 1, i + 1, column[i]);
      }
    }
  };
  ChunkCounts total;
  // Room for every cell of the chunk's columns, up to a bound (a large sparse
  // matrix grows its texts instead).
  const auto bytes = [](const json::Chunk& c) {
    return std::min<std::size_t>((c.end * (c.end + 1) - c.begin * (c.begin + 1)) / 2 * kEntryBytes, kMaxReserve);
  };
  std::string text = WriteBody(chunks, write, bytes, [n](const ChunkCounts&) { return n; }, total);
  if (total.entries == 0) throw std::invalid_argument("matrix MUST contain non-zero elements.");
  return text;
}

}  // namespace

std::pair<std::string, double> ToshibaSbmClient::ToMatrixMarket(const Poly<Binary, double>& poly) {
  return PolyToMatrixMarket(poly);
}

std::pair<std::string, double> ToshibaSbmClient::ToMatrixMarket(const Poly<Binary, int>& poly) {
  return PolyToMatrixMarket(poly);
}

std::string ToshibaSbmClient::ToMatrixMarket(const QuboMatrix<double>& matrix) { return MatrixToMatrixMarket(matrix); }

std::string ToshibaSbmClient::ToMatrixMarket(const QuboMatrix<int>& matrix) { return MatrixToMatrixMarket(matrix); }

}  // namespace liborv::client
