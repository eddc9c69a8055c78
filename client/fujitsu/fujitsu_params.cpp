// The parameter records of the Digital Annealer clients, the texts of their
// enumerations, and the problem JSON (polynomial terms and QUBO rows).
#include <boost/bimap.hpp>

#include <cmath>
#include <limits>
#include <ranges>
#include <stdexcept>
#include <utility>

#include "client/fujitsu/fujitsu_client.h"
#include "client/fujitsu/fujitsu_da3.h"
#include "client/term_texts.h"
#include "core/matrix.h"
#include "core/quadratic_only.h"

namespace liborv::client::fujitsu {

namespace json = utility::json;

// ---- enumeration texts -------------------------------------------------------------

namespace {

template <class Enum>
using Table = boost::bimap<Enum, std::string>;

template <class Enum>
Table<Enum> MakeTable(std::initializer_list<std::pair<Enum, const char*>> pairs) {
  Table<Enum> table;
  for (const auto& [value, text] : pairs) table.insert({value, text});
  return table;
}

// Built while the module loads, read-only afterwards.
const Table<SolutionMode> kSolutionModeTable =
    MakeTable<SolutionMode>({{SolutionMode::COMPLETE, "COMPLETE"}, {SolutionMode::QUICK, "QUICK"}});
const Table<TemperatureMode> kTemperatureModeTable = MakeTable<TemperatureMode>(
    {{TemperatureMode::EXPONENTIAL, "EXPONENTIAL"}, {TemperatureMode::INVERSE, "INVERSE"},
     {TemperatureMode::INVERSE_ROOT, "INVERSE_ROOT"}});
const Table<NoiseModel> kNoiseModelTable =
    MakeTable<NoiseModel>({{NoiseModel::METROPOLIS, "METROPOLIS"}, {NoiseModel::GIBBS, "GIBBS"}});
const Table<JobResultStatus> kJobResultStatusTable =
    MakeTable<JobResultStatus>({{JobResultStatus::Done, "Done"}, {JobResultStatus::Deleted, "Deleted"}});

template <class Enum>
const Table<Enum>& TableOf() {
  if constexpr (std::is_same_v<Enum, SolutionMode>) return kSolutionModeTable;
  if constexpr (std::is_same_v<Enum, TemperatureMode>) return kTemperatureModeTable;
  if constexpr (std::is_same_v<Enum, NoiseModel>) return kNoiseModelTable;
  if constexpr (std::is_same_v<Enum, JobResultStatus>) return kJobResultStatusTable;
}

}  // namespace

template <class Enum>
const std::string& EnumText(Enum value) {
  return TableOf<Enum>().left.at(value);
}

template <class Enum>
Enum EnumFromText(const std::string& text) {
  return TableOf<Enum>().right.at(text);
}

#define LIBORV_FUJITSU_ENUM(Enum)                            \
  template const std::string& EnumText<Enum>(Enum value); \
  template Enum EnumFromText<Enum>(const std::string& text);
LIBORV_FUJITSU_ENUM(SolutionMode)
LIBORV_FUJITSU_ENUM(TemperatureMode)
LIBORV_FUJITSU_ENUM(NoiseModel)
LIBORV_FUJITSU_ENUM(JobResultStatus)
#undef LIBORV_FUJITSU_ENUM

const char* ParamName(Param p) {
  switch (p) {
    case Param::solution_mode: return "solution_mode";
    case Param::number_iterations: return "number_iterations";
    case Param::guidance_config: return "guidance_config";
    case Param::number_replicas: return "number_replicas";
    case Param::offset_increase_rate: return "offset_increase_rate";
    case Param::maximum_replica_temperature: return "maximum_replica_temperature";
    case Param::expert_mode: return "expert_mode";
    case Param::noise_model: return "noise_model";
    case Param::number_runs: return "number_runs";
    case Param::temperature_decay: return "temperature_decay";
    case Param::temperature_interval: return "temperature_interval";
    case Param::temperature_start: return "temperature_start";
    case Param::temperature_mode: return "temperature_mode";
  }
  return "";
}

// ---- parameter records ---------------------------------------------------------------

namespace {

// A real parameter is stored in single precision and sent in "%f" form; a
// value that is not finite, or that single precision cannot hold, would go
// out as no number at all, so it is refused when assigned.
auto SinglePrecisionSetter(std::optional<float>& value, const char* name) {
  return [&value, name](const double& v) {
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
      throw std::invalid_argument(std::string(name) + " must be a finite single-precision number");
    value = static_cast<float>(v);
  };
}

template <class T, class Arg>
auto OffsetRateSetter(std::optional<T>& value) {
  if constexpr (std::is_same_v<T, float>) {
    return SinglePrecisionSetter(value, "offset_increase_rate");
  } else {
    return PlainSetter(value);
  }
}

}  // namespace

template <Variant kVariant>
ParameterRecord<kVariant>::ParameterRecord()
    : solution_mode{OptionalGetter(solution_mode_), PlainSetter(solution_mode_)},
      number_iterations{OptionalGetter(number_iterations_), PlainSetter(number_iterations_)},
      guidance_config{OptionalGetter(guidance_config_), PlainSetter(guidance_config_)},
      number_replicas{OptionalGetter(number_replicas_), PlainSetter(number_replicas_)},
      offset_increase_rate{OptionalGetter(offset_increase_rate_),
                           OffsetRateSetter<OffsetRate, OffsetRateArg>(offset_increase_rate_)},
      maximum_replica_temperature{OptionalGetter(maximum_replica_temperature_),
                                  SinglePrecisionSetter(maximum_replica_temperature_, "maximum_replica_temperature")},
      expert_mode{[] { return kTraits.expert_mode == 1; }, {}},
      noise_model{OptionalGetter(noise_model_), PlainSetter(noise_model_)},
      number_runs{OptionalGetter(number_runs_), PlainSetter(number_runs_)},
      temperature_decay{OptionalGetter(temperature_decay_),
                        SinglePrecisionSetter(temperature_decay_, "temperature_decay")},
      temperature_interval{OptionalGetter(temperature_interval_), PlainSetter(temperature_interval_)},
      temperature_start{OptionalGetter(temperature_start_),
                        SinglePrecisionSetter(temperature_start_, "temperature_start")},
      temperature_mode{OptionalGetter(temperature_mode_), PlainSetter(temperature_mode_)} {}

template <Variant kVariant>
ParameterRecord<kVariant>::ParameterRecord(const ParameterRecord& other) : ParameterRecord() {
  CopyValues(other);
}
template <Variant kVariant>
ParameterRecord<kVariant>::ParameterRecord(ParameterRecord&& other) : ParameterRecord() {
  CopyValues(other);
}
template <Variant kVariant>
ParameterRecord<kVariant>& ParameterRecord<kVariant>::operator=(const ParameterRecord& other) {
  CopyValues(other);
  return *this;
}
template <Variant kVariant>
ParameterRecord<kVariant>& ParameterRecord<kVariant>::operator=(ParameterRecord&& other) {
  CopyValues(other);
  return *this;
}

template <Variant kVariant>
void ParameterRecord<kVariant>::CopyValues(const ParameterRecord& o) {
  if (this == &o) return;
  solution_mode_ = o.solution_mode_;
  number_iterations_ = o.number_iterations_;
  guidance_config_ = o.guidance_config_;
  number_replicas_ = o.number_replicas_;
  offset_increase_rate_ = o.offset_increase_rate_;
  maximum_replica_temperature_ = o.maximum_replica_temperature_;
  noise_model_ = o.noise_model_;
  number_runs_ = o.number_runs_;
  temperature_decay_ = o.temperature_decay_;
  temperature_interval_ = o.temperature_interval_;
  temperature_start_ = o.temperature_start_;
  temperature_mode_ = o.temperature_mode_;
}

namespace {

template <class T>
void AppendIfSet(json::Object& object, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_enum_v<T>) {
    object.Append(key, std::string_view(EnumText(*value)));
  } else if constexpr (std::is_same_v<T, GuidanceConfig>) {
    // The flags are copied now, so the object never refers to the record;
    // keys are escaped by the writer.
    object.AppendWriter(key, [flags = *value] {
      json::Object nested;
      for (const auto& [name, flag] : flags) nested.Append(name, flag);
      return nested.Dump(true);
    });
  } else {
    object.Append(key, *value);
  }
}

}  // namespace

