// The settings of the D-Wave clients and their look-ups through the Ocean
// packages: the default solver, the list of solvers, the cached sampler.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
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

namespace {

// The credentials of one address: its user information, and its password
// (what follows the first ":" there) apart, as a library may quote it alone.
void AddAddressCredentials(const py::handle& address, std::vector<std::string>& out) {
  if (!py::isinstance<py::str>(address)) return;
  const std::string url = address.cast<std::string>();
  const auto [start, at] = UrlUserInfo(url);
  if (start == at) return;
  const std::string info = url.substr(start, at - start);
  const std::size_t colon = info.find(':');
  if (colon == std::string::npos) {
    // A user alone: a credential only where it is a key given as the user.
    if (info.size() >= HttpClient::kShortestHiddenCredential) out.push_back(info);
    return;
  }
  out.push_back(info);
  const std::string password = info.substr(colon + 1);
  if (password.size() >= HttpClient::kShortestHiddenCredential) out.push_back(password);
}

// The text of an exception as a traceback shows it, its notes after it;
// nullopt when it cannot be had (its __str__ raising: a traceback then shows
// no text either). A Ctrl-C met meanwhile is raised.
std::optional<std::string> TextOf(const py::handle& error) {
  try {
    std::string text = py::str(error).cast<std::string>();
    const py::object notes = py::getattr(error, "__notes__", py::none());
    if (py::isinstance<py::list>(notes)) {
      for (const py::handle note : py::list(notes)) text += "\n" + py::str(note).cast<std::string>();
    }
    return text;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    return std::nullopt;
  }
}

bool Quotes(const std::optional<std::string>& text, const std::vector<std::string>& credentials) {
  if (!text) return false;
  for (const std::string& c : credentials)
    if (text->find(c) != std::string::npos) return true;
  return false;
}

// `value` with the credentials masked where it is text.
py::object MaskedValue(const py::handle& value, const std::vector<std::string>& credentials) {
  if (!py::isinstance<py::str>(value)) return py::reinterpret_borrow<py::object>(value);
  return py::str(MaskedText(value.cast<std::string>(), credentials));
}

// Masks the arguments, the text attributes and the notes of `error` in place;
// an argument that is an error itself (whose text a wrapping error shows as
// its own), too.
void MaskInPlace(const py::handle& error, const std::vector<std::string>& credentials, int depth = 0) {
  constexpr int kDeepestArgument = 8;
  const py::tuple args(py::getattr(error, "args"));
  py::tuple masked(args.size());
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (depth < kDeepestArgument && PyExceptionInstance_Check(args[k].ptr()))
      MaskInPlace(args[k], credentials, depth + 1);
    masked[k] = MaskedValue(args[k], credentials);
  }
  py::setattr(error, "args", masked);
  if (!py::hasattr(error, "__dict__")) return;
  const py::dict attributes(py::getattr(error, "__dict__"));  // a copy: setting changes the dict
  for (const auto& [name, value] : attributes) {
    if (py::isinstance<py::str>(value)) {
      py::setattr(error, name, MaskedValue(value, credentials));
    } else if (py::isinstance<py::list>(value) && py::str(name).cast<std::string>() == "__notes__") {
      py::list notes;
      for (const py::handle note : py::reinterpret_borrow<py::list>(value))
        notes.append(MaskedValue(note, credentials));
      py::setattr(error, name, notes);
    }
  }
}

// The next error of the chain as a traceback shows it, or None.
py::object Chained(const py::handle& error) {
  py::object cause = py::getattr(error, "__cause__", py::none());
  if (!cause.is_none()) return cause;
  if (py::getattr(error, "__suppress_context__", py::bool_(false)).cast<bool>()) return py::none();
  return py::getattr(error, "__context__", py::none());
}

enum class Masking { kNothingQuoted, kMasked, kFailed };

