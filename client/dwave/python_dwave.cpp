// The Python classes of the D-Wave clients in `corvane.client.ocean`: for
// each client its parameter class, the client, its result and the result's
// timing (ClientSolution is shared with every other client).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/class_names.h"
#include "client/dwave/dwave_client.h"
#include "client/dwave/dwave_sample.h"
#include "client/dwave/python_dwave_docstrings.h"
#include "client/letter_case.h"
#include "client/python_client_property.h"
#include "client/python_client_result.h"
#include "client/python_client_solution.h"
#include "python/areas.h"
#include "python/lifetime.h"
#include "python/text_arg.h"

namespace corvane {

namespace {

using liborv::Binary;
using liborv::GetDocstring;
using liborv::Ising;
using liborv::IsingMatrix;
using liborv::Poly;
using liborv::QuboMatrix;
using liborv::client::ClientResult;
using liborv::client::DefMemberView;
using liborv::client::DefParameterProperty;
using liborv::client::DefSettingProperty;
using liborv::client::DWaveDocstrings;
using liborv::client::DWaveSamplerClient;
using liborv::client::LeapHybridSamplerClient;
using liborv::client::Timing;
using liborv::client::dwave::AnswerMode;
using liborv::client::dwave::OceanConnection;
using liborv::client::dwave::Postprocess;
using QuantumParams = liborv::client::dwave::QuantumSolverParametersOcean;
using LeapParams = liborv::client::dwave::LeapHybridSolverParameters;

// The texts of an enumeration setting, by value; a text outside the table is
// refused as the two-way tables of the C++ side refuse it.
template <class E, std::size_t N>
struct EnumTexts {
  std::array<const char*, N> texts;