template <Variant kVariant>
json::Object ParameterRecord<kVariant>::ToJsonObject() const {
  json::Object object;
  if (kTraits.expert_mode >= 0) object.Append("expert_mode", kTraits.expert_mode == 1);
  for (Param p : kTraits.json_order) {
    const char* key = ParamName(p);
    switch (p) {
      case Param::solution_mode: AppendIfSet(object, key, solution_mode_); break;
      case Param::number_iterations: AppendIfSet(object, key, number_iterations_); break;
      case Param::guidance_config: AppendIfSet(object, key, guidance_config_); break;
      case Param::number_replicas: AppendIfSet(object, key, number_replicas_); break;
      case Param::offset_increase_rate: AppendIfSet(object, key, offset_increase_rate_); break;
      case Param::maximum_replica_temperature: AppendIfSet(object, key, maximum_replica_temperature_); break;
      case Param::expert_mode: break;
      case Param::noise_model: AppendIfSet(object, key, noise_model_); break;
      case Param::number_runs: AppendIfSet(object, key, number_runs_); break;
      case Param::temperature_decay: AppendIfSet(object, key, temperature_decay_); break;
      case Param::temperature_interval: AppendIfSet(object, key, temperature_interval_); break;
      case Param::temperature_start: AppendIfSet(object, key, temperature_start_); break;
      case Param::temperature_mode: AppendIfSet(object, key, temperature_mode_); break;
    }
  }
  return object;
}

