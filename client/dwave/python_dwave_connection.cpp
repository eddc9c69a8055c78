// The settings of the D-Wave clients and their look-ups through the Ocean
// packages: the default solver, the list of solvers, the cached sampler.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/dwave/dwave_client.h"
#include "client/dwave/dwave_endpoint.h"
#include "client/dwave/python_ocean.h"
#include "client/http_client.h"
#include "python/forced_unwind.h"
#include "python/utf8_text.h"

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
// But not a Ctrl-C: close() waits for the packages' jobs and threads, so
// one may land there, and its handler has already run. It is made to arrive
// anew, to be raised where the interpreter next looks for signals (before
// the next step of the caller's Python code, or of a sampler's run that
// would start a job the user meant to stop).
// A daemon thread that the ending interpreter stops in close() (one that
// waits for the packages' threads) cannot be unwound through the holder's
// destructor, and waits for the process to end instead (CallIntoPython).
void CloseQuietly(py::handle object) noexcept {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);  // an error on its way stays
  bool interrupted = false;
  try {
    if (PyObject_HasAttrString(object.ptr(), "close")) {
      PyObject* r = CallIntoPython([&] { return PyObject_CallMethod(object.ptr(), "close", nullptr); });
      if (r == nullptr) interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
      Py_XDECREF(r);
    }
  } catch (...) {
  }
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  if (interrupted) PyErr_SetInterrupt();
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

// Texts are read as UTF-8 with their lone surrogates kept: the environment's
// values hold the bytes they cannot decode so.
using corvane::Utf8Of;

// The credentials of one address: its user information, and its password
// (what follows the first ":" there) apart, as a library may quote it alone.
void AddAddressCredentials(const py::handle& address, std::vector<std::string>& out) {
  if (!py::isinstance<py::str>(address)) return;
  const std::string url = Utf8Of(address);
  const auto [start, at] = UrlUserInfo(url);
  if (start == at) return;
  const std::string info = url.substr(start, at - start);
  const std::size_t colon = info.find(':');
  const std::string user = info.substr(0, colon);
  const std::string password = colon == std::string::npos ? std::string() : info.substr(colon + 1);
  if (password.empty()) {
    // A user alone, or with an empty password: a credential only where it is
    // a key given as the user.
    if (user.size() >= HttpClient::kShortestHiddenCredential) {
      out.push_back(user);
      if (info != user) out.push_back(info);
    }
    return;
  }
  out.push_back(info);
  if (password.size() >= HttpClient::kShortestHiddenCredential) out.push_back(password);
}

// The two forms in which repr() writes `text` inside a longer text: its
// backslashes and the characters it cannot print escaped, and its single
// quotes escaped or not, by the quotes that repr() chose for the whole.
std::array<py::object, 2> WrittenForms(const py::handle& text) {
  py::list written;
  for (const py::handle part : text.attr("split")("'")) written.append(py::repr(part)[py::slice(1, -1, 1)]);
  return {py::str("'").attr("join")(written), py::str("\\'").attr("join")(written)};
}

