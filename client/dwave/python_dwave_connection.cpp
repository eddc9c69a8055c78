// The settings of the D-Wave clients and their look-ups through the Ocean
// packages: the default solver, the list of solvers, the cached sampler.
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "client/dwave/dwave_client.h"
#include "client/dwave/dwave_endpoint.h"
#include "client/dwave/python_ocean.h"

namespace py = pybind11;

namespace liborv::client::dwave {

namespace {

const char* SamplerClassName(SamplerKind kind) {
  return kind == SamplerKind::QPU ? "DWaveSampler" : "LeapHybridSampler";
}

}  // namespace

PyHandle MakeHandle(py::object object, bool close) {
  auto* held = new py::object(std::move(object));
  return PyHandle(held, [close](py::object* p) {
    // A handle outliving the interpreter is left alone.
    if (!Py_IsInitialized()) {
      p->release();
      delete p;
      return;
    }
    py::gil_scoped_acquire gil;
    if (close) {
      try {
        if (py::hasattr(*p, "close")) p->attr("close")();
      } catch (py::error_already_set&) {
        // Closing is a courtesy to the packages' worker threads; a failure
        // there changes nothing for the caller.
      }
    }
    delete p;
  });
}

py::object OptionalText(const std::optional<std::string>& text) {
  if (!text) return py::none();
  return py::str(*text);
}

std::string PublicSapiEndpoint() {
  if (const char* env = std::getenv("CORVANE_DWAVE_SAPI_ENDPOINT"); env != nullptr && *env != '\0') return env;
  try {
    return py::module_::import("dwave.cloud.config.constants").attr("DEFAULT_SOLVER_API_ENDPOINT").cast<std::string>();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    return "https://sapi.dwave.example/sapi/";
  }
}

py::module_ ImportFirst(std::initializer_list<const char*> names) {
  const char* const* last = names.end() - 1;
  for (const char* const* name = names.begin(); name != last; ++name) {
    try {
      return py::module_::import(*name);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ImportError)) throw;
    }
  }
  return py::module_::import(*last);
}

py::dict ResolvedKeywords(const std::optional<std::string>& token, const std::optional<std::string>& url,
                          const std::optional<std::string>& proxy) {
  const auto [t, endpoint] = ResolveEndpoint(token, url, PublicSapiEndpoint());
  py::dict kw;
  kw["token"] = OptionalText(t);
  kw["endpoint"] = OptionalText(endpoint);
  kw["proxy"] = OptionalText(proxy);
  return kw;
}

std::string SolverObjectName(const py::handle& solver) {
  py::object name = py::getattr(solver, "name", py::none());
  if (name.is_none()) name = solver.attr("id");
  return name.cast<std::string>();
}

namespace {

// The id of the solver the packages choose when none is named.
std::string DefaultSolverId(SamplerKind kind, const std::optional<std::string>& token,
                            const std::optional<std::string>& url, const std::optional<std::string>& proxy) {
  py::module_ system = py::module_::import("dwave.system");
  py::dict kw = ResolvedKeywords(token, url, proxy);
  const PyHandle sampler = MakeHandle(system.attr(SamplerClassName(kind))(**kw), true);
  return SolverObjectName(sampler->attr("solver"));
}

}  // namespace

OceanConnection::OceanConnection(SamplerKind kind)
    : kind_(kind), solver_(std::string()), token_(std::string()), url_(PublicSapiEndpoint()) {
  BindProperties();
}

OceanConnection::OceanConnection(const OceanConnection& o)
    : kind_(o.kind_),
      solver_(o.solver_),
      token_(o.token_),
      proxy_(o.proxy_),
      url_(o.url_),
      samplers_module_(o.samplers_module_),
      sampler_(o.sampler_) {
  BindProperties();
}

void OceanConnection::BindProperties() {
  solver = {[this]() -> std::optional<std::string> {
              if (!solver_) return std::nullopt;
              if (!solver_->empty()) return solver_;
              if (token_ && !token_->empty()) return DefaultSolverId(kind_, token_, url_, proxy_);
              return std::nullopt;
            },
            [this](const std::string& v) {
              solver_ = v;
              sampler_.reset();
            }};
  const auto text = [this](std::optional<std::string>& stored) -> TextProperty {
    return {OptionalGetter(stored), [this, &stored](const std::string& v) {
              stored = v;
              sampler_.reset();
            }};
  };
  url = text(url_);
  token = text(token_);
  proxy = text(proxy_);
}

OceanConnection& OceanConnection::operator=(const OceanConnection& o) {
  kind_ = o.kind_;
  solver_ = o.solver_;
  token_ = o.token_;
  proxy_ = o.proxy_;
  url_ = o.url_;
  samplers_module_ = o.samplers_module_;
  sampler_ = o.sampler_;
  return *this;
}

OceanConnection::~OceanConnection() = default;

std::vector<std::string> OceanConnection::SolverNames() const {
  const bool qpu = kind_ == SamplerKind::QPU;
  // Current cloud clients keep the per-kind clients under dwave.cloud.client.
  py::module_ module = qpu ? ImportFirst({"dwave.cloud.qpu", "dwave.cloud.client.qpu"})
                           : ImportFirst({"dwave.cloud.hybrid", "dwave.cloud.client.hybrid"});
  py::dict kw = ResolvedKeywords(token_, url_, proxy_);
  const PyHandle cloud = MakeHandle(module.attr("Client")(**kw), true);
  py::object solvers = qpu ? cloud->attr("get_solvers")(py::arg("online") = true)
                           : cloud->attr("get_solvers")(py::arg("online") = true,
                                                        py::arg("supported_problem_types__contains") = "bqm");
  std::vector<std::string> names;
  for (const py::handle s : py::list(solvers)) names.push_back(py::getattr(s, "name").cast<std::string>());
  return names;
}

PyHandle OceanConnection::Sampler() {
  if (!samplers_module_) samplers_module_ = MakeHandle(py::module_::import("dwave.system.samplers"), false);
  if (!sampler_) {
    py::dict kw = ResolvedKeywords(token_, url_, proxy_);
    kw["solver"] = OptionalText(solver_);
    sampler_ = MakeHandle(samplers_module_->attr(SamplerClassName(kind_))(**kw), true);
  }
  return sampler_;
}

}  // namespace liborv::client::dwave
