// The D-Wave clients: DWaveSamplerClient (D-Wave's quantum samplers) and
// LeapHybridSamplerClient (the Leap hybrid solver), driven through D-Wave's
// Ocean Python packages inside the hosting interpreter.
//
// A client is a record of connection settings (solver, token, proxy, url),
// a parameter record, and two cached Python handles: the imported module
// "dwave.system.samplers" and the sampler object built from the settings on
// the first sampling call. Copies share the handles; a setter of solver,
// token, proxy or url drops the caller's own sampler handle only, so that
// its next call builds a sampler from the current settings.
//
// Every member that touches a handle (construction, copy, destruction,
// sampling, the solver look-ups) runs under the interpreter lock; pybind11
// stays out of this header.
//
//   DWaveSamplerClient client;
//   client.token.set("my-token");
//   client.parameters.num_reads.set(100);
//   auto result = dwave::Sample(client, poly);   // client/dwave/dwave_sample.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_result.h"
#include "client/property.h"

namespace pybind11 {
class object;
}  // namespace pybind11

namespace liborv::client {

class DWaveSamplerClient;
class LeapHybridSamplerClient;

namespace dwave {

enum class AnswerMode : std::int32_t { HISTOGRAM = 0, RAW = 1 };
enum class Postprocess : std::int32_t { NONE = 0, SAMPLING = 1, OPTIMIZATION = 2 };

// Times of a quantum sampler run in microseconds, 0 when not reported.
struct DWaveTiming {
  double qpu_access_time = 0.0;
  double qpu_programming_time = 0.0;
  double qpu_sampling_time = 0.0;
  double qpu_anneal_time_per_sample = 0.0;
  double qpu_readout_time_per_sample = 0.0;
  double qpu_delay_time_per_sample = 0.0;
  double total_post_processing_time = 0.0;
  double post_processing_overhead_time = 0.0;
  double qpu_access_overhead_time = 0.0;
};

// Times of a hybrid solver run in microseconds, 0 when not reported.
struct HybridTiming {
  std::int64_t run_time = 0;
  std::int64_t charge_time = 0;
  std::int64_t qpu_access_time = 0;
};

// A Python object shared by client copies. The last owner releases it under
// the interpreter lock and, for a sampler or cloud client, calls its close()
// first (a cloud client left open keeps its worker threads).
using PyHandle = std::shared_ptr<pybind11::object>;

// The sampler parameters of DWaveSamplerClient; every one unset until
// assigned, and sent to the sampler under its own name when set.
class QuantumSolverParametersOcean {
 public:
  using Schedule = std::vector<std::vector<double>>;
  using Chains = std::vector<std::vector<int>>;
  using State = std::vector<std::pair<int, int>>;

  QuantumSolverParametersOcean();
  QuantumSolverParametersOcean(const QuantumSolverParametersOcean& o);
  QuantumSolverParametersOcean& operator=(const QuantumSolverParametersOcean& o);

  OptionalProperty<std::int32_t> annealing_time;  // > 0
  OptionalProperty<AnswerMode> answer_mode;
  OptionalProperty<bool> auto_scale;
  OptionalProperty<double> beta;  // > 0.0
  OptionalProperty<Chains> chains;
  OptionalProperty<std::int32_t> max_answers;                   // > 0
  OptionalProperty<std::int32_t> num_reads;                     // > 0
  OptionalProperty<std::int32_t> num_spin_reversal_transforms;  // > 0
  OptionalProperty<Postprocess> postprocess;
  OptionalProperty<std::int32_t> programming_thermalization;  // > 0
  OptionalProperty<std::int32_t> readout_thermalization;      // > 0
  OptionalProperty<std::vector<double>> anneal_offsets;
  OptionalProperty<Schedule> anneal_schedule;
  OptionalProperty<State> initial_state;
  OptionalProperty<bool> reinitialize_state;
  OptionalProperty<std::vector<double>> flux_biases;
  OptionalProperty<bool> flux_drift_compensation;
  OptionalProperty<bool> reduce_intersample_correlation;
  OptionalProperty<Schedule> h_gain_schedule;

  // The solver's road replaces the chains of its own client copy, or
  // removes them when the sampler takes none.
  void ReplaceChains(std::optional<Chains> chains) { chains_ = std::move(chains); }

 private:
  std::optional<std::int32_t> annealing_time_;
  std::optional<AnswerMode> answer_mode_;
  std::optional<bool> auto_scale_;
  std::optional<double> beta_;
  std::optional<Chains> chains_;
  std::optional<std::int32_t> max_answers_;
  std::optional<std::int32_t> num_reads_;
  std::optional<std::int32_t> num_spin_reversal_transforms_;
  std::optional<Postprocess> postprocess_;
  std::optional<std::int32_t> programming_thermalization_;
  std::optional<std::int32_t> readout_thermalization_;
  std::optional<std::vector<double>> anneal_offsets_;
  std::optional<Schedule> anneal_schedule_;
  std::optional<State> initial_state_;
  std::optional<bool> reinitialize_state_;
  std::optional<std::vector<double>> flux_biases_;
  std::optional<bool> flux_drift_compensation_;
  std::optional<bool> reduce_intersample_correlation_;
  std::optional<Schedule> h_gain_schedule_;
};

// The parameter of LeapHybridSamplerClient.
class LeapHybridSolverParameters {
 public:
  LeapHybridSolverParameters();
  LeapHybridSolverParameters(const LeapHybridSolverParameters& o);
  LeapHybridSolverParameters& operator=(const LeapHybridSolverParameters& o);