  const char* Text(E value) const {
    const auto i = static_cast<std::uint32_t>(value);
    if (i >= N) throw std::out_of_range("bimap<>: invalid key");
    return texts[i];
  }
  E Value(const std::string& any_case) const {
    const std::string text = liborv::client::LowerCased(any_case);
    for (std::size_t i = 0; i < N; ++i) {
      if (text == texts[i]) return static_cast<E>(i);
    }
    throw std::out_of_range("bimap<>: invalid key");
  }
};

const EnumTexts<AnswerMode, 2> kAnswerModes{{"histogram", "raw"}};
const EnumTexts<Postprocess, 3> kPostprocesses{{"", "sampling", "optimization"}};

template <class E, std::size_t N>
void DefEnumProperty(py::class_<QuantumParams>& cls, const char* name,
                     liborv::client::OptionalProperty<E> QuantumParams::*member, const EnumTexts<E, N>& texts,
                     liborv::DocstringTable& docs) {
  cls.def_property(
      name,
      [member, &texts](const QuantumParams& p) -> py::object {
        const auto& v = (p.*member).get();
        if (!v) return py::none();
        return py::str(texts.Text(*v));
      },
      [member, &texts](QuantumParams& p, const std::string& text) { (p.*member).set(texts.Value(text)); },
      GetDocstring(docs, name));
}

void DefQuantumParameters(py::class_<QuantumParams>& cls, liborv::DocstringTable& docs) {
  DefParameterProperty(cls, "annealing_time", &QuantumParams::annealing_time, docs);
  DefEnumProperty(cls, "answer_mode", &QuantumParams::answer_mode, kAnswerModes, docs);
  DefParameterProperty(cls, "auto_scale", &QuantumParams::auto_scale, docs);
  DefParameterProperty(cls, "beta", &QuantumParams::beta, docs);
  DefParameterProperty(cls, "chains", &QuantumParams::chains, docs);
  DefParameterProperty(cls, "max_answers", &QuantumParams::max_answers, docs);
  DefParameterProperty(cls, "num_reads", &QuantumParams::num_reads, docs);
  DefParameterProperty(cls, "num_spin_reversal_transforms", &QuantumParams::num_spin_reversal_transforms, docs);
  DefEnumProperty(cls, "postprocess", &QuantumParams::postprocess, kPostprocesses, docs);
  DefParameterProperty(cls, "programming_thermalization", &QuantumParams::programming_thermalization, docs);
  DefParameterProperty(cls, "readout_thermalization", &QuantumParams::readout_thermalization, docs);
  DefParameterProperty(cls, "anneal_offsets", &QuantumParams::anneal_offsets, docs);
  DefParameterProperty(cls, "anneal_schedule", &QuantumParams::anneal_schedule, docs);
  DefParameterProperty(cls, "initial_state", &QuantumParams::initial_state, docs);
  DefParameterProperty(cls, "reinitialize_state", &QuantumParams::reinitialize_state, docs);
  DefParameterProperty(cls, "flux_biases", &QuantumParams::flux_biases, docs);
  DefParameterProperty(cls, "flux_drift_compensation", &QuantumParams::flux_drift_compensation, docs);
  DefParameterProperty(cls, "reduce_intersample_correlation", &QuantumParams::reduce_intersample_correlation, docs);
  DefParameterProperty(cls, "h_gain_schedule", &QuantumParams::h_gain_schedule, docs);
}

void DefLeapParameters(py::class_<LeapParams>& cls, liborv::DocstringTable& docs) {
  DefParameterProperty(cls, "time_limit", &LeapParams::time_limit, docs);
}

// The headline times, in milliseconds.
double Milliseconds(const Timing<DWaveSamplerClient>& t) { return t.qpu_access_time / 1000.0; }
double Milliseconds(const Timing<LeapHybridSamplerClient>& t) { return static_cast<double>(t.run_time) / 1000.0; }

// The whole milliseconds of annealing_time_ms. The hybrid run time is an
// integer count of microseconds: divided as an integer, since a double
// rounds a count beyond 2^53.
double WholeMilliseconds(const Timing<DWaveSamplerClient>& t) { return Milliseconds(t); }
std::int64_t WholeMilliseconds(const Timing<LeapHybridSamplerClient>& t) { return t.run_time / 1000; }

void DefTimingProperties(py::class_<Timing<DWaveSamplerClient>>& cls, liborv::DocstringTable& docs) {
  using T = Timing<DWaveSamplerClient>;
  const auto field = [&](const char* name, double liborv::client::dwave::DWaveTiming::*member) {
    cls.def_property_readonly(name, [member](const T& t) { return t.*member; }, GetDocstring(docs, name));
  };
  using D = liborv::client::dwave::DWaveTiming;
  field("qpu_access_time", &D::qpu_access_time);
  field("qpu_programming_time", &D::qpu_programming_time);
  field("qpu_sampling_time", &D::qpu_sampling_time);
  field("qpu_anneal_time_per_sample", &D::qpu_anneal_time_per_sample);
  field("qpu_readout_time_per_sample", &D::qpu_readout_time_per_sample);
  field("qpu_delay_time_per_sample", &D::qpu_delay_time_per_sample);
  field("total_post_processing_time", &D::total_post_processing_time);
  field("post_processing_overhead_time", &D::post_processing_overhead_time);
  field("qpu_access_overhead_time", &D::qpu_access_overhead_time);
}

void DefTimingProperties(py::class_<Timing<LeapHybridSamplerClient>>& cls, liborv::DocstringTable& docs) {
  using T = Timing<LeapHybridSamplerClient>;
  using H = liborv::client::dwave::HybridTiming;
  const auto field = [&](const char* name, std::int64_t H::*member) {
    cls.def_property_readonly(name, [member](const T& t) { return t.*member; }, GetDocstring(docs, name));
  };
  field("qpu_access_time", &H::qpu_access_time);
  field("run_time", &H::run_time);
  field("charge_time", &H::charge_time);
}

// version, num_bits and the eight solve overloads, in the order Python tries
// them; each samples on the client object itself (its cached sampler).
template <class Client>
void DefClientSolve(py::class_<Client>& cls, liborv::DocstringTable& docs) {
  using liborv::client::dwave::Sample;
  cls.def_property_readonly(
         "version", [](py::object) { return std::string(Client::version); }, GetDocstring(docs, "version"))
      .def_property_readonly(
          "num_bits", [](py::object) { return Client::num_bits; }, GetDocstring(docs, "num_bits"))
      .def("solve", [](Client& c, const Poly<Binary, double>& p) { return Sample(c, p); })
      .def("solve", [](Client& c, const Poly<Binary, int>& p) { return Sample(c, p); })
      .def("solve", [](Client& c, const Poly<Ising, double>& p) { return Sample(c, p); })
      .def("solve", [](Client& c, const Poly<Ising, int>& p) { return Sample(c, p); })
      .def(
          "solve", [](Client& c, const QuboMatrix<double>& m, double k) { return Sample(c, m, k); },
          py::arg("matrix"), py::arg("constant") = 0.0)
      .def(
          "solve", [](Client& c, const QuboMatrix<int>& m, int k) { return Sample(c, m, k); }, py::arg("matrix"),
          py::arg("constant") = 0)
      .def(
          "solve", [](Client& c, const IsingMatrix<double>& m, double k) { return Sample(c, m, k); },
          py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def(
      "solve", [](Client& c, const IsingMatrix<int>& m, int k) { return Sample(c, m, k); }, py::arg("matrix"),
      py::arg("constant") = 0, GetDocstring(docs, "solve"));
}

template <class Client>
void DefClientSettings(py::class_<Client>& cls, liborv::DocstringTable& docs) {
  cls.def(py::init([](const corvane::TextArg& token, const corvane::TextArg& solver, const corvane::TextArg& url,
                      const corvane::TextArg& proxy) {
            Client c;
            if (!token.value.empty()) c.token.set(token.value);
            if (!solver.value.empty()) c.solver.set(solver.value);
            if (!url.value.empty()) c.url.set(url.value);
            if (!proxy.value.empty()) c.proxy.set(proxy.value);
            return c;
          }),
          py::arg("token") = "", py::arg("solver") = "", py::arg("url") = "", py::arg("proxy") = "");
  corvane::HideArgumentValues(cls.attr("__init__"));  // a token among them
  DefSettingProperty(cls, "url", &OceanConnection::url, docs);
  DefSettingProperty(cls, "token", &OceanConnection::token, docs);
  DefSettingProperty(cls, "proxy", &OceanConnection::proxy, docs);
  DefSettingProperty(cls, "solver", &OceanConnection::solver, docs);
  cls.def_property_readonly(
      "solver_names", [](const Client& c) { return c.SolverNames(); }, GetDocstring(docs, "solver_names"));
  DefMemberView(cls, "parameters", &Client::parameters, docs);
}

// What a client object that owns its client reports to the cyclic
// collector: its sampler (see OceanConnection).
template <class Client>
std::array<py::object*, 1> KeptSampler(Client& client) {
  return {client.KeptSampler()};
}

// Lets it go while a cycle through it is still whole (see Collectable).
template <class Client>
void ReleasedSampler(Client& client) {
  client.DropSampler();
}

template <class Client, class Params>
void InitOceanClient(py::module_& ocean, const char* name, const char* params_record, DWaveDocstrings docs,
                     void (*def_parameters)(py::class_<Params>&, liborv::DocstringTable&)) {
  using Result = ClientResult<Client>;
  using ClientTiming = Timing<Client>;
  const std::string base = name;
  // Every class exists before any member is defined, so that signatures name
  // the Python classes.
  py::class_<Params> params(ocean, (base + liborv::utility::UnqualifiedName(params_record)).c_str(),
                            GetDocstring(docs.parameters, "__class__"), corvane::Collectable<Params>());
  py::class_<Client> cls(ocean, name, GetDocstring(docs.client, "__class__"),
                         corvane::Collectable<Client, &KeptSampler<Client>, false, &ReleasedSampler<Client>>());
  py::class_<Result> result(ocean, (base + "Result").c_str(), GetDocstring(docs.result, "__class__"),
                            corvane::Collectable<Result>());
  liborv::client::RegisterClientSolutionOnce(ocean, docs.solution, GetDocstring(docs.solution, "__class__"));
  py::class_<ClientTiming> timing(ocean, (base + "ResultTiming").c_str(), GetDocstring(docs.timing, "__class__"),
                                  corvane::Collectable<ClientTiming>());

  def_parameters(params, docs.parameters);
  DefClientSolve(cls, docs.client);
  DefClientSettings(cls, docs.client);
  liborv::client::DefineClientResultMembers(result, docs.result,
                                            [](const ClientTiming& t) { return WholeMilliseconds(t); });
  timing.def("__call__", [](const ClientTiming& t) { return Milliseconds(t); });
  DefTimingProperties(timing, docs.timing);
}

}  // namespace

void InitDWaveSamplerClient(py::module_& ocean, const char* name) {
  InitOceanClient<DWaveSamplerClient, QuantumParams>(ocean, name,
                                                     "liborv::client::dwave::QuantumSolverParametersOcean",
                                                     liborv::client::MakeDWaveSamplerClientDocstrings(),
                                                     DefQuantumParameters);
}

void InitLeapHybridSamplerClient(py::module_& ocean, const char* name) {
  InitOceanClient<LeapHybridSamplerClient, LeapParams>(ocean, name,
                                                       "liborv::client::dwave::LeapHybridSolverParameters",
                                                       liborv::client::MakeLeapHybridSamplerClientDocstrings(),
                                                       DefLeapParameters);
}

}  // namespace corvane
