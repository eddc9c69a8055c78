// The clients of the Digital Annealer web service, v1 (one synchronous solve
// request per problem) and v2 (asynchronous jobs that are submitted, polled
// and fetched by deleting their result). One class template serves the eight
// clients; what tells them apart is data: the variant table below (parameter
// key, which parameters exist and in which order, endpoint version, names and
// display texts) and the version's wire details (token header spelling, size
// limit), all in fujitsu_variants.h.
//
//   FujitsuDA2SolverClient client("my-token");
//   client.parameters.number_iterations.set(1000);
//   auto result = client.Solve(matrix, 0.0);  // health GET, job POST, polls
//
// Every record is a plain value: copying builds a fresh object whose
// properties are bound to itself and copies the stored values only.
// RapidJSON stays behind this header (forward declarations only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/fujitsu/fujitsu_variants.h"
#include "client/json_writer.h"
#include "client/web_client.h"

namespace liborv::client {

// ---- errors ----------------------------------------------------------------------

// A failed exchange: the HTTP status of an error answer, 0 for a transport
// failure or a failure the client words itself, -1 for a 2xx answer that is
// not JSON (or an answer that breaks the protocol's rules).
class FujitsuDAError : public ClientError {
 public:
  // An empty message reads as the code.
  FujitsuDAError(const std::string& message, int code)
      : ClientError(message.empty() ? std::to_string(code) : message), code(code) {}
  // The message of an error body (ErrorBodyText), kept even when empty.
  static FujitsuDAError FromBody(const rapidjson::Value& body, int code);

  int code;

 protected:
  struct Verbatim {};
  FujitsuDAError(Verbatim, const std::string& message, int code) : ClientError(message), code(code) {}
};

class FujitsuDARequestLimitError : public ClientError {
 public:
  FujitsuDARequestLimitError() : ClientError("Exceed limit of number of request.") {}
};

class FujitsuDAInvalidJobIdError : public ClientError {
 public:
  FujitsuDAInvalidJobIdError() : ClientError("Invalid job ID was used in the request.") {}
};

// A finished job whose result reports an error: the result's "message" and
// "code".
class FujitsuDAJobError : public ClientError {
 public:
  explicit FujitsuDAJobError(const rapidjson::Value& job_result);
  int code;

 private:
  FujitsuDAJobError(const std::string& message, int code) : ClientError(message), code(code) {}
};

class FujitsuDAJobMissingError : public ClientError {
 public:
  FujitsuDAJobMissingError() : ClientError("Missing the waiting job.") {}
};

namespace fujitsu {

// ---- parameter records -------------------------------------------------------------

template <class Record>
struct IFujitsuParam {};

using GuidanceConfig = std::unordered_map<std::string, bool>;

// The parameter record of one variant. Every parameter of the eight records
// has its stored optional and its property here; the variant's table decides
// which of them exist for Python and for the request (VariantTraits). Reals are
// stored in single precision; their setters take a double and refuse values
// that are not finite or lie beyond single precision, so a request never
// carries a number JSON cannot hold.
template <Variant kVariant>
class ParameterRecord : public IFujitsuParam<ParameterRecord<kVariant>> {
 public:
  static constexpr const VariantTraits& kTraits = TraitsOf(kVariant);
  static constexpr bool kIsV2 = kTraits.version == EndpointVersion::V2;
  // The offset increase rate is an integer on the v1 interface, a real on v2.
  using OffsetRate = std::conditional_t<kIsV2, float, std::int32_t>;
  using OffsetRateArg = std::conditional_t<kIsV2, double, std::int32_t>;

  ParameterRecord();
  ParameterRecord(const ParameterRecord& other);
  ParameterRecord(ParameterRecord&& other);
  ParameterRecord& operator=(const ParameterRecord& other);
  ParameterRecord& operator=(ParameterRecord&& other);

  OptionalProperty<SolutionMode> solution_mode;
  OptionalProperty<std::int32_t> number_iterations;
  OptionalProperty<GuidanceConfig> guidance_config;
  OptionalProperty<std::int32_t> number_replicas;
  OptionalProperty<OffsetRate, OffsetRateArg> offset_increase_rate;
  OptionalProperty<float, double> maximum_replica_temperature;
  // Read-only: true in the expert records, false in the plain ones.
  Property<bool, bool> expert_mode;
  OptionalProperty<NoiseModel> noise_model;
  OptionalProperty<std::int32_t> number_runs;
  OptionalProperty<float, double> temperature_decay;
  OptionalProperty<std::int32_t> temperature_interval;
  OptionalProperty<float, double> temperature_start;
  OptionalProperty<TemperatureMode> temperature_mode;