  OptionalProperty<double> time_limit;  // seconds, > 0

 private:
  std::optional<double> time_limit_;
};

// Which Ocean sampler a client drives.
enum class SamplerKind { QPU, HYBRID };

// The settings and handles both clients share.
class OceanConnection {
 public:
  using TextProperty = Property<const std::optional<std::string>&, const std::string&>;

  explicit OceanConnection(SamplerKind kind);
  OceanConnection(const OceanConnection& o);
  OceanConnection& operator=(const OceanConnection& o);
  ~OceanConnection();

  // The stored name, or with none (empty) and a non-empty token the id of the
  // solver the Ocean packages choose by default (looked up on every read).
  Property<std::optional<std::string>, const std::string&> solver;
  TextProperty url;
  TextProperty token;
  TextProperty proxy;

  // The online solvers of this client's kind, asked anew on every call.
  std::vector<std::string> SolverNames() const;

  SamplerKind kind() const { return kind_; }
  const std::optional<std::string>& stored_solver() const { return solver_; }

  // The sampler, built from the settings on first use and kept until a
  // setter drops it; a caller holds its own reference while it samples.
  // `credentials`, when given, receives those the sampler was built with,
  // for its errors to be shown without them (python_ocean.h).
  PyHandle Sampler(std::vector<std::string>* credentials = nullptr);

  // This copy's reference to its sampler (null when it has none), for the
  // cyclic collector to visit through the Python object that owns the copy.
  pybind11::object* KeptSampler() const { return sampler_.get(); }

  // Drops this copy's sampler, its share of the closing first; the next
  // call builds one anew.
  void DropSampler();
  // One of the `holders` that share this copy (a solver and the views of its
  // client) is about to be freed by the cyclic collector: once each of them
  // has been, the sampler is dropped while the cycle is still whole. No
  // holder can tell which others are in its cycle; dropping too early only
  // costs the next call a new sampler.
  void DropSamplerForHolder(long holders);

  // How many times a setter has changed the settings, so that a caller that
  // works on a copy can tell whether they are still the copy's.
  std::uint64_t settings_changes() const { return settings_changes_; }
  // Keeps the sampler that `copy` built, when this connection has none and
  // its settings have not changed since the copy was taken (`changes` then).
  void KeepSamplerOf(const OceanConnection& copy, std::uint64_t changes);

 private:
  void BindProperties();

  SamplerKind kind_;
  std::optional<std::string> solver_;
  std::optional<std::string> token_;
  std::optional<std::string> proxy_;
  std::optional<std::string> url_;
  PyHandle samplers_module_;
  // Copies share the sampler, each with a reference of its own: the Python
  // object that owns a copy (a client, a solver) reports it to the cyclic
  // collector, which must find as many references as it is told of, so that
  // a sampler that refers back to its client (an exception it keeps, whose
  // traceback holds the caller's frame) is freed with it. The copies share
  // the closing of the sampler, done by the last one to let go of it; the
  // closing refers to the sampler without owning it, and every holder of a
  // share (this member, and the deleter of every copy's reference) lets go
  // of it before its reference. Declared after sampler_: destroyed first.
  PyHandle sampler_;
  std::shared_ptr<void> sampler_closing_;
  // The credentials the sampler was built with, which may have come from the
  // environment as it was then; shared with it.
  std::shared_ptr<const std::vector<std::string>> sampler_credentials_;
  long holders_freed_ = 0;  // since the sampler was last dropped
  // Counts the changes of the settings, so that a sampler built while one
  // was made (by another thread, or by the sampler's own code) is not kept.
  std::uint64_t settings_changes_ = 0;
};

}  // namespace dwave

template <>
struct Timing<DWaveSamplerClient, std::nullptr_t> : TimingBase<Timing<DWaveSamplerClient, std::nullptr_t>>,
                                                     dwave::DWaveTiming {};

template <>
struct Timing<LeapHybridSamplerClient, std::nullptr_t> : TimingBase<Timing<LeapHybridSamplerClient, std::nullptr_t>>,
                                                         dwave::HybridTiming {};

template <>
struct ClientResult<DWaveSamplerClient, std::nullptr_t> : ClientResultBase<DWaveSamplerClient> {
  Timing<DWaveSamplerClient> timing;
};

template <>
struct ClientResult<LeapHybridSamplerClient, std::nullptr_t> : ClientResultBase<LeapHybridSamplerClient> {
  Timing<LeapHybridSamplerClient> timing;
};

class DWaveSamplerClient : public IClient<DWaveSamplerClient>, public dwave::OceanConnection {
 public:
  using Parameters = dwave::QuantumSolverParametersOcean;
  static constexpr const char* version = "2.1.1";
  static constexpr std::uint64_t num_bits = std::numeric_limits<std::uint64_t>::max();

  DWaveSamplerClient() : OceanConnection(dwave::SamplerKind::QPU) {}

  Parameters parameters;
};

class LeapHybridSamplerClient : public IClient<LeapHybridSamplerClient>, public dwave::OceanConnection {
 public:
  using Parameters = dwave::LeapHybridSolverParameters;
  static constexpr const char* version = "2.1.1";
  static constexpr std::uint64_t num_bits = 1000000;

  LeapHybridSamplerClient() : OceanConnection(dwave::SamplerKind::HYBRID) {}

  Parameters parameters;
};

}  // namespace liborv::client
