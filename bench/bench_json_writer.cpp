// Request-body writing speed: the rows of an n x n real matrix (upper
// triangle from the diagonal, as the "matrix" entry sends it) and the terms of
// a quadratic polynomial, written by the JSON writer in parallel chunks on T
// threads and on one thread, beside RapidJSON's plain Writer writing the same
// numbers sequentially (the baseline), and the whole request body of that
// matrix as a client dumps it. Every text is checked byte for byte against
// the sequential one.
//
// Build: cmake -DCORVANE_BENCH=ON ... && ./bench_json_writer [threads] [n] [terms]
// (defaults: 4 threads, n = 8192, 10^7 terms). Pin it to as many CPUs as
// threads (taskset -c 0-3 ./bench_json_writer 4): the writer uses the CPUs
// of the process's affinity mask.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "client/json_writer.h"
#include "client/term_texts.h"
#include "core/poly.h"

namespace json = liborv::client::utility::json;

namespace {

using corvane_bench::Best;

void Report(const char* what, double seconds, std::size_t bytes, double baseline) {
  std::printf("  %-34s %8.3f s %9.1f MB/s  x%.2f vs RapidJSON\n", what, seconds, bytes / seconds / 1e6,
              baseline / seconds);
}

bool Same(const std::string& a, const std::string& b, const char* what) {
  const bool same = a == b;
  std::printf("  %-34s %s\n", what, same ? "byte-identical" : "DIFFERENT");
  return same;
}

// Writes with the JSON writer on t threads (parallel chunks), on one thread,
// and sequentially, and with RapidJSON; prints the figures.
bool Compare(const char* title, unsigned threads, const std::function<std::string(bool)>& ours,
             const std::function<std::string()>& rapid, double* rapid_seconds = nullptr) {
  const int runs = 3;
  std::string baseline_text, parallel_text, one_text, sequential_text;
  std::printf("%s\n", title);
  const double baseline = Best(runs, rapid, baseline_text);
  if (rapid_seconds) *rapid_seconds = baseline;
  const std::size_t bytes = baseline_text.size();
  std::printf("  output %.1f MB\n", bytes / 1e6);
  Report("RapidJSON Writer, sequential", baseline, bytes, baseline);
  json::SetThreadCountOverride(threads);
  const double parallel = Best(runs, [&] { return ours(true); }, parallel_text);
  Report(("JSON writer, " + std::to_string(threads) + " threads").c_str(), parallel, bytes, baseline);
  json::SetThreadCountOverride(1u);
  const double one = Best(runs, [&] { return ours(true); }, one_text);
  Report("JSON writer, 1 thread", one, bytes, baseline);
  json::SetThreadCountOverride(std::nullopt);
  const double sequential = Best(runs, [&] { return ours(false); }, sequential_text);
  Report("JSON writer, sequential form", sequential, bytes, baseline);
  bool ok = Same(parallel_text, sequential_text, "parallel vs sequential");
  ok &= Same(one_text, sequential_text, "1 thread vs sequential");
  ok &= Same(baseline_text, sequential_text, "RapidJSON vs sequential");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 4u;
  const std::size_t n = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 8192;
  const std::size_t terms = argc > 3 ? static_cast<std::size_t>(std::atoll(argv[3])) : 10000000;
  std::printf("hardware threads %u, using %u\n", std::thread::hardware_concurrency(), threads);
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  bool ok = true;

  {
    // Packed upper triangle, row by row.
    std::vector<double> packed(n * (n + 1) / 2);
    for (double& v : packed) v = value(rng);
    std::vector<std::size_t> row_start(n);
    for (std::size_t r = 0, at = 0; r < n; at += n - r, ++r) row_start[r] = at;
    auto entry = [&](std::size_t r, std::size_t s) { return packed[row_start[r] + (s - r)]; };
    char title[128];
    std::snprintf(title, sizeof title, "matrix %zu x %zu (upper triangle, %zu reals)", n, n, packed.size());
    double rapid_seconds = 0;
    ok &= Compare(
        title, threads,
        [&](bool parallel) {
          std::string out;
          json::SerializeUpperTriangularRows(out, n, n, entry, parallel);
          return out;
        },
        [&] {
          rapidjson::StringBuffer sb;
          rapidjson::Writer<rapidjson::StringBuffer> w(sb);
          w.StartArray();
          for (std::size_t r = 0; r < n; ++r) {
            w.StartArray();
            for (std::size_t s = r; s < n; ++s) w.Double(entry(r, s));
            w.EndArray();
          }
          w.EndArray();
          return std::string(sb.GetString(), sb.GetSize());
        },
        &rapid_seconds);
    // The whole request body as a client dumps it: the rows written straight
    // into the body's text.
    json::SetThreadCountOverride(threads);
    std::string body;
    const double dump = Best(3, [&] {
      json::Object object;
      object.Append("type", "qubo");
      json::AddMatrixEntry(object, n, entry);
      object.Append("constant", 1.5);
      return object.Dump();
    }, body);
    json::SetThreadCountOverride(std::nullopt);
    Report(("request body Dump, " + std::to_string(threads) + " threads").c_str(), dump, body.size(), rapid_seconds);
  }

  {
    liborv::Poly<liborv::Binary, double> poly;
    corvane_bench::AddRandomQuadraticTerms(poly, terms, rng, value);
    char title[128];
    std::snprintf(title, sizeof title, "polynomial of %zu quadratic terms", poly.size());
    ok &= Compare(
        title, threads,
        [&](bool parallel) {
          std::string out;
          json::SerializeQuadraticTerms(out, poly, parallel);
          return out;
        },
        [&] {
          rapidjson::StringBuffer sb;
          rapidjson::Writer<rapidjson::StringBuffer> w(sb);
          w.StartArray();
          for (const auto& term : poly.terms) {
            w.StartArray();
            for (liborv::Index i : term.first) w.Uint(i);
            w.Double(term.second);
            w.EndArray();
          }
          w.EndArray();
          return std::string(sb.GetString(), sb.GetSize());
        });
  }
  return ok ? 0 : 1;
}
