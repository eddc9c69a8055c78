/*
 * Hands a polynomial or packed matrix to an annealer program as text and turns the answer into one
 * solution with its energy. Each solving method ends in Run, reached only after the settings and
 * the size have passed their checks, so a refused problem starts no process. The matrix overloads
 * get there through SolvePacked, the polynomial ones through a sparse problem built after a degree
 * check. Run then ties together the text producer, the process and the answer parser.
 */
#include "client/external_process/external_process_client.h"

#include <stdexcept>

#include "client/external_process/annealer_process.h"
#include "client/external_process/command_line.h"
#include "client/external_process/qubo_text.h"
#include "client/utf8_text.h"
#include "core/matrix.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace {

// Used as a set of characters to trim, so their order has no meaning and the locale plays no part.
constexpr const char* kWhiteSpace = " \t\n\v\f\r";

void CheckSize(std::uint64_t n) {
  if (n > ExternalProcessAnnealerClient::num_bits) {
    throw std::out_of_range("The problem size is " + std::to_string(n) +
                            " and exceeds the maximum number of bits of " +
                            std::to_string(ExternalProcessAnnealerClient::num_bits));
  }
}

// The size a polynomial's problem will have, found before anything is
// allocated for it.
template <class C>
std::uint64_t PolyProblemSize(const Poly<Binary, C>& p, std::uint64_t num_vars) {
  // Starting from at least 1 gives a constant polynomial one variable.
  std::uint64_t n = std::max<std::uint64_t>(num_vars, 1);
  for (const auto& [key, coef] : p.terms) {
    // The last index stands for the largest of its key, which relies on keys holding their indices
    // in ascending order. A term on variables 2 and 7 makes n at least 8. The index is widened
    // before 1 is added, so a narrower index type cannot wrap.
    if (!key.empty()) n = std::max<std::uint64_t>(n, std::uint64_t(key.indices[key.size() - 1]) + 1);
  }
  return n;
}

// An answer is n one-character values with single spaces between them;
// whitespace around it is allowed, so room is left for plenty of that. More
// output than this can never be a valid answer.
std::size_t AnswerOutputLimit(std::uint64_t n) { return static_cast<std::size_t>(2 * n) + (std::size_t{1} << 20); }

}  // namespace

void ExternalProcessAnnealerClient::Parameters::set_timeout(std::int64_t milliseconds) {
  if (milliseconds < 0) throw std::invalid_argument("timeout must be >= 0");
  timeout_ = milliseconds;
}

// Walks the trimmed text word by word and rejects it at the first departure from the format. With
// n = 3, "0 1 1" and a line feed give 0, 1, 1, while two spaces in a row fail because they enclose
// an empty word. Output of white space only fails in the first round, whatever n is.
std::vector<int> ParseAnnealerAnswer(const std::string& output, std::uint64_t n) {
  const std::size_t first = output.find_first_not_of(kWhiteSpace);
  const std::string trimmed =
      first == std::string::npos ? std::string() : output.substr(first, output.find_last_not_of(kWhiteSpace) + 1 - first);
  auto invalid = [&]() -> std::runtime_error {
    // The program may write any bytes; the message must decode in Python.
    return std::runtime_error("This solver result is invalid. [" + MessageUtf8(trimmed) + "]");
  };
  std::vector<int> values;
  // k words take 2k - 1 characters, so 5 characters hold at most 3 values. Bounding by the text
  // keeps a short answer to a large problem from reserving n values.
  values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, trimmed.size() / 2 + 1)));
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = trimmed.find(' ', begin);
    if (end == std::string::npos) end = trimmed.size();
    // The length is tested first, so the character is read only when the word has one.
    if (end - begin != 1 || (trimmed[begin] != '0' && trimmed[begin] != '1')) throw invalid();
    // Tested before the value is added, so an overlong answer stops at word n + 1.
    if (values.size() == n) throw invalid();
    values.push_back(trimmed[begin] - '0');
    // Trimmed text cannot end in a space, so the last word is the one that reaches its end.
    if (end == trimmed.size()) break;
    begin = end + 1;
  }
  if (values.size() != n) throw invalid();
  return values;
}

