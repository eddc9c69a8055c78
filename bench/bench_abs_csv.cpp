// CSV body speed of the ABS client: ToQuboCsv on a dense real n x n matrix
// with scaling on (the magnitude pass, the scale factor, the conversion and
// the checks of every cell), beside a plain loop that is handed the scale
// factor and writes the same scaled integers with std::to_chars into one
// reserved string. The two texts are compared byte for byte. Rounds alternate
// the order of the two; medians are reported.
//
// Build: cmake -DCORVANE_BENCH=ON ... && ./bench_abs_csv [n] [rounds] (default 8192, 5).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client/abs/abs_client.h"
#include "core/matrix.h"

namespace {

using liborv::QuboMatrix;
using liborv::client::ABSClient;
using liborv::client::ToQuboCsv;

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The plain loop: header, then every cell times s truncated, "," or "\n".
std::string PlainCsv(const QuboMatrix<double>& m, double s, int word_size) {
  const std::uint64_t n = m.size();
  std::string text = std::to_string(n) + "," + std::to_string(word_size) + "\n";
  text.reserve(text.size() + m.cell_count() * 12);
  const double* cell = m.data();
  char buffer[24];
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i; j < n; ++j) {
      char* end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(*cell++ * s)).ptr;
      text.append(buffer, end);
      text.push_back(j + 1 == n ? '\n' : ',');
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8192;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  QuboMatrix<double> m(n);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> dist(-100.0, 100.0);
  double* cells = m.data();
  for (std::uint64_t k = 0; k < m.cell_count(); ++k) cells[k] = dist(gen);
  const ABSClient client;  // scaling on, word size 32

  std::vector<double> writer_times, plain_times;
  std::string written, plain;
  double s = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto run_writer = [&] {
      writer_times.push_back(Seconds([&] {
        auto csv = ToQuboCsv(client, m);
        s = csv.scale_factor;
        written = std::move(csv.text);
      }));
    };
    const auto run_plain = [&] {
      if (s == 0) s = ToQuboCsv(client, m).scale_factor;
      plain_times.push_back(Seconds([&] { plain = PlainCsv(m, s, 32); }));
    };
    if (r % 2 == 0) {
      run_writer();
      run_plain();
    } else {
      run_plain();
      run_writer();
    }
    if (written != plain) {
      std::printf("MISMATCH between ToQuboCsv and the plain loop\n");
      return 1;
    }
  }
  const double mb = static_cast<double>(written.size()) / 1e6;
  const double t_writer = Median(writer_times), t_plain = Median(plain_times);
  std::printf("n = %llu, %llu cells, %.1f MB of text, texts identical\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(m.cell_count()), mb);
  std::printf("ToQuboCsv:  %.3f s  %.0f MB/s\n", t_writer, mb / t_writer);
  std::printf("plain loop: %.3f s  %.0f MB/s\n", t_plain, mb / t_plain);
  std::printf("ratio (plain time / ToQuboCsv time): %.2fx\n", t_plain / t_writer);
  return 0;
}
