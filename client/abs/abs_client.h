// The client of the ABS QUBO solver web service: its settings, the QUBO
// matrix written as CSV text, the multipart upload, the polling of the result
// file and the reading of that file.
//
// One exchange, as a solve runs it:
//   POST <base path>/solver/upload.cgi   form: "filename" (qubo.csv, text/plain),
//                                        "precision", "runtime", "target"
//     -> an HTML page whose script line names the result file
//   wait `timeout` seconds, then every second (at most 601 times):
//   GET <base path>/result/<name>.txt    until its first line is the end marker
//
// A record is a plain value: every setting is a property member
// (client/property.h), copying builds fresh properties bound to the copy and
// copies the stored values only.
//
//   ABSClient client;
//   client.user_name.set("me");
//   client.password.set("secret");
//   client.parameters.timeout.set(5);
//   auto result = client.Solve(poly);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/web_client.h"

namespace liborv::client {

// A failed poll: the HTTP status of an answer outside 2xx, or -1 when no
// answer came. An empty message reads as the code.
class ABSError : public CodedClientError {
 public:
  ABSError(const std::string& message, int code) : CodedClientError(message, code) {}
};

class ABSClient;

// The service's timing figures, in seconds.
template <>
struct Timing<ABSClient, std::nullptr_t> : TimingBase<Timing<ABSClient, std::nullptr_t>> {
  double actual_time = 0.0;
  double specified_time = 0.0;
  double time_to_solution = 0.0;
};

template <>
struct ClientResult<ABSClient, std::nullptr_t> : ClientResultBase<ABSClient> {
  Timing<ABSClient> timing;
  // Whether the service detected one-hot constraints by rows or by columns.
  bool one_hot_row = false;
  bool one_hot_column = false;
};

using ABSClientResult = ClientResult<ABSClient>;

class ABSClient : public IClient<ABSClient>, public ServiceSettings {
 public:
  static constexpr const char* version = "20211117";
  // The largest number of variables the service takes (32768 itself passes).
  static constexpr int num_bits = 32768;
  // The service's endpoint when none is given.
  static constexpr const char* kDefaultUrl = "https://qubo-solver.abs.example";

  class Parameters {
   public:
    Parameters();
    Parameters(const Parameters& other);
    Parameters(Parameters&& other);
    Parameters& operator=(const Parameters& other);
    Parameters& operator=(Parameters&& other);

    OptionalProperty<std::uint64_t> timeout;             // seconds, 1 to 100; always set
    OptionalProperty<double> target_energy;              // no check
    OptionalProperty<std::int32_t> word_size;            // 16, 32 or 64
    OptionalProperty<std::int32_t> arithmetic_precision; // 32 or 64
    Property<const bool&, const bool&> scale;

   private:
    void CopyValues(const Parameters& other);

    std::optional<std::uint64_t> timeout_ = 10;
    std::optional<double> target_energy_;
    std::optional<std::int32_t> word_size_;
    std::optional<std::int32_t> arithmetic_precision_;
    bool scale_ = true;
  };

 private:
  std::string user_name_;
  std::string password_;

 public:
  // url (not empty), proxy and the dump paths: ServiceSettings.
  Property<const std::string&, const std::string&> user_name;
  Property<const std::string&, const std::string&> password;
  Parameters parameters;

  ABSClient();
  // As the Python constructor builds it: each non-empty text is set (the URL
  // through its check); an empty one keeps the initial value.
  ABSClient(const std::string& url, const std::string& user_name, const std::string& password);
  ABSClient(const ABSClient& other);
  ABSClient(ABSClient&& other);
  ABSClient& operator=(const ABSClient& other);
  ABSClient& operator=(ABSClient&& other);

  // ---- the client's own solves ----------------------------------------------
  // Each brings its input to one binary QUBO matrix of at least 32 rows (an
  // Ising input through s = 2q - 1, its values turned back into spins), and
  // runs one exchange. Refused before anything is sent, with
  // std::invalid_argument: more than 32768 variables ("problem size too
  // large"), a term of degree above 2, a non-finite coefficient, constant or
  // target, a cell the word size cannot hold.
  ABSClientResult Solve(const Poly<Binary, double>& poly) const;
  ABSClientResult Solve(const Poly<Binary, int>& poly) const;
  ABSClientResult Solve(const Poly<Ising, double>& poly) const;
  ABSClientResult Solve(const Poly<Ising, int>& poly) const;
  ABSClientResult Solve(const QuboMatrix<double>& matrix, double constant) const;
  ABSClientResult Solve(const QuboMatrix<int>& matrix, int constant) const;
  ABSClientResult Solve(const IsingMatrix<double>& matrix, double constant) const;
  ABSClientResult Solve(const IsingMatrix<int>& matrix, int constant) const;