// The credentials as texts, each once, in every form a text of the packages
// may quote it: as it is, as repr() writes it (a URL or an argument in the
// text of an error), and as repr() writes that again (such a text in the
// arguments of a KeyError, or in a list).
py::list CredentialTexts(const std::vector<std::string>& credentials) {
  py::list out;
  const auto add = [&out](const py::object& text) {
    for (const py::handle known : out)
      if (PyUnicode_Compare(known.ptr(), text.ptr()) == 0) return;
    out.append(text);
  };
  const auto add_written = [&add](const py::object& text) {
    add(text);
    for (const py::object& once : WrittenForms(text)) {
      add(once);
      for (const py::object& twice : WrittenForms(once)) add(twice);
    }
  };
  const auto decoded = [](const char* data, std::size_t size, const char* errors) {
    return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), errors));
  };
  for (const std::string& c : credentials) {
    const py::object text = decoded(c.data(), c.size(), "surrogatepass");
    if (!text) throw py::error_already_set();
    add_written(text);
    // A value of the environment with bytes it cannot decode (held as lone
    // surrogates): a library that puts it in a header shows those bytes
    // replaced, as the UTF-8 form of the text held decodes with U+FFFD for
    // what is not UTF-8, or as the value's own bytes do.
    if (decoded(c.data(), c.size(), "strict")) continue;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw py::error_already_set();
    PyErr_Clear();
    const py::object replaced = decoded(c.data(), c.size(), "replace");
    if (!replaced) throw py::error_already_set();
    add_written(replaced);
    std::string raw;
    try {
      raw = Utf8Of(text, "surrogateescape");
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_UnicodeEncodeError)) throw;
      continue;  // surrogates that stand for no byte: no such form
    }
    const py::object per_byte = decoded(raw.data(), raw.size(), "replace");
    if (!per_byte) throw py::error_already_set();
    add_written(per_byte);
  }
  return out;
}

// Whether the text quotes a credential. Texts are compared as the
// interpreter holds them, with no conversion (a text of the packages may
// hold any code point, lone surrogates too), by its own functions, which run
// no Python code.
bool Quotes(const py::handle& text, const py::list& credentials) {
  for (const py::handle c : credentials) {
    const int found = PyUnicode_Contains(text.ptr(), c.ptr());
    if (found < 0) throw py::error_already_set();
    if (found == 1) return true;
  }
  return false;
}

// The text with every occurrence of every credential masked, those that
// overlap as one.
py::object Masked(const py::handle& text, const py::list& credentials) {
  const Py_ssize_t size = PyUnicode_GetLength(text.ptr());
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const py::handle c : credentials) {
    const Py_ssize_t length = PyUnicode_GetLength(c.ptr());
    Py_ssize_t at = PyUnicode_Find(text.ptr(), c.ptr(), 0, size, 1);
    for (; at >= 0; at = PyUnicode_Find(text.ptr(), c.ptr(), at + 1, size, 1)) spans.emplace_back(at, at + length);
    if (at == -2) throw py::error_already_set();
  }
  py::list pieces;
  const auto piece = [&](std::size_t begin, std::size_t end) {
    py::object part = py::reinterpret_steal<py::object>(
        PyUnicode_Substring(text.ptr(), static_cast<Py_ssize_t>(begin), static_cast<Py_ssize_t>(end)));
    if (!part) throw py::error_already_set();
    pieces.append(part);
  };
  std::size_t done = 0;
  for (const auto& [begin, end] : MergedSpans(std::move(spans))) {
    piece(done, begin);
    pieces.append(py::str("***"));
    done = end;
  }
  piece(done, static_cast<std::size_t>(size));
  return py::str("").attr("join")(pieces);
}

// str() of `x` (what a traceback shows), or its repr() (what a log may
// show); none where that fails (a traceback then shows a placeholder). A
// Ctrl-C met meanwhile is raised.
template <PyObject* (*Write)(PyObject*)>
py::object TextOf(const py::handle& x) {
  PyObject* text = Write(x.ptr());
  if (text != nullptr) return py::reinterpret_steal<py::object>(text);
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw py::error_already_set();
  PyErr_Clear();
  return py::none();
}

// The arguments of `error`, as it holds them (no Python code runs).
py::tuple ArgumentsOf(const py::handle& error) {
  auto* base = reinterpret_cast<PyBaseExceptionObject*>(error.ptr());
  if (base->args == nullptr || !PyTuple_Check(base->args)) return py::tuple();
  return py::reinterpret_borrow<py::tuple>(base->args);
}

