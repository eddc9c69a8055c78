// The client of Veltrine's cloud annealing engine: its settings (endpoint,
// token, proxy, compression, dump files, solve parameters), the JSON request
// body, the health and solve exchange, and the result record.
//
// A record is a plain value. Every setting is a property member
// (client/property.h): copying or moving a record builds a fresh one (so that
// its properties are bound to itself) and copies the stored values only.
//
//   VeltrineClient client("my-token");
//   client.parameters.timeout.set(1000);
//   auto result = client.Solve(poly);   // health GET, then gzip-compressed solve POST
//
// RapidJSON stays behind this header: only its forward declarations are seen
// here.
#pragma once

#include <boost/container/vector.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/json_writer.h"
#include "client/web_client.h"
#include "core/constraint.h"

namespace liborv::client {

// The error of every failed exchange: the HTTP status of an answer outside
// 2xx, or -1 for a transport failure, an answer that is not JSON or an
// answer that breaks the exchange's rules. An empty message reads as the code.
class VeltrineError : public CodedClientError {
 public:
  VeltrineError(const std::string& message, int code) : CodedClientError(message, code) {}
};

// Throws VeltrineError(message, -1).
[[noreturn]] void ThrowVeltrineError(const std::string& message);

class VeltrineClient;

// Times reported by the engine, in milliseconds.
template <>
struct Timing<VeltrineClient, std::nullptr_t> : TimingBase<Timing<VeltrineClient, std::nullptr_t>> {
  using Milliseconds = std::chrono::duration<double, std::milli>;
  Milliseconds annealing_time{0.0};
  Milliseconds queue_time{0.0};
  Milliseconds cpu_time{0.0};
  // When solutions were found.
  std::vector<Milliseconds> time_stamps;
};

template <>
struct ClientResult<VeltrineClient, std::nullptr_t> : ClientResultBase<VeltrineClient> {
  // The parameters the engine ran with; 0, false or empty when the answer
  // did not say.
  struct ExecutionParameters {
    std::int32_t num_unit_steps = 0;
    double timeout = 0.0;
    std::int32_t num_gpus = 0;
    std::int32_t num_iterations = 0;
    bool penalty_calibration = false;
    std::vector<double> penalty_multipliers;
    std::string version;
  };

  Timing<VeltrineClient> timing;
  ExecutionParameters execution_parameters;
  // As the engine sent them, one byte per flag; the length need not match
  // the number of solutions.
  boost::container::vector<bool> feasibilities;
};

using VeltrineClientResult = ClientResult<VeltrineClient>;

class VeltrineClient : public IClient<VeltrineClient>, public TokenServiceSettings {
 public:
  static constexpr const char* version = "v0.6.0";
  static constexpr int num_bits = 65536;
  // The engine's endpoint when none is given.
  static constexpr const char* kDefaultUrl = "https://engine.veltrine.example";

  class Parameters {
   public:
    class Outputs {
     public:
      Outputs();
      Outputs(const Outputs& other);
      Outputs(Outputs&& other);
      Outputs& operator=(const Outputs& other);
      Outputs& operator=(Outputs&& other);

      OptionalProperty<bool> spins;
      OptionalProperty<bool> energies;
      OptionalProperty<bool> sort;
      OptionalProperty<bool> duplicate;
      OptionalProperty<bool> feasibilities;
      OptionalProperty<std::int32_t> num_outputs;  // >= 0

     private:
      friend class VeltrineClient;
      void CopyValues(const Outputs& other);

      std::optional<bool> spins_;
      std::optional<bool> energies_;
      std::optional<bool> sort_;
      std::optional<bool> duplicate_;
      std::optional<bool> feasibilities_;
      std::optional<std::int32_t> num_outputs_;
    };

    Parameters();
    Parameters(const Parameters& other);
    Parameters(Parameters&& other);
    Parameters& operator=(const Parameters& other);
    Parameters& operator=(Parameters&& other);

    Outputs outputs;
    OptionalProperty<std::int32_t> num_unit_steps;  // >= 1
    OptionalProperty<std::int64_t> timeout;         // milliseconds, >= 0
    OptionalProperty<std::int32_t> num_gpus;        // >= 0
    OptionalProperty<bool> penalty_calibration;

   private:
    friend class VeltrineClient;
    void CopyValues(const Parameters& other);

    std::optional<std::int32_t> num_unit_steps_;
    std::optional<std::int64_t> timeout_;
    std::optional<std::int32_t> num_gpus_;
    std::optional<bool> penalty_calibration_;
  };

 private:
  bool compression_ = true;

 public:
  // url (not empty), token, proxy and the dump paths: TokenServiceSettings.
  Property<bool, bool> compression;
  Parameters parameters;