  // The parameters that are set, in the variant's order ("expert_mode"
  // first where the variant sends it). The values are copied: the object
  // does not refer to the record.
  utility::json::Object ToJsonObject() const;

 private:
  void CopyValues(const ParameterRecord& other);

  std::optional<SolutionMode> solution_mode_;
  std::optional<std::int32_t> number_iterations_;
  std::optional<GuidanceConfig> guidance_config_;
  std::optional<std::int32_t> number_replicas_;
  std::optional<OffsetRate> offset_increase_rate_;
  std::optional<float> maximum_replica_temperature_;
  std::optional<NoiseModel> noise_model_;
  std::optional<std::int32_t> number_runs_;
  std::optional<float> temperature_decay_;
  std::optional<std::int32_t> temperature_interval_;
  std::optional<float> temperature_start_;
  std::optional<TemperatureMode> temperature_mode_;
};

// The eight records under their own names.
struct DASolverClientParameters : ParameterRecord<Variant::DA> {};
struct DAPTSolverClientParameters : ParameterRecord<Variant::DAPT> {};
struct DAMixedModeSolverClientParameters : ParameterRecord<Variant::DAMixedMode> {};
struct DASolverExpertClientParameters : ParameterRecord<Variant::DASolverExpert> {};
struct DA2SolverClientParameters : ParameterRecord<Variant::DA2> {};
struct DA2PTSolverClientParameters : ParameterRecord<Variant::DA2PT> {};
struct DA2MixedModeSolverClientParameters : ParameterRecord<Variant::DA2MixedMode> {};
struct DA2SolverExpertClientParameters : ParameterRecord<Variant::DA2SolverExpert> {};

// ---- problem JSON --------------------------------------------------------------

// {"terms":[{"coefficient":c,"polynomials":[i,j]},...]} in the polynomial's
// storage order; the constant term has "coefficient" alone. The writer refers
// to `poly`, which must outlive the dump; a term of three or more variables
// fails the dump with std::out_of_range "Poly must be quadratic", a
// non-finite coefficient with std::invalid_argument.
struct FujitsuBinaryPolynomial {
  template <class T>
  static utility::json::Object ToJsonObject(const Poly<Binary, T>& poly);
};

// {"qubo":[{"qubo_row":[...]},...]}: every row is full, zeros left of the
// diagonal. Refers to `matrix` like the polynomial writer.
struct FujitsuQuboMatrix {
  template <class T>
  static utility::json::Object ToJsonObject(const QuboMatrix<T>& matrix);
};

// ---- exchange ------------------------------------------------------------------

// What tells the job interfaces (v2, v3) apart: the version in the paths of
// the job requests, the texts the exchange words itself, and the error
// classes it raises. The classes of a later interface derive from the v2
// ones, so the exchange catches every interface's errors with one clause.
struct Dialect {
  const char* version_path;  // "/v2": put before "/async/..."
  // Whether a result fetch (DELETE, no body), and the health check before it,
  // names the JSON content type.
  bool delete_names_content_type;
  // Whether request-limit recovery lets a failed job listing or deletion
  // through as it is (rather than reporting it as "Failed to delete a job.").
  bool recovery_passes_errors;
  // Whether a result's timing carries "cpu_time", "queue_time" and
  // "detailed"."anneal_time" (read, and refused when malformed) besides the
  // solve and total times.
  bool cpu_queue_anneal_times;
  const char* interval_error;        // maximum interval below the minimum
  const char* missing_status_error;  // a job result without "status"
  const char* bad_status_error;      // followed by the status text
  // Each raises its class; none returns.
  void (*raise)(const std::string& message, int code);
  void (*raise_from_body)(const rapidjson::Value& body, int code);
  void (*raise_request_limit)();
  void (*raise_invalid_job_id)();
  void (*raise_job_missing)();
};
extern const Dialect kDialectV2;

// What every request takes from a client.
struct Connection {
  std::string url;
  std::string proxy;  // "" for none
  std::string token;
  const char* key_header;  // "X-API-Key" (v1) or "X-Api-Key" (v2, v3)
  std::optional<std::string> write_request_data;
  std::optional<std::string> write_response_data;
  const Dialect* dialect = &kDialectV2;
  // Whether the job list, job submission and result fetch run the health
  // check first (the v3 client switches it off while it polls).
  bool health_checks = true;
};

// One job of the v2 job list.
enum class JobStatus : std::int32_t { Done = 1, Running = 2, Waiting = 4, Canceled = 8, Error = 16 };
inline constexpr std::int32_t kFinishedJobMask = 1 | 8 | 16;

struct JobStatusListEntry {
  std::string job_id;
  JobStatus job_status;
  std::string start_time;
};

// The parts of a QuboResponse.
struct QuboResponse {
  std::vector<ClientSolution<double>> solutions;
  std::int64_t cpu_time = 0, queue_time = 0, solve_time = 0, total_elapsed_time = 0, anneal_time = 0;
  JobResultStatus status = JobResultStatus::Done;
  std::unordered_map<std::string, std::string> solver_input_parameters;
};

// Reads a QuboResponse; `constant` is added to every energy. A configuration
// index that is negative or not below `max_variables` raises
// std::invalid_argument naming it, as does a frequency outside 0 to 2^31-1.
QuboResponse ParseQuboResponse(const rapidjson::Value& response, double constant, std::uint64_t max_variables,
                               const Dialect& dialect = kDialectV2);
std::vector<JobStatusListEntry> ParseJobStatusList(const rapidjson::Value& document);

// v1: health check, request dump, solve POST (request-limit refusals retried
// 60 times, 1 s apart); the answer is written to write_response_data, which
// is checked writable before the POST.
void PostQuboSolve(const Connection& c, const std::string& body, rapidjson::Document& answer);
// v2: health check, job POST (request-limit handling, 60 attempts); the reply.
void PostAsyncQuboSolve(const Connection& c, const std::string& body, rapidjson::Document& answer);
void GetJobs(const Connection& c, rapidjson::Document& answer);
void DeleteJob(const Connection& c, const std::string& job_id, rapidjson::Document& answer);
// 0: a finished job of ours was deleted; 1: nothing deleted; 2: the deletion
// failed.
int HandleRequestLimitError(const Connection& c);
// Polls the job (a deleting request each, after a health check when the
// connection asks for them) until its status is "Deleted", pausing
// min_interval doubling to max_interval ms, for as long as the job runs: a
// job queued for hours is still the user's, and Ctrl-C ends the wait. A wait
// that ends in any failure marks the job as abandoned by this process, so
// that request-limit handling may delete it.
void WaitJob(const Connection& c, const std::string& job_id, std::int64_t min_interval, std::int64_t max_interval,
             rapidjson::Document& answer);

// `text` with the key and the connection's other credentials masked, as in the
// error of an answer outside 2xx.
std::string WithoutCredentials(const Connection& c, const std::string& text);
// Runs one solve's exchange with the service (its requests and the reading
// of its answers) and masks the credentials in the message of the error it
// ends with. An answer outside 2xx is masked where it is read; but a 2xx
// answer can quote the key it was sent as well (a job's error, a status
// text, a variable name), and what reads it has no connection at hand.
template <class F>
decltype(auto) WithCredentialsMasked(const Connection& c, F&& exchange) {
  try {
    return exchange();
  } catch (...) {
    RethrowMasked([&c](const std::string& text) { return WithoutCredentials(c, text); });
  }
}

// The error answers of the service: the message of an error body; whether it
// is the request-limit answer or the invalid-job-id answer; and the error an
// answer outside 2xx stands for (its status, reason phrase and body).
std::string ErrorBodyText(const rapidjson::Value& body);
bool IsRequestLimitError(const rapidjson::Value& body);
bool IsInvalidJobIdError(const rapidjson::Value& body);
[[noreturn]] void RaiseResponseError(int status, const std::string& reason, const std::string& body,
                                     const Dialect& dialect = kDialectV2);

// The job path segment: bytes outside A-Za-z0-9-._~ percent-encoded; "." and
// ".." refused with the dialect's error (code -1).
std::string EncodeJobId(const std::string& job_id, const Dialect& dialect = kDialectV2);

}  // namespace fujitsu

// ---- the client --------------------------------------------------------------------

template <class P, fujitsu::EndpointVersion V, bool kFlag = true>
class FujitsuClient;

template <class P, fujitsu::EndpointVersion V, bool kFlag>
struct Timing<FujitsuClient<P, V, kFlag>, std::nullptr_t> : TimingBase<Timing<FujitsuClient<P, V, kFlag>, std::nullptr_t>> {
  struct Detailed {
    std::int64_t anneal_time = 0;
  };
  std::int64_t cpu_time = 0;
  std::int64_t queue_time = 0;
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
  Detailed detailed;
};

template <class P, fujitsu::EndpointVersion V, bool kFlag>
struct ClientResult<FujitsuClient<P, V, kFlag>, std::nullptr_t> : ClientResultBase<FujitsuClient<P, V, kFlag>> {
  Timing<FujitsuClient<P, V, kFlag>> timing;
  fujitsu::JobResultStatus status = fujitsu::JobResultStatus::Done;
  std::unordered_map<std::string, std::string> solver_input_parameters;
};

template <class P, fujitsu::EndpointVersion V, bool kFlag>
class FujitsuClient : public IClient<FujitsuClient<P, V, kFlag>>, public TokenServiceSettings {
 public:
  using Parameters = P;
  using Result = ClientResult<FujitsuClient>;
  static constexpr const fujitsu::VariantTraits& kTraits = P::kTraits;
  static_assert(kTraits.version == V);
  static constexpr int num_bits = fujitsu::NumBits(V);
  static constexpr const char* version = "200301";
  static constexpr const char* kDefaultUrl = fujitsu::kDefaultUrl;

