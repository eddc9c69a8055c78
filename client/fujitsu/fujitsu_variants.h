// The eight Digital Annealer clients as data: one row per client with
// everything that tells it apart from the others. The client template, the
// request writer, the Python registration and the solver's road read this
// table; none of them spells out a client by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace liborv::client::fujitsu {

enum class EndpointVersion : int { V1 = 0, V2 = 1 };

enum class SolutionMode : std::int32_t { COMPLETE = 0, QUICK = 1 };
enum class TemperatureMode : std::int32_t { EXPONENTIAL = 0, INVERSE = 1, INVERSE_ROOT = 2 };
enum class NoiseModel : std::int32_t { METROPOLIS = 0, GIBBS = 1 };
enum class JobResultStatus : std::int32_t { Done = 0, Deleted = 1 };

// The texts of the enumerations, both ways. A value or text outside the table
// raises std::out_of_range "bimap<>: invalid key"; texts match exactly.
template <class Enum>
const std::string& EnumText(Enum value);
template <class Enum>
Enum EnumFromText(const std::string& text);

// The service's address when none is given.
inline constexpr const char* kDefaultUrl = "https://api.digital-annealer.example/da";

// The largest number of variables the service takes.
constexpr int NumBits(EndpointVersion v) { return v == EndpointVersion::V1 ? 1024 : 8192; }
// The token header, spelled as each interface expects it.
constexpr const char* KeyHeader(EndpointVersion v) { return v == EndpointVersion::V1 ? "X-API-Key" : "X-Api-Key"; }

// In registration order.
enum class Variant : int { DAPT, DA2PT, DASolverExpert, DA2SolverExpert, DAMixedMode, DA2MixedMode, DA, DA2 };
inline constexpr std::size_t kNumVariants = 8;

// Every parameter any record has.
enum class Param : std::uint8_t {
  solution_mode,
  number_iterations,
  guidance_config,
  number_replicas,
  offset_increase_rate,
  maximum_replica_temperature,
  expert_mode,
  noise_model,
  number_runs,
  temperature_decay,
  temperature_interval,
  temperature_start,
  temperature_mode,
};

const char* ParamName(Param p);

struct ParamList {
  Param items[13]{};
  std::size_t size = 0;
  constexpr ParamList(std::initializer_list<Param> list) {
    for (Param p : list) items[size++] = p;
  }
  constexpr const Param* begin() const { return items; }
  constexpr const Param* end() const { return items + size; }
};

struct VariantTraits {
  Variant variant;
  EndpointVersion version;
  // The place of the client in the solver's union.
  int solver_index;
  // "DAPTSolver": the Python client class is "Fujitsu" + this + "Client".
  const char* name_piece;
  // The qualified name of the parameter record; the Python parameter class
  // is "Fujitsu" + its last component.
  const char* record_name;
  // How the docstrings name the client.
  const char* display_name;
  // The member of the request body that carries the parameters.
  const char* key;
  // -1: no "expert_mode"; 0 or 1: sent first with that value.
  int expert_mode;
  // The parameters the Python class shows, in registration order.
  ParamList python_order;
  // The parameters a request carries when set, in the service's order
  // ("expert_mode" not among them: see above).
  ParamList json_order;
};

namespace variant_lists {
using enum Param;
inline constexpr ParamList kPlainJson{number_iterations, number_runs, solution_mode, guidance_config};
inline constexpr ParamList kPlainPython{solution_mode, number_iterations, guidance_config, number_runs};
inline constexpr ParamList kMixedJsonV1{number_iterations,    number_runs,       solution_mode,
                                        guidance_config,      noise_model,       offset_increase_rate,
                                        temperature_decay,    temperature_interval, temperature_mode,
                                        temperature_start};
inline constexpr ParamList kMixedJsonV2{number_iterations,    number_runs,          solution_mode,
                                        guidance_config,      offset_increase_rate, temperature_decay,
                                        temperature_interval, temperature_mode,     temperature_start};
}  // namespace variant_lists