  VeltrineClient();
  // As the Python constructor builds it: each non-empty text is set (the URL
  // through its check); an empty one keeps the initial value.
  VeltrineClient(const std::string& token, const std::string& url, const std::string& proxy);
  VeltrineClient(const VeltrineClient& other);
  VeltrineClient(VeltrineClient&& other);
  VeltrineClient& operator=(const VeltrineClient& other);
  VeltrineClient& operator=(VeltrineClient&& other);

  // ---- request body ------------------------------------------------------
  // Every key is appended with a writer that runs when the object is dumped;
  // polynomials, matrices and constraint lists are referred to, not copied,
  // and must stay alive and unchanged until then. A non-finite number in the
  // problem is refused with std::invalid_argument before anything is sent.

  // The parameter keys that are set, then "outputs" when any output is set.
  utility::json::Object ParametersToJsonObject() const;

  // "polynomial": the terms in storage order as c, [i,c] or [i,j,c]; a term of
  // three or more variables fails the dump with std::out_of_range "Poly must
  // be quadratic".
  template <class T>
  void AddPolyToJson(utility::json::Object& object, const Poly<Binary, T>& poly) const;
  template <class T>
  std::string SerializePolynomial(const Poly<Binary, T>& poly) const;

  // "matrix": the rows from the diagonal on, written in parallel; then
  // "constant" when the constant passes the rule (a real one when >= 1e-10,
  // an integer one when >= 0). Returns whether the constant was appended.
  template <class T>
  bool AddMatrixToJson(utility::json::Object& object, const QuboMatrix<T>& matrix, T constant) const;

  // "constraints": one object per term with "multiplier", "penalty" and
  // "condition" ({"left", "op", "right"}); two or more terms are written in
  // parallel. A term whose penalty is not cached yet gets it published first.
  template <class T, class U>
  void AddConstraintsToJson(utility::json::Object& object, std::vector<ConstraintTerm<Binary, T, U>>& terms) const;

  // ---- exchange ----------------------------------------------------------

  // Health GET, then the solve POST of `body`, both with the bearer token;
  // returns the parsed answer. Saves the body and the answer when asked; both
  // dump paths are checked before the solve request goes out, so a solve
  // that ran is never lost to a dump that cannot be written.
  rapidjson::Document PostSolve(const std::string& body) const;

  // The answer as a result record; missing or mistyped keys take their
  // defaults, but a spin that is not 0 or 1 raises VeltrineError (-1).
  static VeltrineClientResult ParseResponse(const rapidjson::Value& answer);
  static VeltrineClientResult::ExecutionParameters ParseExecutionParameters(const rapidjson::Value& answer);

  // ---- the client's own solves --------------------------------------------
  // Ising problems go to the engine as their binary equivalent (s = 2x - 1)
  // and come back as spins (0 -> -1). A matrix constant that the rule keeps
  // out of the request is added to the returned energies instead.
  VeltrineClientResult Solve(const Poly<Binary, double>& poly) const;
  VeltrineClientResult Solve(const Poly<Binary, int>& poly) const;
  VeltrineClientResult Solve(const Poly<Ising, double>& poly) const;
  VeltrineClientResult Solve(const Poly<Ising, int>& poly) const;
  VeltrineClientResult Solve(const QuboMatrix<double>& matrix, double constant) const;
  VeltrineClientResult Solve(const QuboMatrix<int>& matrix, int constant) const;
  VeltrineClientResult Solve(const IsingMatrix<double>& matrix, double constant) const;
  VeltrineClientResult Solve(const IsingMatrix<int>& matrix, int constant) const;

  // The solver's forms: the objective with its constraint terms, which the
  // engine applies itself ("constraints" is always sent, empty or not).
  // Instances: (T, U) = (double, double), (int, int), (int, double); the
  // objective's coefficients are of the weight type U.
  template <class T, class U>
  VeltrineClientResult Solve(const QuboMatrix<U>& matrix, U constant,
                             std::vector<ConstraintTerm<Binary, T, U>>& terms) const;
  template <class T, class U>
  VeltrineClientResult Solve(const Poly<Binary, U>& poly, std::vector<ConstraintTerm<Binary, T, U>>& terms) const;

 private:
  void BindProperties();
  void CopyValues(const VeltrineClient& other);
  VeltrineClientResult Exchange(const utility::json::Object& body) const;
};

// The text of a comparison kind in a constraint's condition: "EQ", "LE",
// "GE", "LT", "GT", or "" for any other kind.
const char* ConditionOpText(std::int32_t kind);

// Adds `constant` to every energy (NaN stays NaN).
void AddToEnergies(VeltrineClientResult& result, double constant);

}  // namespace liborv::client