  // The solver's polynomial form: the matrix has at least `num_vars` rows
  // (and at least 32), so that every logical variable gets a value even when
  // no term mentions it.
  template <class Kind, class T>
  ABSClientResult Solve(const Poly<Kind, T>& poly, std::uint64_t num_vars) const;

  // ---- the exchange -------------------------------------------------------------
  // Uploads `csv` with the precision and the target (in solver units: the
  // target energy less `constant`, times `scale`), waits, polls, and returns
  // the finished result file. Both dump paths are checked before the upload.
  std::string PostAndPoll(std::string csv, std::int32_t precision, double constant, double scale) const;

  // The "target" form item: trunc((target_energy - constant) * scale), or 0
  // when no target is set; std::invalid_argument when it is not finite or
  // lies outside 64 bits.
  std::int64_t TargetInSolverUnits(double constant, double scale) const;

 private:
  void CopyValues(const ABSClient& other);
  template <class T>
  ABSClientResult SolveQubo(const QuboMatrix<T>& matrix, double constant, bool ising) const;
  template <class Kind, class T>
  ABSClientResult SolvePoly(const Poly<Kind, T>& poly, std::uint64_t num_vars) const;
};

// ---- CSV body ---------------------------------------------------------------------

// The CSV text of one matrix with what the rest of the exchange needs of it.
struct QuboCsv {
  std::int32_t precision = 32;  // the "precision" form item
  double scale_factor = 1.0;    // every cell was multiplied by it
  std::string text;
};

// "n,W" then the upper triangle row by row, each row from its diagonal cell,
// cells as 64-bit integers (each cell times the scale factor, truncated
// toward zero). Every cell written lies within +-(2^(W-1) - 1): with scaling
// on a cell rounding pushes past the bound is clamped to it; otherwise a cell
// beyond it raises std::invalid_argument naming word_size and the width the
// cell needs. A non-finite cell raises std::invalid_argument. With scaling on
// and a target energy set, the factor also keeps the target, less `constant`
// (the constant the energies are shifted by), within the precision.
QuboCsv ToQuboCsv(const ABSClient& client, const QuboMatrix<double>& matrix, double constant = 0.0);
QuboCsv ToQuboCsv(const ABSClient& client, const QuboMatrix<int>& matrix, double constant = 0.0);

// ---- answers ------------------------------------------------------------------------

// The result path ("/result/<name>.txt") that the upload's HTML answer names
// in its script line; std::invalid_argument "no filename found" without one.
// A "\r" ending a line is ignored.
std::string ExtractResultPath(const std::string& html);

// The first line of a result file: up to the first "\n", the whole text
// without one.
std::string FirstLine(const std::string& text);
// Whether the first line marks a finished result file.
bool IsFinishedResultLine(const std::string& line);
// Whether the first line reports a failure of the job ("FILE ERROR" and at
// least one more character).
bool IsResultErrorLine(const std::string& line);

// The items of a finished result file.
struct AbsResultFile {
  bool one_hot_column = false;
  bool one_hot_row = false;
  double actual_time = 0.0;
  double specified_time = 0.0;
  double time_to_solution = 0.0;
  std::vector<ClientSolution<double>> solutions;
};

// Reads a finished result file: the run-time line, the result line after it,
// the one-hot markers up to "---Final Solution---" and the bit string after
// that. The energy is E / scale + constant. Failures raise
// std::invalid_argument ("no runtime information in file", "no result
// information in file", "no spins information in file", "invalid spins
// information in file", "stod") or std::out_of_range ("stod").
AbsResultFile ParseResultFile(const std::string& text, double constant, double scale);
ABSClientResult MakeClientResult(const std::string& text, double constant, double scale);

}  // namespace liborv::client
