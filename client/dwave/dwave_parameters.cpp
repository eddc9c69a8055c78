// The parameter records of the D-Wave clients: their setters' checks and
// their copies (fresh property members bound to the copy, stored values
// copied).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "client/dwave/dwave_client.h"

namespace liborv::client::dwave {

namespace {

// value > 0; a NaN fails too. A real must be finite as well: the samplers
// send their parameters as JSON, which has no infinity. The parameter's
// name is the message's first word.
template <class T>
auto PositiveSetter(std::optional<T>& value, const char* message) {
  return [&value, message](const T& v) {
    if (!(v > T{0})) throw std::invalid_argument(message);
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(v)) {
        throw std::invalid_argument(std::string(message, std::strcspn(message, " ")) + " must be finite");
      }
    }
    value = v;
  };
}

// The value, as unsigned, at most `largest`.
template <class E>
auto EnumSetter(std::optional<E>& value, std::uint32_t largest, const char* message) {
  return [&value, largest, message](const E& v) {
    if (static_cast<std::uint32_t>(v) > largest) throw std::invalid_argument(message);
    value = v;
  };
}

}  // namespace

QuantumSolverParametersOcean::QuantumSolverParametersOcean()
    : annealing_time{OptionalGetter(annealing_time_),
                     PositiveSetter(annealing_time_, "annealing_time must be > 0")},
      answer_mode{OptionalGetter(answer_mode_), EnumSetter(answer_mode_, 1, "answer_mode is out of range")},
      auto_scale{OptionalGetter(auto_scale_), PlainSetter(auto_scale_)},
      beta{OptionalGetter(beta_), PositiveSetter(beta_, "beta must be > 0.0")},
      chains{OptionalGetter(chains_), PlainSetter(chains_)},
      max_answers{OptionalGetter(max_answers_), PositiveSetter(max_answers_, "max_answers must be > 0")},
      num_reads{OptionalGetter(num_reads_), PositiveSetter(num_reads_, "num_reads must be > 0")},
      num_spin_reversal_transforms{
          OptionalGetter(num_spin_reversal_transforms_),
          PositiveSetter(num_spin_reversal_transforms_, "num_spin_reversal_transforms must be > 0")},
      postprocess{OptionalGetter(postprocess_), EnumSetter(postprocess_, 2, "postprocess is out of range")},
      programming_thermalization{
          OptionalGetter(programming_thermalization_),
          PositiveSetter(programming_thermalization_, "programming_thermalization must be > 0")},
      readout_thermalization{OptionalGetter(readout_thermalization_),
                             PositiveSetter(readout_thermalization_, "readout_thermalization must be > 0")},
      anneal_offsets{OptionalGetter(anneal_offsets_), PlainSetter(anneal_offsets_)},
      anneal_schedule{OptionalGetter(anneal_schedule_), PlainSetter(anneal_schedule_)},
      initial_state{OptionalGetter(initial_state_), PlainSetter(initial_state_)},
      reinitialize_state{OptionalGetter(reinitialize_state_), PlainSetter(reinitialize_state_)},
      flux_biases{OptionalGetter(flux_biases_), PlainSetter(flux_biases_)},
      flux_drift_compensation{OptionalGetter(flux_drift_compensation_), PlainSetter(flux_drift_compensation_)},
      reduce_intersample_correlation{OptionalGetter(reduce_intersample_correlation_),
                                     PlainSetter(reduce_intersample_correlation_)},
      h_gain_schedule{OptionalGetter(h_gain_schedule_), PlainSetter(h_gain_schedule_)} {}

QuantumSolverParametersOcean::QuantumSolverParametersOcean(const QuantumSolverParametersOcean& o)
    : QuantumSolverParametersOcean() {
  *this = o;
}

QuantumSolverParametersOcean& QuantumSolverParametersOcean::operator=(const QuantumSolverParametersOcean& o) {
  annealing_time_ = o.annealing_time_;
  answer_mode_ = o.answer_mode_;
  auto_scale_ = o.auto_scale_;
  beta_ = o.beta_;
  chains_ = o.chains_;
  max_answers_ = o.max_answers_;
  num_reads_ = o.num_reads_;
  num_spin_reversal_transforms_ = o.num_spin_reversal_transforms_;
  postprocess_ = o.postprocess_;
  programming_thermalization_ = o.programming_thermalization_;
  readout_thermalization_ = o.readout_thermalization_;
  anneal_offsets_ = o.anneal_offsets_;
  anneal_schedule_ = o.anneal_schedule_;
  initial_state_ = o.initial_state_;
  reinitialize_state_ = o.reinitialize_state_;
  flux_biases_ = o.flux_biases_;
  flux_drift_compensation_ = o.flux_drift_compensation_;
  reduce_intersample_correlation_ = o.reduce_intersample_correlation_;
  h_gain_schedule_ = o.h_gain_schedule_;
  return *this;
}

LeapHybridSolverParameters::LeapHybridSolverParameters()
    : time_limit{OptionalGetter(time_limit_), PositiveSetter(time_limit_, "time_limit must be > 0")} {}

LeapHybridSolverParameters::LeapHybridSolverParameters(const LeapHybridSolverParameters& o)
    : LeapHybridSolverParameters() {
  time_limit_ = o.time_limit_;
}

LeapHybridSolverParameters& LeapHybridSolverParameters::operator=(const LeapHybridSolverParameters& o) {
  time_limit_ = o.time_limit_;
  return *this;
}

}  // namespace liborv::client::dwave
