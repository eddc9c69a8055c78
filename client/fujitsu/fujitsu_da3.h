// The client of the Digital Annealer v3 interface: asynchronous jobs whose
// body carries the objective as a binary polynomial and, when asked, the
// constraints' penalty polynomial apart from it. The exchange (health check,
// submission with request-limit recovery, polling by fetch-and-delete, dump
// files) is the v2 one, driven by the v3 dialect: "/v3" paths, the v3 error
// classes and texts, no health check while polling.
//
//   FujitsuDA3SolverClient client("my-token", "", "");
//   client.parameters.time_limit_sec.set(10);
//   auto result = client.Solve(client.SerializeRequest(poly));
//
// The client and its record are plain values: a copy binds its own
// properties and copies the stored values only (the health-check switch is
// not copied: a copy starts with it on).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/fujitsu/fujitsu_client.h"
#include "core/constraint.h"

namespace liborv::client {

// ---- errors --------------------------------------------------------------------------

// Each derives from its v1/v2 counterpart, so the shared exchange catches
// them; from Python all read as RuntimeError with the message.
class FujitsuDA3Error : public FujitsuDAError {
 public:
  FujitsuDA3Error(const std::string& message, int code) : FujitsuDAError(message, code) {}
  // The message of an error body, kept even when empty.
  static FujitsuDA3Error FromBody(const rapidjson::Value& body, int code);

 private:
  FujitsuDA3Error(Verbatim v, const std::string& message, int code) : FujitsuDAError(v, message, code) {}
};

class FujitsuDA3RequestLimitError : public FujitsuDARequestLimitError {};
class FujitsuDA3InvalidJobIdError : public FujitsuDAInvalidJobIdError {};
class FujitsuDA3JobMissingError : public FujitsuDAJobMissingError {};

namespace fujitsu {

extern const Dialect kDialectV3;

// One job of the v3 job list.
using JobStatusListElement = JobStatusListEntry;

// One update of the best solution during a job.
struct DA3Progress {
  std::optional<double> energy;
  std::optional<double> penalty_energy;
  std::optional<std::chrono::duration<double, std::milli>> time;
};

}  // namespace fujitsu

// ---- parameters --------------------------------------------------------------------------

// The thirteen settings of a v3 job, in the order the request writes them.
// They are stored unchecked and judged by the service; only a target energy
// that JSON cannot carry (NaN, an infinity) is refused when assigned.
class DA3SolverClientParameters {
 public:
  DA3SolverClientParameters();
  DA3SolverClientParameters(const DA3SolverClientParameters& other);
  DA3SolverClientParameters(DA3SolverClientParameters&& other);
  DA3SolverClientParameters& operator=(const DA3SolverClientParameters& other);
  DA3SolverClientParameters& operator=(DA3SolverClientParameters&& other);

 private:
  std::optional<std::int64_t> time_limit_sec_;
  std::optional<double> target_energy_;
  std::optional<std::int64_t> num_run_;
  std::optional<std::int64_t> num_group_;
  std::optional<std::int64_t> num_output_solution_;
  std::optional<std::int64_t> gs_level_;
  std::optional<std::int64_t> gs_cutoff_;
  std::optional<std::int64_t> penalty_auto_mode_;
  std::optional<std::int64_t> penalty_coef_;
  std::optional<std::int64_t> penalty_inc_rate_;
  std::optional<std::int64_t> max_penalty_coef_;
  std::optional<fujitsu::GuidanceConfig> guidance_config_;
  std::optional<fujitsu::GuidanceConfig> fixed_config_;

 public:
  OptionalProperty<std::int64_t> time_limit_sec;
  OptionalProperty<double> target_energy;
  OptionalProperty<std::int64_t> num_run;
  OptionalProperty<std::int64_t> num_group;
  OptionalProperty<std::int64_t> num_output_solution;
  OptionalProperty<std::int64_t> gs_level;
  OptionalProperty<std::int64_t> gs_cutoff;
  OptionalProperty<std::int64_t> penalty_auto_mode;
  OptionalProperty<std::int64_t> penalty_coef;
  OptionalProperty<std::int64_t> penalty_inc_rate;
  OptionalProperty<std::int64_t> max_penalty_coef;
  OptionalProperty<fujitsu::GuidanceConfig> guidance_config;
  OptionalProperty<fujitsu::GuidanceConfig> fixed_config;

  // The set settings in the order above, whatever order they were set in;
  // map keys are escaped by the writer. The values are copied.
  utility::json::Object ToJsonObject() const;

