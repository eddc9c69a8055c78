/*
 * Brings a polynomial of degree two at most, a QUBO matrix or an Ising matrix to one binary QUBO
 * matrix, has the web service solve it and turns the answer back into the caller's terms. The
 * public solves check the size and convert, then meet in SolveQubo, which writes the CSV text,
 * runs PostAndPoll and reads the finished file. The constant and the CSV's scale factor travel
 * through the whole exchange, since the target goes out in scaled integer units and the energy
 * comes back in them. The settings are properties bound to their own object, so copies rebuild the
 * properties and transfer only the stored values.
 */
#include "client/abs/abs_client.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "client/http_client.h"
#include "client/pauses.h"
#include "client/utf8_text.h"
#include "client/write_file.h"
#include "core/matrix.h"
#include "core/quadratic_only.h"

namespace liborv::client {

namespace {

constexpr const char* kUploadPath = "/solver/upload.cgi";
// Counts polls after the first wait. With the initial timeout of 10 seconds and one second between
// polls, a job is given up after about 610 seconds plus the time of the requests.
constexpr int kMaxPolls = 601;
constexpr std::chrono::milliseconds kPollPause{1000};
// Smaller inputs are padded: 5 variables go out as 32 rows. Nothing here cuts the answer back, so
// a solution has as many values as the service returned.
constexpr std::uint64_t kMinRows = 32;

// The service refuses more variables than this; checked on the input itself.
void CheckInputSize(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(ABSClient::num_bits)) throw std::invalid_argument("problem size too large");
}

void CheckFinite(double value, const char* what) {
  if (!std::isfinite(value)) throw std::invalid_argument(std::string(what) + " must be finite");
}

// The rows a polynomial needs: its largest variable index + 1 over the terms
// that have variables (0 when none has).
template <class Kind, class T>
std::uint64_t PolyRows(const Poly<Kind, T>& poly) {
  // The loop only asks whether some term has a variable; MaxIndex then covers the whole
  // polynomial, so the first hit is enough. Indices count from 0: a largest index of 6 gives 7
  // rows. The cast precedes the + 1, so the sum is made in 64 bits.
  for (const auto& term : poly.terms)
    if (!term.first.empty()) return static_cast<std::uint64_t>(poly.MaxIndex()) + 1;
  return 0;
}

std::string Decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace

// ---- records ------------------------------------------------------------------

ABSClient::Parameters::Parameters()
    : timeout{OptionalGetter(timeout_),
              [this](const std::uint64_t& v) {
                // Checked before the assignment, so a refused value leaves the earlier one in
                // force. This setter stores a number and never empties the field, which
                // PostAndPoll relies on when it takes the timeout's value.
                if (v < 1 || v > 100) throw std::invalid_argument("time_out must be between 1 to 100");
                timeout_ = v;
              }},
      target_energy{OptionalGetter(target_energy_), PlainSetter(target_energy_)},
      word_size{OptionalGetter(word_size_),
                [this](const std::int32_t& v) {
                  if (v != 16 && v != 32 && v != 64) throw std::invalid_argument("word_size must be 16, 32 or 64");
                  word_size_ = v;
                }},
      arithmetic_precision{OptionalGetter(arithmetic_precision_),
                           [this](const std::int32_t& v) {
                             if (v != 32 && v != 64)
                               throw std::invalid_argument("arithmetic_precision must be 32 or 64");
                             arithmetic_precision_ = v;
                           }},
      scale{[this]() -> const bool& { return scale_; }, [this](const bool& v) { scale_ = v; }} {}

// Delegating to the default constructor binds the getters and setters to this object. A memberwise
// copy would carry over lambdas that still point into the other one.
ABSClient::Parameters::Parameters(const Parameters& other) : Parameters() { CopyValues(other); }
// A move copies as well, so the source keeps its values.
ABSClient::Parameters::Parameters(Parameters&& other) : Parameters() { CopyValues(other); }

ABSClient::Parameters& ABSClient::Parameters::operator=(const Parameters& other) {
  CopyValues(other);
  return *this;
}

ABSClient::Parameters& ABSClient::Parameters::operator=(Parameters&& other) {
  CopyValues(other);
  return *this;
}

void ABSClient::Parameters::CopyValues(const Parameters& other) {
  if (this == &other) return;
  timeout_ = other.timeout_;
  target_energy_ = other.target_energy_;
  word_size_ = other.word_size_;
  arithmetic_precision_ = other.arithmetic_precision_;
  scale_ = other.scale_;
}

ABSClient::ABSClient()
    : ServiceSettings(UrlRule{kDefaultUrl, "url is empty"}),
      user_name{[this]() -> const std::string& { return user_name_; },
                [this](const std::string& v) { user_name_ = v; }},
      password{[this]() -> const std::string& { return password_; }, [this](const std::string& v) { password_ = v; }} {}

ABSClient::ABSClient(const std::string& url_text, const std::string& user_name_text, const std::string& password_text)
    : ABSClient() {
  if (!url_text.empty()) url.set(url_text);
  if (!user_name_text.empty()) user_name.set(user_name_text);
  if (!password_text.empty()) password.set(password_text);
}

ABSClient::ABSClient(const ABSClient& other) : ABSClient() { CopyValues(other); }
ABSClient::ABSClient(ABSClient&& other) : ABSClient() { CopyValues(other); }

ABSClient& ABSClient::operator=(const ABSClient& other) {
  CopyValues(other);
  return *this;
}

ABSClient& ABSClient::operator=(ABSClient&& other) {
  CopyValues(other);
  return *this;
}

void ABSClient::CopyValues(const ABSClient& other) {
  if (this == &other) return;
  CopySettings(other);
  user_name_ = other.user_name_;
  password_ = other.password_;
  // Goes through Parameters' own assignment, which leaves its properties bound to this client's
  // parameters.
  parameters = other.parameters;
}

// ---- the exchange -------------------------------------------------------------

std::int64_t ABSClient::TargetInSolverUnits(double constant, double scale) const {
  const std::optional<double>& target = parameters.target_energy.get();
  if (!target) return 0;
  CheckFinite(*target, "target_energy");
  // With a target of -3.5, a constant of 0.25 and a scale of 10, the product is -37.5 and the
  // service is sent -37.
  const double units = std::trunc((*target - constant) * scale);
  // The scale factor aims the target at 2^63 - 1, whose double is 2^63: a
  // target that divides 2^63 lands there exactly, and takes the largest
  // value in range, as the matrix cells do.
  if (units == 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // Beyond that the range ends; -2^63 itself is inside.
  if (!(units < 9223372036854775808.0 && units >= -9223372036854775808.0))
    throw std::invalid_argument("target_energy in solver units lies outside the 64-bit integer range");
  // The cast is defined only inside the range checked above. That check is written as a negation
  // so that NaN, for which each comparison is false, is refused too.
  return static_cast<std::int64_t>(units);
}

std::string ABSClient::PostAndPoll(std::string csv, std::int32_t precision, double constant, double scale) const {
  const Pauses pauses = CurrentPauses();
  HttpClient http(url_, ProxyText());
  const std::uint64_t timeout = parameters.timeout.get().value();
  // Computed before the dump and the upload, so a target out of range throws with nothing written
  // or sent.
  const std::int64_t target = TargetInSolverUnits(constant, scale);

  // The request dump holds the CSV text alone; the response dump path is
  // checked now, so that a finished job is never lost to a dump that fails.
  WriteRequestDump(write_request_data_, csv, write_response_data_);

  HttpRequest upload;
  upload.method = "POST";
  upload.path = http.path_prefix() + kUploadPath;
  // The text moves into the form: a full-size problem is several gigabytes.
  upload.multipart = {
      {"filename", std::move(csv), "qubo.csv", "text/plain"},
      {"precision", Decimal(precision), "", ""},
      {"runtime", std::to_string(timeout), "", ""},
      {"target", Decimal(target), "", ""},
  };

  http.SetCompress(false);
  http.SetDecompress(false);
  // Only when both are set, and then kept for every poll of this exchange;
  // otherwise the user and password written in the URL stay in force.
  if (!user_name_.empty() && !password_.empty()) http.SetBasicAuth(user_name_, password_);

  const HttpResult posted = http.SendWithRetries(upload);
  // The response may be read only after this check. Failures of the upload raise
  // std::runtime_error; a failed poll raises ABSError with a code.
  if (!posted.ok()) throw std::runtime_error(RequestErrorText(posted));
  const int upload_status = posted.response->status;
  if (upload_status < 200 || upload_status > 299)
    throw std::runtime_error(std::to_string(upload_status) + ": " + StatusText(upload_status));
  const std::string result_path = ExtractResultPath(posted.response->body);

  // The same number went out as the "runtime" item, so polling starts only once the job's own run
  // time has passed.
  pauses.sleep(std::chrono::seconds(timeout));

  HttpRequest poll;
  poll.method = "GET";
  poll.path = http.path_prefix() + result_path;
  // The loop has no condition: it ends by returning the finished file or by throwing.
  for (int left = kMaxPolls;;) {
    const HttpResult got = http.SendWithRetries(poll);
    if (!got.ok()) throw ABSError(RequestErrorText(got), -1);
    const HttpResponse& response = *got.response;
    // An answer outside 2xx ends the exchange at once; it does not count as "not ready yet".
    if (response.status < 200 || response.status > 299)
      throw ABSError(http.WithoutCredentials(StatusText(response.status) + " response: " + ShownNul(response.body), poll),
                     response.status);
    const std::string line = FirstLine(response.body);
    if (IsFinishedResultLine(line)) {
      WriteResponseDump(write_response_data_, response.body);
      return response.body;
    }
    // A first line that is neither the end marker nor an error report means the job is still
    // running.
    if (IsResultErrorLine(line)) throw std::runtime_error(http.WithoutCredentials(ShownNul(line), poll));
    // Counted before the pause: 601 polls have 600 pauses between them, and the last unfinished
    // answer throws without another wait.
    if (--left == 0) throw std::runtime_error("The solver may be busy. Please try again later.");
    pauses.sleep(kPollPause);
  }
}

// ---- the client's own solves ----------------------------------------------------

template <class T>
ABSClientResult ABSClient::SolveQubo(const QuboMatrix<T>& matrix, double constant, bool ising) const {
  CheckFinite(constant, "constant");
  // The integer form of ToQuboCsv does not look at the target, so this check refuses a non-finite
  // one before a large text is built.
  if (parameters.target_energy.get()) CheckFinite(*parameters.target_energy.get(), "target_energy");
  QuboCsv csv;
  if (matrix.size() < kMinRows) {
    // The input is const and belongs to the caller, so the padding works on a copy; larger
    // matrices are written without one.
    QuboMatrix<T> padded = matrix;
    padded.Resize(kMinRows);
    csv = ToQuboCsv(*this, padded, constant);
  } else {
    csv = ToQuboCsv(*this, matrix, constant);
  }
  // Refused here, before the upload, like every other bad input.
  TargetInSolverUnits(constant, csv.scale_factor);
  // Only the text is moved out of csv; its scale factor is still needed on the next line.
  const std::string file = PostAndPoll(std::move(csv.text), csv.precision, constant, csv.scale_factor);
  // Undoes the scaling: a reported energy of -37 with scale 10 and constant 0.25 reads as -37 / 10
  // + 0.25 = -3.45.
  ABSClientResult result = MakeClientResult(file, constant, csv.scale_factor);
  // Only the values change. The energy needs no correction, because the constant passed in already
  // includes the offset of the change from spins to bits.
  if (ising) BinaryValuesToSpins(result);
  return result;
}

template <class Kind, class T>
ABSClientResult ABSClient::SolvePoly(const Poly<Kind, T>& poly, std::uint64_t num_vars) const {
  // The larger of the two counts wins: a largest index of 4 with num_vars 10 gives 10 rows. The
  // size limit applies to this count, before the padding to 32.
  const std::uint64_t rows = std::max(PolyRows(poly), num_vars);
  CheckInputSize(rows);
  if constexpr (Kind::kIsBinary) {
    auto [matrix, constant] = PolyToMatrix(poly, std::max(rows, kMinRows), QuboMatrix<T>());
    return SolveQubo(matrix, static_cast<double>(constant), false);
  } else {
    // Substitutes s = 2q - 1, so 3s becomes 6q - 3; the -3 ends up in the constant taken from the
    // binary polynomial below.
    const Poly<Binary, T> binary = QuadraticToBinary(poly, ThrowNotQuadraticEquation);
    auto [matrix, constant] = PolyToMatrix(binary, std::max(rows, kMinRows), QuboMatrix<T>());
    return SolveQubo(matrix, static_cast<double>(constant), true);
  }
}

template <class Kind, class T>
ABSClientResult ABSClient::Solve(const Poly<Kind, T>& poly, std::uint64_t num_vars) const {
  return SolvePoly(poly, num_vars);
}

// A count of 0 leaves the number of rows to the terms alone.
ABSClientResult ABSClient::Solve(const Poly<Binary, double>& poly) const { return SolvePoly(poly, 0); }
ABSClientResult ABSClient::Solve(const Poly<Binary, int>& poly) const { return SolvePoly(poly, 0); }
ABSClientResult ABSClient::Solve(const Poly<Ising, double>& poly) const { return SolvePoly(poly, 0); }
ABSClientResult ABSClient::Solve(const Poly<Ising, int>& poly) const { return SolvePoly(poly, 0); }

ABSClientResult ABSClient::Solve(const QuboMatrix<double>& matrix, double constant) const {
  CheckInputSize(matrix.size());
  return SolveQubo(matrix, constant, false);
}

ABSClientResult ABSClient::Solve(const QuboMatrix<int>& matrix, int constant) const {
  CheckInputSize(matrix.size());
  return SolveQubo(matrix, static_cast<double>(constant), false);
}

ABSClientResult ABSClient::Solve(const IsingMatrix<double>& matrix, double constant) const {
  // Precedes the conversion, so an oversized matrix is refused before a second one is built.
  CheckInputSize(matrix.size());
  CheckFinite(constant, "constant");
  const auto [qubo, offset] = matrix.ToQuboMatrix(true);
  // SolveQubo checks the sum again, which catches two finite numbers that add up to infinity.
  return SolveQubo(qubo, offset + constant, true);
}

ABSClientResult ABSClient::Solve(const IsingMatrix<int>& matrix, int constant) const {
  CheckInputSize(matrix.size());
  const auto [qubo, offset] = matrix.ToQuboMatrix(true);
  // In a real number: the sum of two 32-bit integers cannot overflow it.
  return SolveQubo(qubo, static_cast<double>(offset) + static_cast<double>(constant), true);
}

// The template's body is in this source file, so other sources can link only to the forms
// instantiated here. A new kind or coefficient type needs its own line.
template ABSClientResult ABSClient::Solve(const Poly<Binary, double>&, std::uint64_t) const;
template ABSClientResult ABSClient::Solve(const Poly<Binary, int>&, std::uint64_t) const;
template ABSClientResult ABSClient::Solve(const Poly<Ising, double>&, std::uint64_t) const;
template ABSClientResult ABSClient::Solve(const Poly<Ising, int>&, std::uint64_t) const;

}  // namespace liborv::client
