// MatrixMarket request bodies of the Toshiba SBM client: the body of a
// quadratic polynomial (V variables, T terms) and of a dense n x n
// QuboMatrix, written in parallel chunks on every hardware thread and on one
// thread, beside a sequential loop of snprintf("%f") writing the same entries
// (the baseline). Every text is checked byte for byte against the baseline's.
//
// Build: cmake -DCORVANE_BENCH=ON ... && ./bench_toshiba_matrix_market [V] [T] [n]
// (defaults: V = 100000, T = 10^7, n = 4096). bench/bench_toshiba_matrix_market.py
// runs it beside scipy.io.mmwrite of the same matrix.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "client/json_writer.h"
#include "client/toshiba/toshiba_client.h"
#include "core/matrix.h"
#include "core/poly.h"

namespace json = liborv::client::utility::json;
using liborv::client::ToshibaSbmClient;

namespace {

const char* const kHeader = "%%MatrixMarket matrix coordinate real symmetric\n";

// Best of three timings of make(), in seconds; keeps the last text.
double Best(const std::function<std::string()>& make, std::string& text) { return corvane_bench::Best(3, make, text); }

void AppendEntry(std::string& out, unsigned long long row, unsigned long long column, double value) {
  char buffer[400];
  const int n = std::snprintf(buffer, sizeof buffer, "\n%llu %llu %f", row, column, value);
  out.append(buffer, static_cast<std::size_t>(n));
}

std::string SizeLine(unsigned long long n, unsigned long long count) {
  return kHeader + std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(count);
}

bool Compare(const char* title, const std::function<std::string()>& ours, const std::function<std::string()>& loop) {
  std::string all_text, one_text, loop_text;
  const double loop_s = Best(loop, loop_text);
  json::SetThreadCountOverride(std::nullopt);
  const double all_s = Best(ours, all_text);
  json::SetThreadCountOverride(1);
  const double one_s = Best(ours, one_text);
  json::SetThreadCountOverride(std::nullopt);
  const double mb = loop_text.size() / 1e6;
  std::printf("%s (%.1f MB)\n", title, mb);
  std::printf("  sequential %%f loop        %8.3f s %9.1f MB/s\n", loop_s, mb / loop_s);
  std::printf("  client, %2u threads        %8.3f s %9.1f MB/s  x%.2f vs %%f loop\n", json::ChunkThreadCount(), all_s,
              mb / all_s, loop_s / all_s);
  std::printf("  client, 1 thread          %8.3f s %9.1f MB/s  x%.2f vs %%f loop\n", one_s, mb / one_s,
              loop_s / one_s);
  const bool same = all_text == loop_text && one_text == loop_text;
  std::printf("  texts                     %s\n", same ? "byte-identical" : "DIFFERENT");
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long long vars = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const unsigned long long terms = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000;
  const unsigned long long n = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4096;

  liborv::Poly<liborv::Binary, double> poly;
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<unsigned long long> index(0, vars - 1);
  std::uniform_real_distribution<double> coefficient(-100.0, 100.0);
  while (poly.size() < terms) {
    const auto i = static_cast<liborv::Index>(index(rng));
    const auto j = static_cast<liborv::Index>(index(rng));
    poly.AddTerm(liborv::Poly<liborv::Binary, double>::Key(std::vector<liborv::Index>{i, j}), coefficient(rng));
  }

  // The matrix the Python side builds too: exact eighths, so every text is
  // the same number.
  liborv::QuboMatrix<double> matrix(n);
  for (unsigned long long i = 0; i < n; ++i)
    for (unsigned long long j = i; j < n; ++j) matrix(i, j) = (double((i * 7919 + j * 104729) % 2001) - 1000.0) / 8.0;

  bool ok = Compare(
      "polynomial body", [&] { return ToshibaSbmClient::ToMatrixMarket(poly).first; },
      [&] {
        std::string entries;
        unsigned long long rows = 0, count = 0;
        for (const auto& [key, c] : poly.terms) {
          if (key.size() == 0) continue;
          const unsigned long long row = key[key.size() - 1] + 1ull, column = key[0] + 1ull;
          AppendEntry(entries, row, column, c);
          rows = std::max(rows, row);
          ++count;
        }
        return SizeLine(rows, count) + entries;
      });
  ok &= Compare(
      "dense matrix body", [&] { return ToshibaSbmClient::ToMatrixMarket(matrix); },
      [&] {
        std::string entries;
        unsigned long long count = 0;
        for (unsigned long long j = 0; j < n; ++j)
          for (unsigned long long i = 0; i <= j; ++i)
            if (const double v = matrix(i, j); v != 0.0) {
              AppendEntry(entries, j + 1, i + 1, v);
              ++count;
            }
        return SizeLine(n, count) + entries;
      });
  return ok ? 0 : 1;
}
