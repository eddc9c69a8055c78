// The settings of the D-Wave clients and their look-ups through the Ocean
// packages: the default solver, the list of solvers, the cached sampler.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/dwave/dwave_client.h"
#include "client/dwave/dwave_endpoint.h"
#include "client/dwave/python_ocean.h"
#include "client/http_client.h"

namespace py = pybind11;

namespace liborv::client::dwave {

namespace {

const char* SamplerClassName(SamplerKind kind) {
  return kind == SamplerKind::QPU ? "DWaveSampler" : "LeapHybridSampler";
}

}  // namespace

namespace {

// Calls close() of `object` when it has one; its errors are dropped:
// closing is a courtesy to the packages' worker threads, and a failure there
// changes nothing for the caller. Every error, the memory to report one
// included: this runs where the last holder lets go, which cannot raise.
void CloseQuietly(py::handle object) noexcept {
  try {
    if (py::hasattr(object, "close")) object.attr("close")();
  } catch (py::error_already_set&) {
  } catch (...) {
    PyErr_Clear();
  }
}

// A handle of its own to `object`, whose last owner runs `before` (under the
// interpreter lock) and then lets go of the reference. A handle outliving
// the interpreter is left alone.
template <class Before>
PyHandle HandleOf(py::object object, Before before) {
  auto* held = new py::object(std::move(object));
  return PyHandle(held, [before = std::move(before)](py::object* p) mutable {
    if (!Py_IsInitialized()) {
      p->release();
      delete p;
      return;
    }
    py::gil_scoped_acquire gil;
    before(*p);
    delete p;
  });
}

// The closing of a sampler that the copies of a connection share: its last
// holder calls the sampler's close(). It does not own the sampler; each
// holder holds a reference of its own and lets go of its share first.
std::shared_ptr<void> SamplerClosing(py::handle sampler) {
  return std::shared_ptr<void>(sampler.ptr(), [](void* p) {
    if (!Py_IsInitialized()) return;
    py::gil_scoped_acquire gil;
    CloseQuietly(static_cast<PyObject*>(p));
  });
}

// A copy's own reference to the sampler, holding a share of its closing.
PyHandle SamplerReference(py::object sampler, std::shared_ptr<void> closing) {
  return HandleOf(std::move(sampler), [closing = std::move(closing)](py::object&) mutable { closing.reset(); });
}

}  // namespace

PyHandle MakeHandle(py::object object, bool close) {
  return HandleOf(std::move(object), [close](py::object& o) {
    if (close) CloseQuietly(o);
  });
}

py::object OptionalText(const std::optional<std::string>& text) {
  if (!text) return py::none();
  return py::str(*text);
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

py::dict ResolvedKeywords(std::optional<std::string> token, std::optional<std::string> url,
                          std::optional<std::string> proxy) {
  // Taken by value: the check below makes Python objects, and a finaliser run
  // by a collection there could set the client's token anew, unchecked.
  // The packages send the token as a header, and the HTTP library under
  // them names the whole value in its error for one it refuses (a line end,
  // as a token read from a file ends; leading white space, of any kind its
  // text rules know): such a token is refused here, in words that do not
  // show it.
  if (token && !IsSafeHeaderText(*token)) throw std::invalid_argument("token contains a control character");
  if (token && !token->empty() && py::str(*token)[py::slice(0, 1, 1)].attr("isspace")().cast<bool>()) {
    throw std::invalid_argument("token begins with white space");
  }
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
      sampler_(o.sampler_ ? SamplerReference(*o.sampler_, o.sampler_closing_) : nullptr),
      sampler_closing_(o.sampler_closing_) {
  BindProperties();
}

void OceanConnection::DropSampler() {
  holders_freed_ = 0;
  sampler_closing_.reset();
  sampler_.reset();
}

void OceanConnection::DropSamplerForHolder(long holders) {
  if (++holders_freed_ >= holders) DropSampler();
}

void OceanConnection::KeepSamplerOf(const OceanConnection& copy, std::uint64_t changes) {
  if (sampler_ || !copy.sampler_ || settings_changes_ != changes) return;
  PyHandle reference = SamplerReference(*copy.sampler_, copy.sampler_closing_);
  holders_freed_ = 0;
  sampler_closing_ = copy.sampler_closing_;
  sampler_ = std::move(reference);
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
              ++settings_changes_;
              DropSampler();
            }};
  const auto text = [this](std::optional<std::string>& stored) -> TextProperty {
    return {OptionalGetter(stored), [this, &stored](const std::string& v) {
              stored = v;
              ++settings_changes_;
              DropSampler();
            }};
  };
  url = text(url_);
  token = text(token_);
  proxy = text(proxy_);
}

OceanConnection& OceanConnection::operator=(const OceanConnection& o) {
  PyHandle sampler = o.sampler_ ? SamplerReference(*o.sampler_, o.sampler_closing_) : nullptr;
  kind_ = o.kind_;
  solver_ = o.solver_;
  token_ = o.token_;
  proxy_ = o.proxy_;
  url_ = o.url_;
  samplers_module_ = o.samplers_module_;
  std::shared_ptr<void> closing = o.sampler_closing_;
  ++settings_changes_;
  DropSampler();
  sampler_closing_ = std::move(closing);
  sampler_ = std::move(sampler);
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
    const std::uint64_t changes = settings_changes_;
    py::dict kw = ResolvedKeywords(token_, url_, proxy_);
    kw["solver"] = OptionalText(solver_);
    py::object made = samplers_module_->attr(SamplerClassName(kind_))(**kw);
    std::shared_ptr<void> closing = SamplerClosing(made);
    // A reference of its own: `made` outlives `closing`, also when making the
    // handle fails.
    PyHandle reference = SamplerReference(made, closing);
    // Built from settings that a setter changed meanwhile (the sampler's code
    // runs Python, and so may other threads): it serves the call that asked
    // for it, which began before the change, and the next builds anew.
    if (settings_changes_ != changes) return reference;
    DropSampler();  // one that the sampler's own code made meanwhile
    sampler_closing_ = std::move(closing);
    sampler_ = std::move(reference);
  }
  return sampler_;
}

}  // namespace liborv::client::dwave