// Masks every error of the chain from `error` that quotes a credential;
// kFailed where one still does after that, or where masking failed. A
// Ctrl-C met meanwhile is raised.
Masking MaskChain(const py::handle& error, const std::vector<std::string>& credentials) {
  constexpr int kLongestChain = 64;  // a cycle, or a chain no traceback shows whole
  try {
    std::vector<PyObject*> seen;
    bool masked = false;
    py::object x = py::reinterpret_borrow<py::object>(error);
    for (int depth = 0; !x.is_none(); ++depth, x = Chained(x)) {
      if (depth == kLongestChain || std::find(seen.begin(), seen.end(), x.ptr()) != seen.end()) {
        return Masking::kFailed;
      }
      seen.push_back(x.ptr());
      if (!Quotes(TextOf(x), credentials)) continue;
      MaskInPlace(x, credentials);
      if (Quotes(TextOf(x), credentials)) return Masking::kFailed;
      masked = true;
    }
    return masked ? Masking::kMasked : Masking::kNothingQuoted;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    return Masking::kFailed;
  }
}

}  // namespace

std::vector<std::string> CredentialsOf(const py::dict& kw) {
  std::vector<std::string> out;
  if (kw.contains("token") && py::isinstance<py::str>(kw["token"])) {
    std::string token = kw["token"].cast<std::string>();
    if (token.size() >= HttpClient::kShortestHiddenCredential) out.push_back(std::move(token));
  }
  for (const char* key : {"endpoint", "proxy"})
    if (kw.contains(key)) AddAddressCredentials(kw[key], out);
  return out;
}

std::vector<std::string> CredentialsOf(const OceanConnection& client) {
  // Copies: making the keywords runs Python code.
  const std::optional<std::string> token = client.token.get();
  std::vector<std::string> out = CredentialsOf(ResolvedKeywords(token, client.url.get(), client.proxy.get()));
  // The token as set, too, where the proxy's digest stands for it in the call.
  if (token && token->size() >= HttpClient::kShortestHiddenCredential) out.push_back(*token);
  return out;
}

void RethrowWithoutCredentials(py::error_already_set& e, const std::vector<std::string>& credentials) {
  if (credentials.empty()) throw;
  const py::object error = e.value();
  const std::optional<std::string> text = TextOf(error);
  const Masking masking = MaskChain(error, credentials);
  if (masking == Masking::kNothingQuoted) throw;
  if (masking == Masking::kMasked) {
    // Raised anew, so that no text of the error made before it was masked
    // is kept with it.
    e.restore();
    throw py::error_already_set();
  }
  const std::string masked = text ? MaskedText(*text, credentials) : std::string("error text not available");
  py::object replacement =
      py::reinterpret_steal<py::object>(PyObject_CallOneArg(PyExc_RuntimeError, py::str(masked).ptr()));
  if (!replacement) throw py::error_already_set();
  replacement.attr("__suppress_context__") = py::bool_(true);
  PyErr_Restore(Py_NewRef(PyExc_RuntimeError), replacement.release().ptr(), Py_XNewRef(e.trace().ptr()));
  throw py::error_already_set();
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
  return WithoutCredentials(CredentialsOf(kw), [&] {
    const PyHandle sampler = MakeHandle(system.attr(SamplerClassName(kind))(**kw), true);
    return SolverObjectName(sampler->attr("solver"));
  });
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
  return WithoutCredentials(CredentialsOf(kw), [&] {
    const PyHandle cloud = MakeHandle(module.attr("Client")(**kw), true);
    py::object solvers = qpu ? cloud->attr("get_solvers")(py::arg("online") = true)
                             : cloud->attr("get_solvers")(py::arg("online") = true,
                                                          py::arg("supported_problem_types__contains") = "bqm");
    std::vector<std::string> names;
    for (const py::handle s : py::list(solvers)) names.push_back(py::getattr(s, "name").cast<std::string>());
    return names;
  });
}

PyHandle OceanConnection::Sampler() {
  if (!samplers_module_) samplers_module_ = MakeHandle(py::module_::import("dwave.system.samplers"), false);
  if (!sampler_) {
    const std::uint64_t changes = settings_changes_;
    py::dict kw = ResolvedKeywords(token_, url_, proxy_);
    kw["solver"] = OptionalText(solver_);
    py::object made =
        WithoutCredentials(CredentialsOf(kw), [&] { return samplers_module_->attr(SamplerClassName(kind_))(**kw); });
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