// The items of `x` where it is a list or a tuple that its class's repr()
// shows as such (a subclass that writes its own is looked at through it),
// read as it holds them: no Python code runs, and a subclass's __iter__
// cannot hide them. None for anything else.
std::optional<py::tuple> ItemsOf(const py::handle& x) {
  PyObject* o = x.ptr();
  if (PyTuple_Check(o) && Py_TYPE(o)->tp_repr == PyTuple_Type.tp_repr) return py::reinterpret_borrow<py::tuple>(o);
  if (!PyList_Check(o) || Py_TYPE(o)->tp_repr != PyList_Type.tp_repr) return std::nullopt;
  PyObject* items = PyList_AsTuple(o);
  if (items == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(items);
}

// The attribute `name` of `x`, or none where it has none.
py::object AttributeOf(const py::handle& x, const char* name) {
  PyObject* value = PyObject_GetAttrString(x.ptr(), name);
  if (value == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(value);
}

// The notes of `error` where they are a list or a tuple, or none. Read by
// name: where the notes are kept differs between versions.
py::object NotesOf(const py::handle& error) {
  py::object notes = AttributeOf(error, "__notes__");
  if (!PyList_Check(notes.ptr()) && !PyTuple_Check(notes.ptr())) return py::none();
  return notes;
}

// What a traceback shows of `error` alone (not its chain): its text, the
// line a syntax error quotes, its notes; and its repr(). Notes that are not
// a list or a tuple are looked at through their repr(), which is what a
// traceback shows of most, and shows whole a text that it would show one
// character to a line. (The traceback module's own writing of an error
// walks its whole chain, which would make this quadratic.)
py::object ShownOf(const py::handle& error) {
  py::list parts;
  const auto add = [&parts](const py::object& text) {
    if (!text.is_none()) parts.append(text);
  };
  const auto* base = reinterpret_cast<PyTypeObject*>(PyExc_BaseException);
  const bool own_str = Py_TYPE(error.ptr())->tp_str != base->tp_str;
  const bool own_repr = Py_TYPE(error.ptr())->tp_repr != base->tp_repr;
  if (own_str || own_repr) add(TextOf<PyObject_Str>(error));
  if (own_repr) {
    add(TextOf<PyObject_Repr>(error));
  } else {
    // The repr() of its arguments, which is what its own shows (and its own
    // text, for more than one), but for the errors among them and among the
    // items of a list or tuple of them (a group's members), which are
    // reached and looked at on their own: their texts nested in each
    // other's would make a long chain quadratic.
    const py::tuple args = ArgumentsOf(error);
    for (const py::handle arg : args) {
      if (PyExceptionInstance_Check(arg.ptr())) continue;
      if (const std::optional<py::tuple> items = ItemsOf(arg)) {
        for (const py::handle item : *items)
          if (!PyExceptionInstance_Check(item.ptr())) add(TextOf<PyObject_Repr>(item));
      } else {
        add(TextOf<PyObject_Repr>(arg));
      }
    }
    // The text of one argument, where its class keeps the default text.
    if (!own_str && args.size() == 1 && !PyExceptionInstance_Check(args[0].ptr()) && !ItemsOf(args[0]))
      add(TextOf<PyObject_Str>(args[0]));
  }
  if (PyObject_TypeCheck(error.ptr(), reinterpret_cast<PyTypeObject*>(PyExc_SyntaxError)))
    add(TextOf<PyObject_Str>(AttributeOf(error, "text")));
  if (const py::object notes = AttributeOf(error, "__notes__"); !notes.is_none()) {
    add(TextOf<PyObject_Repr>(notes));
    if (PyList_Check(notes.ptr()) || PyTuple_Check(notes.ptr())) {
      for (const py::handle note : py::tuple(notes)) add(TextOf<PyObject_Str>(note));
    }
  }
  return py::str("\n").attr("join")(parts);
}

// Every text of a traceback of `error` with its whole chain; none when it
// cannot be made. A Ctrl-C met meanwhile is raised.
py::object WholeTraceback(const py::handle& error) {
  try {
    return py::str("").attr("join")(py::module_::import("traceback").attr("format_exception")(error));
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    return py::none();
  }
}

bool ShowsCredential(const py::handle& error, const py::list& credentials) {
  return Quotes(ShownOf(error), credentials);
}

// The texts among `items` (a list or a tuple) masked, in a sequence of the
// same kind; none when no item quotes a credential.
py::object MaskedItems(const py::handle& items, const py::list& credentials) {
  // A tuple (of a list, a copy), which holds the items while texts are
  // made.
  const py::tuple given(py::reinterpret_borrow<py::object>(items));
  py::list masked;
  bool changed = false;
  for (const py::handle item : given) {
    if (PyUnicode_Check(item.ptr()) && Quotes(item, credentials)) {
      masked.append(Masked(item, credentials));
      changed = true;
    } else {
      masked.append(item);
    }
  }
  if (!changed) return py::none();
  if (PyList_Check(items.ptr())) return masked;
  return py::tuple(masked);
}

// Masks, in place, the texts that `error` keeps in its arguments, in its
// dictionary and in its notes where they quote a credential; a text that
// quotes none stays the object it is.
void MaskInPlace(const py::handle& error, const py::list& credentials) {
  auto* base = reinterpret_cast<PyBaseExceptionObject*>(error.ptr());
  if (base->args != nullptr) {
    const py::object args = MaskedItems(base->args, credentials);
    if (!args.is_none()) py::setattr(error, "args", args);
  }
  if (base->dict != nullptr && PyDict_Check(base->dict)) {
    // A copy, of references of its own: setting an attribute can run code
    // that changes the dictionary.
    const py::dict attributes = py::reinterpret_steal<py::dict>(PyDict_Copy(base->dict));
    if (!attributes) throw py::error_already_set();
    for (const auto& [name, value] : attributes) {
      if (PyUnicode_Check(name.ptr()) && PyUnicode_Check(value.ptr()) && Quotes(value, credentials))
        py::setattr(error, name, Masked(value, credentials));
    }
  }
  if (const py::object notes = NotesOf(error); !notes.is_none()) {
    const py::object masked = MaskedItems(notes, credentials);
    if (!masked.is_none()) py::setattr(error, "__notes__", masked);
  }
}

// The errors that a traceback of `error` shows, or whose text one of them
// shows as its own (its arguments that are errors, and the errors in a list
// or tuple among them), each once, in the order
// a traceback shows them: `error`, its cause, its context, the errors of a
// group; up to the error that the caller was handling when it called (the
// context of the packages' own errors, not theirs to change). `complete` is
// false when there were more than could be looked at.
std::vector<py::object> Reached(const py::handle& error, bool& complete) {
  constexpr std::size_t kMostErrors = 1024;
  const py::object handled = py::reinterpret_steal<py::object>(PyErr_GetHandledException());
  std::vector<py::object> reached;
  std::deque<py::object> next{py::reinterpret_borrow<py::object>(error)};
  while (!next.empty()) {
    const py::object x = std::move(next.front());
    next.pop_front();
    if (x.ptr() == handled.ptr() || !PyExceptionInstance_Check(x.ptr()) ||
        std::any_of(reached.begin(), reached.end(), [&](const py::object& r) { return r.ptr() == x.ptr(); })) {
      continue;
    }
    if (reached.size() == kMostErrors) {
      complete = false;
      return reached;
    }
    reached.push_back(x);
    if (PyObject* cause = PyException_GetCause(x.ptr())) next.push_back(py::reinterpret_steal<py::object>(cause));
    if (PyObject* context = PyException_GetContext(x.ptr())) next.push_back(py::reinterpret_steal<py::object>(context));
    if (PyObject_TypeCheck(x.ptr(), reinterpret_cast<PyTypeObject*>(PyExc_BaseExceptionGroup))) {
      const py::object group = py::getattr(x, "exceptions");
      if (PyTuple_Check(group.ptr())) {
        for (const py::handle e : py::reinterpret_borrow<py::tuple>(group))
          next.push_back(py::reinterpret_borrow<py::object>(e));
      }
    }
    for (const py::handle a : ArgumentsOf(x)) {
      if (const std::optional<py::tuple> items = ItemsOf(a)) {
        for (const py::handle item : *items)
          if (PyExceptionInstance_Check(item.ptr())) next.push_back(py::reinterpret_borrow<py::object>(item));
      } else {
        next.push_back(py::reinterpret_borrow<py::object>(a));
      }
    }
  }
  complete = true;
  return reached;
}

}  // namespace

std::vector<std::string> CredentialsOf(const py::dict& kw, const std::optional<std::string>& token_as_set) {
  std::vector<std::string> out;
  if (kw.contains("token") && py::isinstance<py::str>(kw["token"])) {
    std::string token = kw["token"].cast<std::string>();
    if (token.size() >= HttpClient::kShortestHiddenCredential) out.push_back(std::move(token));
  }
  // The token as set, too, where the proxy's digest stands for it in the call.
  if (token_as_set && token_as_set->size() >= HttpClient::kShortestHiddenCredential) out.push_back(*token_as_set);
  for (const char* key : {"endpoint", "proxy"})
    if (kw.contains(key)) AddAddressCredentials(kw[key], out);
  // Where the call leaves them unset the packages take the token and proxy
  // from the environment, and their HTTP library takes proxies from it:
  // these go out with the requests too, so an error may quote them.
  const py::object environ = py::module_::import("os").attr("environ");
  const py::object env_token = environ.attr("get")("DWAVE_API_TOKEN");
  if (py::isinstance<py::str>(env_token)) {
    std::string token = Utf8Of(env_token);
    if (token.size() >= HttpClient::kShortestHiddenCredential) out.push_back(std::move(token));
  }
  AddAddressCredentials(environ.attr("get")("DWAVE_API_PROXY"), out);
  const py::dict proxies = py::module_::import("urllib.request").attr("getproxies")();
  for (const auto item : proxies) AddAddressCredentials(item.second, out);
  return out;
}

void RethrowWithoutCredentials(py::error_already_set& e, const std::vector<std::string>& credentials) {
  if (credentials.empty()) throw;
  const py::list texts = CredentialTexts(credentials);
  const py::object error = e.value();
  bool quoted = true;  // until found otherwise: a search that fails masks
  bool masked = false;
  try {
    bool complete = true;
    const std::vector<py::object> reached = Reached(error, complete);
    std::vector<py::object> quoting;
    for (const py::object& x : reached)
      if (ShowsCredential(x, texts)) quoting.push_back(x);
    if (complete) {
      quoted = !quoting.empty();
      for (const py::object& x : quoting) MaskInPlace(x, texts);
      masked = std::none_of(quoting.begin(), quoting.end(),
                            [&](const py::object& x) { return ShowsCredential(x, texts); });
    } else {
      // More errors than were looked at: what the traceback and the
      // error's repr() show decide, beside the errors looked at.
      const auto whole = [&] {
        const py::object shown = WholeTraceback(error);
        const py::object repr = TextOf<PyObject_Repr>(error);
        return shown.is_none() || Quotes(shown, texts) || (!repr.is_none() && Quotes(repr, texts));
      };
      quoted = !quoting.empty() || whole();
      if (quoted) {
        for (const py::object& x : quoting) MaskInPlace(x, texts);
        masked = !whole() && std::none_of(quoting.begin(), quoting.end(),
                                          [&](const py::object& x) { return ShowsCredential(x, texts); });
      }
    }
  } catch (py::error_already_set& failed) {
    if (failed.matches(PyExc_KeyboardInterrupt)) throw;
  } catch (const std::exception&) {
  }
  if (!quoted) throw;
  if (masked) {
    // Raised anew, so that no text of the error made before it was masked
    // is kept with it.
    e.restore();
    throw py::error_already_set();
  }
  // Its class writes its text from what was not masked: a RuntimeError of
  // the text masked, without the chain.
  py::object text = py::str("error text not available");
  try {
    const py::object line = py::str("").attr("join")(
        py::module_::import("traceback").attr("format_exception_only")(py::type::of(error), error));
    text = Masked(line.attr("rstrip")(), texts);
  } catch (py::error_already_set& failed) {
    if (failed.matches(PyExc_KeyboardInterrupt)) throw;
  }
  py::object replacement = py::reinterpret_steal<py::object>(PyObject_CallOneArg(PyExc_RuntimeError, text.ptr()));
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
  const std::optional<std::string> token_as_set = token;  // making the keywords runs Python code
  py::dict kw = ResolvedKeywords(token_as_set, url, proxy);
  return WithoutCredentials(CredentialsOf(kw, token_as_set), [&] {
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
      sampler_closing_(o.sampler_closing_),
      sampler_credentials_(o.sampler_credentials_) {
  BindProperties();
}

void OceanConnection::DropSampler() {
  holders_freed_ = 0;
  sampler_credentials_.reset();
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
  sampler_credentials_ = copy.sampler_credentials_;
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
  std::shared_ptr<const std::vector<std::string>> built = o.sampler_credentials_;
  ++settings_changes_;
  DropSampler();
  sampler_closing_ = std::move(closing);
  sampler_credentials_ = std::move(built);
  sampler_ = std::move(sampler);
  return *this;
}

OceanConnection::~OceanConnection() = default;

std::vector<std::string> OceanConnection::SolverNames() const {
  const bool qpu = kind_ == SamplerKind::QPU;
  // Current cloud clients keep the per-kind clients under dwave.cloud.client.
  py::module_ module = qpu ? ImportFirst({"dwave.cloud.qpu", "dwave.cloud.client.qpu"})
                           : ImportFirst({"dwave.cloud.hybrid", "dwave.cloud.client.hybrid"});
  const std::optional<std::string> token = token_;
  py::dict kw = ResolvedKeywords(token, url_, proxy_);
  return WithoutCredentials(CredentialsOf(kw, token), [&] {
    const PyHandle cloud = MakeHandle(CallPython(module.attr("Client"), py::tuple(), kw), true);
    py::dict filters;
    filters["online"] = true;
    if (!qpu) filters["supported_problem_types__contains"] = "bqm";
    py::object solvers = CallPython(cloud->attr("get_solvers"), py::tuple(), filters);
    std::vector<std::string> names;
    for (const py::handle s : py::list(solvers)) names.push_back(py::getattr(s, "name").cast<std::string>());
    return names;
  });
}

PyHandle OceanConnection::Sampler(std::vector<std::string>* credentials) {
  if (!samplers_module_) samplers_module_ = MakeHandle(py::module_::import("dwave.system.samplers"), false);
  if (!sampler_) {
    const std::uint64_t changes = settings_changes_;
    const std::optional<std::string> token = token_;
    py::dict kw = ResolvedKeywords(token, url_, proxy_);
    kw["solver"] = OptionalText(solver_);
    auto used = std::make_shared<const std::vector<std::string>>(CredentialsOf(kw, token));
    py::object made = WithoutCredentials(*used, [&] {
      return CallPython(samplers_module_->attr(SamplerClassName(kind_)), py::tuple(), kw);
    });
    if (credentials != nullptr) *credentials = *used;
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
    sampler_credentials_ = std::move(used);
    sampler_ = reference;
    return reference;
  }
  PyHandle kept = sampler_;
  if (credentials != nullptr) {
    // The settings of the kept sampler (a setter drops it) and what it was
    // built with, taken with it: making the credentials runs Python code.
    // Those of the environment as it is now join them, since the packages'
    // HTTP library reads its proxies at every request.
    const std::shared_ptr<const std::vector<std::string>> built = sampler_credentials_;
    const std::optional<std::string> token = token_, url = url_, proxy = proxy_;
    *credentials = CredentialsOf(ResolvedKeywords(token, url, proxy), token);
    if (built) credentials->insert(credentials->end(), built->begin(), built->end());
  }
  return kept;
}

}  // namespace liborv::client::dwave
