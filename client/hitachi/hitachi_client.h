// The client of the Hitachi CMOS annealing machine's web interface (v2): its
// settings (URL, bearer token, proxy, dump files, annealing parameters and
// output switches), the JSON request body of an Ising model on the machine's
// 512 x 512 King graph, the probe and solve exchange, and the result record.
//
// Vertex a of the King graph has the coordinates (a >> 9, a & 511) in the
// body and in the answer.
//
//   HitachiClient client;
//   client.token.set("...");
//   client.parameters.temperature_num_steps.set(10);
//   auto result = client.Solve(ising_poly);   // probe POST, then the solve POST
//
// RapidJSON and the HTTP library stay behind this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/web_client.h"

namespace liborv::client {

// An answer outside 2xx whose body is JSON: its "message" (or the status in
// decimal), code = the status.
class HitachiCMOSError : public CodedClientError {
 public:
  HitachiCMOSError(const std::string& message, int code) : CodedClientError(message, code) {}
};

// A transport failure, a probe answered 407 or 500 and above, an answer
// outside 2xx that is not JSON, and an answer that does not parse or does not
// make sense (spins that are no vertex); code = the status, or -1.
class HitachiCMOSResponseError : public CodedClientError {
 public:
  HitachiCMOSResponseError(const std::string& message, int code) : CodedClientError(message, code) {}
};

class HitachiClient;

template <>
struct Timing<HitachiClient, std::nullptr_t> : TimingBase<Timing<HitachiClient, std::nullptr_t>> {
  std::uint64_t execution_time = 0;  // nanoseconds
};

template <>
struct ClientResult<HitachiClient, std::nullptr_t> : ClientResultBase<HitachiClient> {
  Timing<HitachiClient> timing;
  std::string job_id;
  std::int32_t status = 255;
  double averaged_energy = 0.0;  // the model's constant included; NaN when not given
  std::vector<double> averaged_spins;
};

using HitachiClientResult = ClientResult<HitachiClient>;

class HitachiClient : public IClient<HitachiClient>, public TokenServiceSettings {
 public:
  static constexpr const char* version = "v2";
  static constexpr int num_bits = 262144;
  static constexpr const char* kDefaultUrl = "https://cmos.hitachi.example/api/v2";

  class Parameters {
   public:
    // What the machine returns; an unset switch is left out of the request.
    class Outputs {
     public:
      Outputs();
      Outputs(const Outputs& other);
      Outputs(Outputs&& other);
      Outputs& operator=(const Outputs& other);
      Outputs& operator=(Outputs&& other);

     private:
      friend class HitachiClient;
      friend class Parameters;
      void CopyValues(const Outputs& other);

      std::optional<bool> energies_;
      std::optional<bool> spins_;
      std::optional<bool> execution_time_;
      std::optional<std::int32_t> num_outputs_;
      std::optional<bool> averaged_spins_;
      std::optional<bool> averaged_energy_;

     public:
      OptionalProperty<bool> energies;
      OptionalProperty<bool> spins;
      OptionalProperty<bool> execution_time;
      OptionalProperty<std::int32_t> num_outputs;  // >= 0
      OptionalProperty<bool> averaged_spins;
      OptionalProperty<bool> averaged_energy;
    };

    Outputs outputs;

    Parameters();
    Parameters(const Parameters& other);
    Parameters(Parameters&& other);
    Parameters& operator=(const Parameters& other);
    Parameters& operator=(Parameters&& other);

   private:
    friend class HitachiClient;
    void CopyValues(const Parameters& other);

    std::optional<std::int32_t> num_executions_;
    std::optional<std::int32_t> temperature_num_steps_;
    std::optional<std::int32_t> temperature_step_length_;
    std::optional<double> temperature_initial_;
    std::optional<double> temperature_target_;

   public:
    OptionalProperty<std::int32_t> num_executions;           // >= 1
    OptionalProperty<std::int32_t> temperature_num_steps;    // >= 1
    OptionalProperty<std::int32_t> temperature_step_length;  // >= 1
    OptionalProperty<double> temperature_initial;            // > 0.0
    OptionalProperty<double> temperature_target;             // > 0.0
  };

  // url (an empty text is ignored), token, proxy and the dump paths:
  // TokenServiceSettings.
  Parameters parameters;

  HitachiClient();
  // As the Python constructor builds it: token, url and proxy are set in
  // this order when their text is not empty.
  HitachiClient(const std::string& token, const std::string& url, const std::string& proxy);
  HitachiClient(const HitachiClient& other);
  HitachiClient(HitachiClient&& other);
  HitachiClient& operator=(const HitachiClient& other);
  HitachiClient& operator=(HitachiClient&& other);

  // ---- request body ------------------------------------------------------
  // {"type":4, "num_executions" when set, "parameters":{...}, "outputs":{...},
  // "model":[[x1,y1,x2,y2,c], ...]}: a field is the vertex paired with itself.
  // The model's constant has no place in the body and is returned beside it.
  // A term of degree 3 or more raises std::invalid_argument "Input polynomial
  // must be quadratic", and a coefficient (or constant) that is not finite
  // std::invalid_argument, before anything is sent.
  std::pair<std::string, double> MakeRequestBody(const Poly<Ising, double>& poly) const;
  std::pair<std::string, double> MakeRequestBody(const Poly<Ising, int>& poly) const;
  // Elements row by row from the diagonal; zeros (|v| <= 1e-10 for reals)
  // left out.
  std::pair<std::string, double> MakeRequestBody(const IsingMatrix<double>& matrix, double constant) const;
  std::pair<std::string, double> MakeRequestBody(const IsingMatrix<int>& matrix, int constant) const;

  // ---- exchange ----------------------------------------------------------
  // The probe (an empty POST without content type or token to <url path>/solve;
  // 407 and 500 and above raise HitachiCMOSResponseError, any other status
  // passes), the dumps (both paths checked before the solve request), then
  // the solve POST with the bearer token; returns the parsed answer.
  rapidjson::Document PostSolve(const std::string& body) const;
  // The answer as a result record, `constant` added to every energy.
  static HitachiClientResult ParseResponse(const rapidjson::Value& document, double constant);

  // ---- solves --------------------------------------------------------------
  // Binary models go as their Ising image (x = (1 + s) / 2); the values of
  // the result are the machine's spins by vertex for every input.
  HitachiClientResult Solve(const Poly<Binary, double>& poly) const;
  HitachiClientResult Solve(const Poly<Binary, int>& poly) const;
  HitachiClientResult Solve(const Poly<Ising, double>& poly) const;
  HitachiClientResult Solve(const Poly<Ising, int>& poly) const;
  HitachiClientResult Solve(const QuboMatrix<double>& matrix, double constant) const;
  HitachiClientResult Solve(const QuboMatrix<int>& matrix, int constant) const;
  HitachiClientResult Solve(const IsingMatrix<double>& matrix, double constant) const;
  HitachiClientResult Solve(const IsingMatrix<int>& matrix, int constant) const;

 private:
  void CopyValues(const HitachiClient& other);
  std::string RequestHead() const;
  HitachiClientResult SolveBody(const std::pair<std::string, double>& body, double extra_constant = 0.0) const;
};

}  // namespace liborv::client