// Both settings are dereferenced without a test, so a caller must have passed CheckSettings first.
// The producer lives on this stack frame and is captured by reference, which holds because the
// program's run is over when RunAnnealerProgram returns.
template <class Problem>
std::optional<ExternalProcessAnnealerClient::Result> ExternalProcessAnnealerClient::Run(const Problem& problem) const {
  const std::int64_t timeout = *parameters.timeout();
  QuboTextProducer<Problem> text(problem, timeout);
  AnnealerRun run = RunAnnealerProgram(SplitCommandLine(*parameters.command()), timeout,
                                       [&](std::string& out) { return text.Next(out); },
                                       AnswerOutputLimit(problem.size()));
  std::vector<int> values = ParseAnnealerAnswer(run.output, problem.size());
  // The energy comes from the problem, not from the program, and must be computed before the
  // values are moved into the result.
  const double energy = problem.Energy(values);
  Result result;
  result.solutions.emplace_back(std::move(values), energy);
  result.timing.annealing_time = run.elapsed_ms;
  return result;
}

namespace {

// The polynomial form turns the polynomial into its matrix before anything
// of the matrix form, its settings' checks included: a term of degree above
// 2 is the error reported first.
template <class C>
void CheckQuadratic(const Poly<Binary, C>& p) {
  if (p.Degree() > 2) ThrowNotQuadraticEquation();
}

// Tests presence only, the time-out first, so that is the error reported when neither is set. An
// empty command passes here and is refused by RunAnnealerProgram for having no word.
void CheckSettings(const ExternalProcessAnnealerClient::Parameters& parameters) {
  if (!parameters.timeout()) throw std::runtime_error("timeout is not set.");
  if (!parameters.command()) throw std::runtime_error("command is not set");
}

}  // namespace

std::optional<ExternalProcessAnnealerClient::Result> ExternalProcessAnnealerClient::Solve(
    const Poly<Binary, double>& p, std::uint64_t num_vars) const {
  CheckQuadratic(p);
  CheckSettings(parameters);
  CheckSize(PolyProblemSize(p, num_vars));
  // The temporary problem lives until Run has returned, so Run may hold references to it
  // throughout.
  return Run(SparseQubo<double>(p, num_vars));
}

std::optional<ExternalProcessAnnealerClient::Result> ExternalProcessAnnealerClient::Solve(const Poly<Binary, int>& p,
                                                                                          std::uint64_t num_vars) const {
  CheckQuadratic(p);
  CheckSettings(parameters);
  CheckSize(PolyProblemSize(p, num_vars));
  return Run(SparseQubo<int>(p, num_vars));
}

// The length of the cell array cannot be checked here: n = 3 needs rows of 3, 2 and 1 cells, six
// in all. The cells must stay valid until the call returns.
std::optional<ExternalProcessAnnealerClient::Result> ExternalProcessAnnealerClient::SolvePacked(
    const double* cells, std::uint64_t n, double constant) const {
  CheckSettings(parameters);
  CheckSize(n);
  return Run(PackedQubo<double>(cells, n, constant));
}

std::optional<ExternalProcessAnnealerClient::Result> ExternalProcessAnnealerClient::SolvePacked(const int* cells,
                                                                                                std::uint64_t n,
                                                                                                int constant) const {
  CheckSettings(parameters);
  CheckSize(n);
  return Run(PackedQubo<int>(cells, n, constant));
}

std::optional<ExternalProcessAnnealerClient::Result> ExternalProcessAnnealerClient::Solve(
    const QuboMatrix<double>& matrix, double constant) const {
  // Relies on the matrix storing its cells in the packed row order that SolvePacked takes.
  return SolvePacked(matrix.data(), matrix.size(), constant);
}

std::optional<ExternalProcessAnnealerClient::Result> ExternalProcessAnnealerClient::Solve(const QuboMatrix<int>& matrix,
                                                                                          int constant) const {
  return SolvePacked(matrix.data(), matrix.size(), constant);
}

}  // namespace liborv::client
