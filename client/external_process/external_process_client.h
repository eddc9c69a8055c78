// The client that hands a binary quadratic problem to a local annealer
// program and reads one assignment back.
//
// Protocol: the program gets on its standard input the time-out in
// milliseconds, N, the N rows of the upper-triangular matrix (row i: U(i,i)
// ... U(i,N-1)) and the constant, one item per line; then its standard input
// is closed. It answers on its standard output with N words "0" or "1"
// separated by single spaces (white space around the answer is ignored), and
// must have finished within the time-out after its input was complete. Its
// exit status is not looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client_result.h"
#include "core/poly.h"

namespace liborv {
template <class T>
class QuboMatrix;
}  // namespace liborv

namespace liborv::client {

class ExternalProcessAnnealerClient;

template <>
struct Timing<ExternalProcessAnnealerClient, std::nullptr_t>
    : TimingBase<Timing<ExternalProcessAnnealerClient, std::nullptr_t>> {
  // Wall-clock duration of the program's run, whole milliseconds.
  double annealing_time = 0;
};

template <>
struct ClientResult<ExternalProcessAnnealerClient, std::nullptr_t> : ClientResultBase<ExternalProcessAnnealerClient> {
  Timing<ExternalProcessAnnealerClient> timing;
};

class ExternalProcessAnnealerClient : public IClient<ExternalProcessAnnealerClient> {
 public:
  static constexpr const char* version = "v0.1";
  // The largest problem the client takes, in variables (65536 itself
  // passes); larger ones raise std::out_of_range before anything starts.
  static constexpr std::uint32_t num_bits = 65536;

  using Result = ClientResult<ExternalProcessAnnealerClient>;

  // The two settings. A plain value type: copies and assignments carry the
  // values only, so a copy (the solver's) never acts on the original.
  class Parameters {
   public:
    const std::optional<std::int64_t>& timeout() const { return timeout_; }
    // Milliseconds; a negative value raises std::invalid_argument
    // "timeout must be >= 0" and keeps the previous value.
    void set_timeout(std::int64_t milliseconds);

    const std::optional<std::string>& command() const { return command_; }
    // Any text, the empty one included (it is refused when a solve starts).
    void set_command(const std::string& command) { command_ = command; }

   private:
    std::optional<std::int64_t> timeout_;
    std::optional<std::string> command_;
  };

  Parameters parameters;

  // Solves a polynomial of degree at most 2. Its variables are 0 ..
  // max(num_vars, largest index + 1, 1) - 1 and the result has a value for
  // each; pass the number of logical variables of a model so that variables
  // that no term mentions still get a value.
  std::optional<Result> Solve(const Poly<Binary, double>& p, std::uint64_t num_vars = 0) const;
  std::optional<Result> Solve(const Poly<Binary, int>& p, std::uint64_t num_vars = 0) const;

  // Solves an upper-triangular matrix with a constant; the problem has the
  // matrix's size.
  std::optional<Result> Solve(const QuboMatrix<double>& matrix, double constant) const;
  std::optional<Result> Solve(const QuboMatrix<int>& matrix, int constant) const;

  // Solves a matrix given as its packed upper triangle (row by row, each row
  // from its diagonal cell; n(n+1)/2 cells) and a constant.
  std::optional<Result> SolvePacked(const double* cells, std::uint64_t n, double constant) const;
  std::optional<Result> SolvePacked(const int* cells, std::uint64_t n, int constant) const;

 private:
  template <class Problem>
  std::optional<Result> Run(const Problem& problem) const;
};

// The answer of an annealer program for N variables: the text trimmed of
// white space (space, tab, line feed, vertical tab, form feed, carriage
// return) must be N words "0" or "1" separated by single spaces; otherwise
// std::runtime_error "This solver result is invalid. [<trimmed text>]".
std::vector<int> ParseAnnealerAnswer(const std::string& output, std::uint64_t n);

}  // namespace liborv::client