 public:
  P parameters;
  // url and token (neither empty), proxy and the dump paths:
  // TokenServiceSettings.

  FujitsuClient();
  // Each non-empty text goes through its setter, in this order; an empty one
  // keeps the default.
  FujitsuClient(const std::string& token, const std::string& url, const std::string& proxy);
  FujitsuClient(const FujitsuClient& other);
  FujitsuClient(FujitsuClient&& other);
  FujitsuClient& operator=(const FujitsuClient& other);
  FujitsuClient& operator=(FujitsuClient&& other);

  fujitsu::Connection connection() const;

  // The result record of a QuboResponse (see fujitsu::ParseQuboResponse).
  static Result ParseQuboResponse(const rapidjson::Value& response, double constant, std::uint64_t max_variables);

  // The solves of one problem: v1 one synchronous exchange, v2 one job.
  // Ising problems go as their binary image (s = 2x - 1) and come back as
  // spins; a matrix's constant (and the conversion constant) is added to the
  // energies, a polynomial's constant travels as one of its terms. The body
  // is written before anything is sent, so a cubic term or a non-finite
  // number sends nothing.
  Result Solve(const Poly<Binary, double>& poly, double offset = 0.0) const;
  Result Solve(const Poly<Binary, int>& poly, double offset = 0.0) const;
  Result Solve(const Poly<Ising, double>& poly) const;
  Result Solve(const Poly<Ising, int>& poly) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  Result Solve(const QuboMatrix<int>& matrix, double constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  // The two integer constants are summed exactly.
  Result Solve(const IsingMatrix<int>& matrix, std::int64_t constant) const;

 private:
  void CopyValues(const FujitsuClient& other);
  // Sends the request body (a problem member and the parameters) and reads
  // the answer.
  Result Exchange(utility::json::Object problem, const char* member, double constant,
                  std::uint64_t num_variables) const;
};

using FujitsuDASolverClient = FujitsuClient<fujitsu::DASolverClientParameters, fujitsu::EndpointVersion::V1>;
using FujitsuDAPTSolverClient = FujitsuClient<fujitsu::DAPTSolverClientParameters, fujitsu::EndpointVersion::V1>;
using FujitsuDAMixedModeSolverClient =
    FujitsuClient<fujitsu::DAMixedModeSolverClientParameters, fujitsu::EndpointVersion::V1>;
using FujitsuDASolverExpertClient =
    FujitsuClient<fujitsu::DASolverExpertClientParameters, fujitsu::EndpointVersion::V1>;
using FujitsuDA2SolverClient = FujitsuClient<fujitsu::DA2SolverClientParameters, fujitsu::EndpointVersion::V2>;
using FujitsuDA2PTSolverClient = FujitsuClient<fujitsu::DA2PTSolverClientParameters, fujitsu::EndpointVersion::V2>;
using FujitsuDA2MixedModeSolverClient =
    FujitsuClient<fujitsu::DA2MixedModeSolverClientParameters, fujitsu::EndpointVersion::V2>;
using FujitsuDA2SolverExpertClient =
    FujitsuClient<fujitsu::DA2SolverExpertClientParameters, fujitsu::EndpointVersion::V2>;

// X(Client, Record) for each of the eight clients, in the order of the
// variant table.
#define LIBORV_FUJITSU_CLIENTS(X)                                   \
  X(FujitsuDASolverClient, DASolverClientParameters)                \
  X(FujitsuDAPTSolverClient, DAPTSolverClientParameters)            \
  X(FujitsuDAMixedModeSolverClient, DAMixedModeSolverClientParameters) \
  X(FujitsuDASolverExpertClient, DASolverExpertClientParameters)    \
  X(FujitsuDA2SolverClient, DA2SolverClientParameters)              \
  X(FujitsuDA2PTSolverClient, DA2PTSolverClientParameters)          \
  X(FujitsuDA2MixedModeSolverClient, DA2MixedModeSolverClientParameters) \
  X(FujitsuDA2SolverExpertClient, DA2SolverExpertClientParameters)

}  // namespace liborv::client