inline constexpr VariantTraits kVariants[kNumVariants] = {
    {Variant::DAPT, EndpointVersion::V1, 6, "DAPTSolver", "liborv::client::fujitsu::DAPTSolverClientParameters",
     "FujitsuDAPTSolver", "fujitsuDAPT", -1,
     {Param::solution_mode, Param::number_iterations, Param::guidance_config, Param::number_replicas,
      Param::offset_increase_rate},
     {Param::number_iterations, Param::number_replicas, Param::offset_increase_rate, Param::solution_mode,
      Param::guidance_config}},
    {Variant::DA2PT, EndpointVersion::V2, 10, "DA2PTSolver", "liborv::client::fujitsu::DA2PTSolverClientParameters",
     "FujitsuDA2PTSolver", "fujitsuDA2PT", -1,
     {Param::solution_mode, Param::number_iterations, Param::guidance_config, Param::number_replicas,
      Param::offset_increase_rate, Param::maximum_replica_temperature},
     {Param::number_iterations, Param::number_replicas, Param::offset_increase_rate,
      Param::maximum_replica_temperature, Param::solution_mode, Param::guidance_config}},
    {Variant::DASolverExpert, EndpointVersion::V1, 5, "DASolverExpert",
     "liborv::client::fujitsu::DASolverExpertClientParameters", "FujitsuDASolver expert mode", "fujitsuDA", 1,
     {Param::solution_mode, Param::number_iterations, Param::guidance_config, Param::expert_mode, Param::noise_model,
      Param::number_runs, Param::offset_increase_rate, Param::temperature_decay, Param::temperature_interval,
      Param::temperature_start, Param::temperature_mode},
     variant_lists::kMixedJsonV1},
    {Variant::DA2SolverExpert, EndpointVersion::V2, 9, "DA2SolverExpert",
     "liborv::client::fujitsu::DA2SolverExpertClientParameters", "FujitsuDA2Solver expert mode", "fujitsuDA2", 1,
     {Param::solution_mode, Param::number_iterations, Param::guidance_config, Param::expert_mode, Param::number_runs,
      Param::offset_increase_rate, Param::temperature_decay, Param::temperature_interval, Param::temperature_start,
      Param::temperature_mode},
     variant_lists::kMixedJsonV2},
    {Variant::DAMixedMode, EndpointVersion::V1, 4, "DAMixedModeSolver",
     "liborv::client::fujitsu::DAMixedModeSolverClientParameters", "FujitsuDAMixedModeSolver", "fujitsuDAMixedMode",
     -1,
     {Param::solution_mode, Param::number_iterations, Param::guidance_config, Param::noise_model, Param::number_runs,
      Param::offset_increase_rate, Param::temperature_decay, Param::temperature_interval, Param::temperature_start,
      Param::temperature_mode},
     variant_lists::kMixedJsonV1},
    {Variant::DA2MixedMode, EndpointVersion::V2, 8, "DA2MixedModeSolver",
     "liborv::client::fujitsu::DA2MixedModeSolverClientParameters", "FujitsuDA2MixedModeSolver",
     "fujitsuDA2MixedMode", -1,
     {Param::solution_mode, Param::number_iterations, Param::guidance_config, Param::number_runs,
      Param::offset_increase_rate, Param::temperature_decay, Param::temperature_interval, Param::temperature_start,
      Param::temperature_mode},
     variant_lists::kMixedJsonV2},
    {Variant::DA, EndpointVersion::V1, 3, "DASolver", "liborv::client::fujitsu::DASolverClientParameters",
     "FujitsuDASolver", "fujitsuDA", 0, variant_lists::kPlainPython, variant_lists::kPlainJson},
    {Variant::DA2, EndpointVersion::V2, 7, "DA2Solver", "liborv::client::fujitsu::DA2SolverClientParameters",
     "FujitsuDA2Solver", "fujitsuDA2", 0, variant_lists::kPlainPython, variant_lists::kPlainJson},
};

constexpr const VariantTraits& TraitsOf(Variant v) { return kVariants[static_cast<int>(v)]; }

constexpr bool Has(const ParamList& list, Param p) {
  for (Param q : list)
    if (q == p) return true;
  return false;
}

}  // namespace liborv::client::fujitsu