template class ParameterRecord<Variant::DAPT>;
template class ParameterRecord<Variant::DA2PT>;
template class ParameterRecord<Variant::DASolverExpert>;
template class ParameterRecord<Variant::DA2SolverExpert>;
template class ParameterRecord<Variant::DAMixedMode>;
template class ParameterRecord<Variant::DA2MixedMode>;
template class ParameterRecord<Variant::DA>;
template class ParameterRecord<Variant::DA2>;

}  // namespace liborv::client::fujitsu

// ---- the v3 record ------------------------------------------------------------------------

namespace liborv::client {

namespace json = utility::json;
using fujitsu::AppendIfSet;

DA3SolverClientParameters::DA3SolverClientParameters()
    : time_limit_sec{OptionalGetter(time_limit_sec_), PlainSetter(time_limit_sec_)},
      // JSON has no form for NaN or an infinity; refused here, not at the
      // request.
      target_energy{OptionalGetter(target_energy_),
                    [this](const double& v) {
                      if (!std::isfinite(v)) throw std::invalid_argument("target_energy must be a finite number");
                      target_energy_ = v;
                    }},
      num_run{OptionalGetter(num_run_), PlainSetter(num_run_)},
      num_group{OptionalGetter(num_group_), PlainSetter(num_group_)},
      num_output_solution{OptionalGetter(num_output_solution_), PlainSetter(num_output_solution_)},
      gs_level{OptionalGetter(gs_level_), PlainSetter(gs_level_)},
      gs_cutoff{OptionalGetter(gs_cutoff_), PlainSetter(gs_cutoff_)},
      penalty_auto_mode{OptionalGetter(penalty_auto_mode_), PlainSetter(penalty_auto_mode_)},
      penalty_coef{OptionalGetter(penalty_coef_), PlainSetter(penalty_coef_)},
      penalty_inc_rate{OptionalGetter(penalty_inc_rate_), PlainSetter(penalty_inc_rate_)},
      max_penalty_coef{OptionalGetter(max_penalty_coef_), PlainSetter(max_penalty_coef_)},
      guidance_config{OptionalGetter(guidance_config_), PlainSetter(guidance_config_)},
      fixed_config{OptionalGetter(fixed_config_), PlainSetter(fixed_config_)} {}

DA3SolverClientParameters::DA3SolverClientParameters(const DA3SolverClientParameters& other)
    : DA3SolverClientParameters() {
  CopyValues(other);
}
DA3SolverClientParameters::DA3SolverClientParameters(DA3SolverClientParameters&& other)
    : DA3SolverClientParameters() {
  CopyValues(other);
}
DA3SolverClientParameters& DA3SolverClientParameters::operator=(const DA3SolverClientParameters& other) {
  CopyValues(other);
  return *this;
}
DA3SolverClientParameters& DA3SolverClientParameters::operator=(DA3SolverClientParameters&& other) {
  CopyValues(other);
  return *this;
}

void DA3SolverClientParameters::CopyValues(const DA3SolverClientParameters& o) {
  if (this == &o) return;
  time_limit_sec_ = o.time_limit_sec_;
  target_energy_ = o.target_energy_;
  num_run_ = o.num_run_;
  num_group_ = o.num_group_;
  num_output_solution_ = o.num_output_solution_;
  gs_level_ = o.gs_level_;
  gs_cutoff_ = o.gs_cutoff_;
  penalty_auto_mode_ = o.penalty_auto_mode_;
  penalty_coef_ = o.penalty_coef_;
  penalty_inc_rate_ = o.penalty_inc_rate_;
  max_penalty_coef_ = o.max_penalty_coef_;
  guidance_config_ = o.guidance_config_;
  fixed_config_ = o.fixed_config_;
}

json::Object DA3SolverClientParameters::ToJsonObject() const {
  json::Object object;
  AppendIfSet(object, "time_limit_sec", time_limit_sec_);
  AppendIfSet(object, "target_energy", target_energy_);
  AppendIfSet(object, "num_run", num_run_);
  AppendIfSet(object, "num_group", num_group_);
  AppendIfSet(object, "num_output_solution", num_output_solution_);
  AppendIfSet(object, "gs_level", gs_level_);
  AppendIfSet(object, "gs_cutoff", gs_cutoff_);
  AppendIfSet(object, "penalty_auto_mode", penalty_auto_mode_);
  AppendIfSet(object, "penalty_coef", penalty_coef_);
  AppendIfSet(object, "penalty_inc_rate", penalty_inc_rate_);
  AppendIfSet(object, "max_penalty_coef", max_penalty_coef_);
  AppendIfSet(object, "guidance_config", guidance_config_);
  AppendIfSet(object, "fixed_config", fixed_config_);
  return object;
}

}  // namespace liborv::client

