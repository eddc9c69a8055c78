// Digital Annealer request bodies: the "qubo" rows of an n x n real matrix
// (every row full, zeros left of the diagonal), the "terms" of a quadratic
// polynomial, and the v3 body of that polynomial alone and with a penalty
// polynomial of as many terms sent apart (the penalty summed from its
// constraint term as the client does), written by the client's problem writer on T threads and on one
// thread, beside RapidJSON's plain Writer writing the same text sequentially
// (the baseline). Every text is checked byte for byte against RapidJSON's.
//
// Build: cmake -DCORVANE_BENCH=ON ... && ./bench_fujitsu_body [threads] [n] [terms]
// (defaults: all hardware threads, n = 8192, 10^7 terms).
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "client/fujitsu/fujitsu_client.h"
#include "client/fujitsu/fujitsu_da3.h"
#include "core/matrix.h"
#include "core/poly.h"

namespace json = liborv::client::utility::json;
namespace fj = liborv::client::fujitsu;

namespace {

using corvane_bench::Best;
using RapidWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// {"terms":[{"coefficient":c,"polynomials":[i,j]},...]}, as RapidJSON writes it.
void WriteRapidTerms(RapidWriter& w, const liborv::Poly<liborv::Binary, double>& poly) {
  w.StartObject();
  w.Key("terms");
  w.StartArray();
  // The text follows the iteration order of poly.terms, so the client's writer has to walk the
  // terms in the same order for the bytes to agree. Member order counts too: "coefficient" comes
  // before "polynomials".
  for (const auto& term : poly.terms) {
    w.StartObject();
    w.Key("coefficient");
    w.Double(term.second);
    w.Key("polynomials");
    w.StartArray();
    for (liborv::Index i : term.first) w.Uint(i);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// Times `rapid` first because both later ratios divide by its time: a baseline of 2.0 s against
// 0.5 s prints x4.00. A mismatch doesn't stop the run; the timings are still printed and the
// result is returned for the caller to collect.
bool Compare(const char* title, unsigned threads, const std::function<std::string()>& ours,
             const std::function<std::string()>& rapid) {
  const int runs = 3;
  std::string baseline_text, parallel_text, one_text;
  std::printf("%s\n", title);
  const double baseline = Best(runs, rapid, baseline_text);
  std::printf("  output %.1f MB\n", baseline_text.size() / 1e6);
  std::printf("  %-30s %8.3f s\n", "RapidJSON Writer, sequential", baseline);
  // The override stays in force after this call, so it is set before each timed group and cleared
  // after the last one. Without the reset, later work would keep running on one thread.
  json::SetThreadCountOverride(threads);
  const double parallel = Best(runs, ours, parallel_text);
  std::printf("  %-30s %8.3f s  x%.2f vs RapidJSON\n", ("client writer, " + std::to_string(threads) + " threads").c_str(),
              parallel, baseline / parallel);
  json::SetThreadCountOverride(1u);
  const double one = Best(runs, ours, one_text);
  std::printf("  %-30s %8.3f s  x%.2f vs RapidJSON\n", "client writer, 1 thread", one, baseline / one);
  json::SetThreadCountOverride(std::nullopt);
  const bool same = parallel_text == baseline_text && one_text == baseline_text;
  std::printf("  texts %s\n", same ? "byte-identical" : "DIFFERENT");
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  // hardware_concurrency may return 0 when the count is unknown; the max turns that into one
  // thread.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : hw;
  const std::size_t n = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 8192;
  const std::size_t terms = argc > 3 ? static_cast<std::size_t>(std::atoll(argv[3])) : 10000000;
  std::printf("hardware threads %u, using %u\n", hw, threads);
  // The seed is fixed, so repeated runs with the same arguments get the same data. The three cases
  // draw from this one generator in turn, so changing n also changes the polynomials that follow.
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  bool ok = true;
  {
    // The enclosing block frees the matrix before the polynomials are built.
    liborv::QuboMatrix<double> m(n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i; j < n; ++j) m(i, j) = value(rng);
    char title[96];
    std::snprintf(title, sizeof title, "matrix %zu x %zu", n, n);
    // `&=` doesn't short-circuit, so the remaining cases still run after a mismatch.
    ok &= Compare(
        title, threads, [&] { return fj::FujitsuQuboMatrix::ToJsonObject(m).Dump(); },
        [&] {
          rapidjson::StringBuffer sb;
          rapidjson::Writer<rapidjson::StringBuffer> w(sb);
          w.StartObject();
          w.Key("qubo");
          w.StartArray();
          for (std::size_t i = 0; i < n; ++i) {
            w.StartObject();
            w.Key("qubo_row");
            w.StartArray();
            // Cells left of the diagonal are written as a literal 0.0 and never read from m. With
            // n = 3, row 1 becomes 0.0, m(1,1), m(1,2).
            for (std::size_t j = 0; j < n; ++j) w.Double(j < i ? 0.0 : m(i, j));
            w.EndArray();
            w.EndObject();
          }
          w.EndArray();
          w.EndObject();
          return std::string(sb.GetString(), sb.GetSize());
        });
  }
  {
    liborv::Poly<liborv::Binary, double> poly;
    corvane_bench::AddRandomQuadraticTerms(poly, terms, rng, value);
    char title[96];
    // The title takes the count from the polynomial itself, not from the requested number of
    // terms.
    std::snprintf(title, sizeof title, "polynomial of %zu quadratic terms", poly.size());
    ok &= Compare(
        title, threads, [&] { return fj::FujitsuBinaryPolynomial::ToJsonObject(poly).Dump(); },
        [&] {
          rapidjson::StringBuffer sb;
          RapidWriter w(sb);
          WriteRapidTerms(w, poly);
          return std::string(sb.GetString(), sb.GetSize());
        });
  }
  {
    liborv::Poly<liborv::Binary, double> objective, penalty;
    for (auto* poly : {&objective, &penalty}) corvane_bench::AddRandomQuadraticTerms(*poly, terms, rng, value);
    liborv::Constraint<liborv::Binary, double> constraint;
    constraint.penalty_ = penalty;
    // The expected body writes `penalty` directly, so what the client sums from this single
    // constraint term must come out with the same coefficients in the same order.
    std::vector<liborv::ConstraintTerm<liborv::Binary, double, double>> constraint_terms{{constraint, 1.0}};
    liborv::client::FujitsuDA3SolverClient client;
    // The flag is set for both v3 cases. The first passes no constraint terms, and its expected
    // text has no penalty key at all.
    client.set_penalty_binary_polynomial.set(true);
    // Builds the expected v3 text. The keys must stand in the client's order: an empty
    // "fujitsuDA3" object, since no solver parameter is set here, then the objective, then the
    // optional penalty.
    const auto rapid_body = [&](bool with_penalty) {
      rapidjson::StringBuffer sb;
      RapidWriter w(sb);
      w.StartObject();
      w.Key("fujitsuDA3");
      w.StartObject();
      w.EndObject();
      w.Key("binary_polynomial");
      WriteRapidTerms(w, objective);
      if (with_penalty) {
        w.Key("penalty_binary_polynomial");
        WriteRapidTerms(w, penalty);
      }
      w.EndObject();
      return std::string(sb.GetString(), sb.GetSize());
    };
    char title[96];
    std::snprintf(title, sizeof title, "v3 body, polynomial of %zu terms", objective.size());
    ok &= Compare(
        title, threads, [&] { return client.SerializeRequest(objective); }, [&] { return rapid_body(false); });
    std::snprintf(title, sizeof title, "v3 body, %zu terms and a penalty of %zu terms apart", objective.size(),
                  penalty.size());
    ok &= Compare(
        title, threads, [&] { return client.SerializeRequest(objective, constraint_terms); },
        [&] { return rapid_body(true); });
  }
  // A mismatch in any case gives exit status 1, so a script can detect it without parsing the
  // output.
  return ok ? 0 : 1;
}
