// What the D-Wave clients share of their calls into the Ocean packages: the
// Python handles they keep, the keyword values made from their settings, and
// the public SAPI endpoint. Included only by the D-Wave binding units.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/dwave/dwave_client.h"
#include "client/http_client.h"

namespace liborv::client::dwave {

// A shared handle of `object`. With `close` set, the last owner calls the
// object's close() (when it has one; its errors are dropped) before the
// reference goes.
PyHandle MakeHandle(pybind11::object object, bool close);

// None for an unset text, else a str decoded from UTF-8.
pybind11::object OptionalText(const std::optional<std::string>& text);

// The first of `names` that imports; the last one's ImportError when none does.
pybind11::module_ ImportFirst(std::initializer_list<const char*> names);

// The keywords token, endpoint and proxy of a client's settings, the token
// and endpoint resolved for the proxy (ResolveEndpoint).
pybind11::dict ResolvedKeywords(std::optional<std::string> token, std::optional<std::string> url,
                                std::optional<std::string> proxy);

// The credentials that a call into the packages with the keywords `kw` (of
// ResolvedKeywords, from the token `token_as_set`) hands them: the token as
// sent and as set, and the user and password of the endpoint and of the
// proxy address.
std::vector<std::string> CredentialsOf(const pybind11::dict& kw, const std::optional<std::string>& token_as_set);

// Rethrows `e`, the Python error in flight (called inside its handler),
// with each of `credentials` that its traceback quotes written "***", as the
// HTTP clients show their errors: the packages write a URL they cannot read
// into their error whole, password and all, and a service's answer that
// quotes the token reaches the error as it came. An error whose traceback
// quotes none goes as it came. One whose traceback does keeps its class and
// its chain, each error reached from it (its cause, context, arguments,
// notes and group; not the error the caller was handling) masked in place in
// the texts of its arguments, attributes and notes; where the traceback
// still quotes a credential after that (a class that writes its text from
// elsewhere), the error is raised as a RuntimeError of its masked text,
// without the chain.
[[noreturn]] void RethrowWithoutCredentials(pybind11::error_already_set& e,
                                            const std::vector<std::string>& credentials);

// f(), its Python errors rethrown as above, and the errors the module makes
// of what the packages answered (a sample's label, value or count, quoted)
// with each of `credentials` in their message written "***".
template <class F>
decltype(auto) WithoutCredentials(const std::vector<std::string>& credentials, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (pybind11::error_already_set& e) {
    RethrowWithoutCredentials(e, credentials);
  } catch (...) {
    RethrowMasked([&credentials](const std::string& text) { return MaskedText(text, credentials); });
  }
}

// The name of a solver object: its `name`, else its `id` (newer cloud clients
// give "name;graph_id=..." as the id).
std::string SolverObjectName(const pybind11::handle& solver);

}  // namespace liborv::client::dwave