 private:
  void CopyValues(const DA3SolverClientParameters& other);
};

// ---- the client --------------------------------------------------------------------------

template <class P>
class FujitsuDA3Client;

template <class P>
struct Timing<FujitsuDA3Client<P>, std::nullptr_t> : TimingBase<Timing<FujitsuDA3Client<P>, std::nullptr_t>> {
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
};

template <class P>
struct ClientResult<FujitsuDA3Client<P>, std::nullptr_t> : ClientResultBase<FujitsuDA3Client<P>> {
  Timing<FujitsuDA3Client<P>> timing;
  fujitsu::JobResultStatus status = fujitsu::JobResultStatus::Done;
  // One entry per solution, empty where the service reported none.
  std::vector<std::optional<double>> penalty_energy;
  std::vector<fujitsu::DA3Progress> progress;
};

template <class P>
class FujitsuDA3Client : public IClient<FujitsuDA3Client<P>>, public TokenServiceSettings {
 public:
  using Parameters = P;
  using Result = ClientResult<FujitsuDA3Client>;
  // The largest number of variables the service takes (the solver's road
  // refuses larger models; the client's own solve does not check).
  static constexpr int num_bits = 100000;
  static constexpr const char* version = "210601";
  static constexpr const char* kDefaultUrl = fujitsu::kDefaultUrl;

 private:
  bool set_penalty_binary_polynomial_ = false;

 public:
  P parameters;
  // url (not empty: "url is empty"), token, proxy and the dump paths:
  // TokenServiceSettings.
  // Whether the constraints' penalty goes apart from the objective, as
  // "penalty_binary_polynomial", rather than added into it.
  Property<bool, bool> set_penalty_binary_polynomial;
  // Whether the job list, submission and result fetch run the health check
  // first; only Solve changes it (off while it polls) and restores it. The
  // state of a running solve, not a setting: hence mutable.
  mutable bool health_check_enabled = true;

  FujitsuDA3Client();
  // Each non-empty text goes through its setter, in this order.
  FujitsuDA3Client(const std::string& token, const std::string& url, const std::string& proxy);
  FujitsuDA3Client(const FujitsuDA3Client& other);
  FujitsuDA3Client(FujitsuDA3Client&& other);
  FujitsuDA3Client& operator=(const FujitsuDA3Client& other);
  FujitsuDA3Client& operator=(FujitsuDA3Client&& other);

  // The exchange settings, with health checks as health_check_enabled says.
  fujitsu::Connection connection() const;

  // The request body: the parameters under "fujitsuDA3", the objective under
  // "binary_polynomial" and, with constraint terms, their weighted penalty
  // either added into the objective or, when set_penalty_binary_polynomial is
  // on, sent as "penalty_binary_polynomial". Ising objectives and terms go as
  // their binary image (s = 2x - 1). A term of three or more variables raises
  // std::out_of_range "Poly must be quadratic", a non-finite number
  // std::invalid_argument, a penalty that cannot be built the constraint's
  // error: the body is whole or not at all.
  std::string SerializeRequest(const Poly<Binary, double>& objective) const;
  std::string SerializeRequest(const Poly<Binary, int>& objective) const;
  std::string SerializeRequest(const Poly<Ising, double>& objective,
                               std::vector<ConstraintTerm<Ising, double, double>>& terms) const;
  std::string SerializeRequest(const Poly<Binary, double>& objective,
                               std::vector<ConstraintTerm<Binary, double, double>>& terms) const;
  std::string SerializeRequest(const Poly<Binary, int>& objective,
                               std::vector<ConstraintTerm<Binary, int, int>>& terms) const;
  std::string SerializeRequest(const Poly<Ising, int>& objective,
                               std::vector<ConstraintTerm<Ising, int, int>>& terms) const;
  std::string SerializeRequest(const Poly<Binary, double>& objective,
                               std::vector<ConstraintTerm<Binary, int, double>>& terms) const;

  // One job: submission (after a health check), polling every 10 ms doubling
  // to 1 s without health checks, a job error ("message" in the final
  // result) raised as FujitsuDA3Error, then the parsed result.
  // `num_variables` widens the range of variable indices an answer may name
  // beyond num_bits.
  Result Solve(const std::string& body, std::uint64_t num_variables = 0) const;

  // The solves of one model, as Python's `solve` offers them: the model goes
  // as a binary polynomial (a matrix's cells, plus its constant as the
  // constant term; an Ising model by s = 2x - 1, its answers mapped back to
  // spins). Overloads without constraint terms never send a penalty. The
  // terms are copied, so the caller's constraints keep their state.
  Result Solve(const Poly<Binary, double>& poly) const;
  Result Solve(const Poly<Binary, int>& poly) const;
  Result Solve(const Poly<Ising, double>& poly) const;
  Result Solve(const Poly<Ising, int>& poly) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  // The constants of the integer matrices are summed exactly (OverflowError
  // beyond 32 bits).
  Result Solve(const QuboMatrix<int>& matrix, int constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  Result Solve(const IsingMatrix<int>& matrix, int constant) const;
  Result Solve(const Poly<Ising, double>& poly, const std::vector<ConstraintTerm<Ising, double, double>>& terms) const;
  Result Solve(const Poly<Binary, double>& poly,
               const std::vector<ConstraintTerm<Binary, double, double>>& terms) const;

  // The result record of a job result; `constant` is added to every
  // solution's energy (not to penalty or progress energies). A variable index
  // that is negative or not below `max_variables` is refused.
  static Result ParseQuboResponse(const rapidjson::Value& response, double constant,
                                  std::uint64_t max_variables = num_bits);

 private:
  void CopyValues(const FujitsuDA3Client& other);
};

using FujitsuDA3SolverClient = FujitsuDA3Client<DA3SolverClientParameters>;

}  // namespace liborv::client
