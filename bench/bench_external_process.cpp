// Problem-text speed of the external process client: the rows of a dense
// n x n real matrix produced piece by piece (what the client streams into the
// program's pipe), beside a baseline that builds the whole text in one
// std::ostringstream with the stream's default formatting. The two texts are
// checked byte for byte. Then the same text goes through a pipe into
// `wc -c` (a program that reads to end of file) to show the end-to-end rate.
//
// Build: cmake -DCORVANE_BENCH=ON ... && ./bench_external_process [n] (default 4096).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "client/external_process/annealer_process.h"
#include "client/external_process/qubo_text.h"

namespace {

using liborv::client::PackedQubo;
using liborv::client::QuboTextProducer;

double Seconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
  std::vector<double> cells(n * (n + 1) / 2);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> dist(-100.0, 100.0);
  for (double& c : cells) c = dist(gen);
  const PackedQubo<double> problem(cells.data(), n, 1.5);

  std::string streamed;
  std::size_t largest_piece = 0;
  const double t_streamed = Seconds([&] {
    streamed.clear();
    QuboTextProducer<PackedQubo<double>> producer(problem, 1000);
    std::string piece;
    while (producer.Next(piece)) {
      largest_piece = std::max(largest_piece, piece.size());
      streamed += piece;  // kept only to compare; the client writes and drops each piece
      piece.clear();
    }
  });

  std::string baseline;
  const double t_baseline = Seconds([&] {
    std::ostringstream out;
    out << 1000 << '\n' << n << '\n';
    const double* cell = cells.data();
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i; j < n; ++j) {
        if (j != i) out << ' ';
        out << *cell++;
      }
      out << '\n';
    }
    out << 1.5 << '\n';
    baseline = out.str();
  });

  if (streamed != baseline) {
    std::printf("MISMATCH between the streamed text and the baseline\n");
    return 1;
  }
  const double mb = static_cast<double>(baseline.size()) / 1e6;
  std::printf("n = %llu: %.1f MB of text, %zu numbers\n", static_cast<unsigned long long>(n), mb, cells.size());
  std::printf("baseline ostringstream, whole text in memory: %7.1f MB/s\n", mb / t_baseline);
  std::printf("streamed pieces (largest %zu bytes):        %7.1f MB/s  (x%.2f)\n", largest_piece, mb / t_streamed,
              t_baseline / t_streamed);

  QuboTextProducer<PackedQubo<double>> producer(problem, 1000);
  const auto start = std::chrono::steady_clock::now();
  auto run = liborv::client::RunAnnealerProgram({"wc", "-c"}, 600000,
                                                [&](std::string& out) { return producer.Next(out); });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("through a pipe into `wc -c` (counted %s bytes): %.1f MB/s\n",
              run.output.substr(0, run.output.find_last_not_of(" \n") + 1).c_str(), mb / took.count());
  return 0;
}