namespace liborv::client::fujitsu {

// ---- problem JSON ----------------------------------------------------------------------

template <class T>
json::Object FujitsuBinaryPolynomial::ToJsonObject(const Poly<Binary, T>& poly) {
  json::Object object;
  object.AppendWriter("terms", [&poly] {
    std::string out;
    json::Serialize(
        out, poly.terms,
        [](std::string& o, const auto& term) {
          const auto& key = term.first;
          if (key.size() > 2) ThrowPolyNotQuadratic();
          o += "{\"coefficient\":";
          json::AppendValue(o, term.second);
          if (!key.empty()) {
            o += ",\"polynomials\":[";
            for (std::size_t i = 0; i < key.size(); ++i) {
              if (i) o.push_back(',');
              json::AppendUnsigned(o, key[i]);
            }
            o.push_back(']');
          }
          o.push_back('}');
        },
        true);
    return out;
  });
  return object;
}

template <class T>
json::Object FujitsuQuboMatrix::ToJsonObject(const QuboMatrix<T>& matrix) {
  json::Object object;
  object.AppendWriter("qubo", [&matrix](std::string& out) {
    // Every row is full: the zeros left of the diagonal (half of every
    // matrix) are one fixed text each, copied rather than formatted.
    constexpr std::string_view zero = std::is_same_v<T, int> ? std::string_view("0,") : std::string_view("0.0,");
    const std::size_t n = matrix.size();
    json::SerializeMatrixRows(
        out, n, n, [&matrix](std::size_t i, std::size_t j) { return matrix.RowData(i)[j - i]; },
        json::RowFrame{"{\"qubo_row\":[", "]}", zero}, true);
  });
  return object;
}

template json::Object FujitsuBinaryPolynomial::ToJsonObject(const Poly<Binary, double>&);
template json::Object FujitsuBinaryPolynomial::ToJsonObject(const Poly<Binary, int>&);
template json::Object FujitsuQuboMatrix::ToJsonObject(const QuboMatrix<double>&);
template json::Object FujitsuQuboMatrix::ToJsonObject(const QuboMatrix<int>&);

}  // namespace liborv::client::fujitsu
