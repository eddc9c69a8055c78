// Docstring tables of the bindings. A registry maps a key (usually a Python
// name) to its text and remembers which keys it has handed out: the first
// lookup of a key gives its text ("no docstring" when the key is unknown),
// every later lookup of that key gives the empty text. A binding that looks a
// name up once per overload thereby documents only the first overload, which
// is where Python's composed __doc__ shows it.
//
// Texts are stored once: a key added again keeps its first text, so a text
// handed out stays valid (and unchanged) while the registry lives.
//
// Templates with numbered placeholders (%1%, %2%, ...) are filled with
// FormatDocstring (python/docstring_format.h) and stored with the
// boost::format overloads of AddDocstring. Registries whose texts differ by
// polynomial kind store them under MakeDocstringKey<V, T>(name) and are read
// with GetDocstring<V, T>, which falls back to the name with the variable
// kind alone and then to the bare name.
#pragma once

#include <boost/format/format_fwd.hpp>
#include <map>
#include <set>
#include <string>
#include <type_traits>

namespace liborv {

class DocstringRegistry {
 public:
  DocstringRegistry() = default;

  bool Contains(const std::string& key) const { return texts_.count(key) != 0; }

 private:
  friend DocstringRegistry& AddDocstring(DocstringRegistry&, const std::string&, std::string);
  friend const char* GetDocstring(DocstringRegistry&, const std::string&);
  friend const char* GetDocstringWithFallbacks(DocstringRegistry&, const std::string&, const std::string&,
                                               const std::string&);

  // Node-based containers: a text handed out stays at its address while the
  // registry lives.
  std::map<std::string, std::string> texts_;
  std::set<std::string> handed_out_;
};

// The same table under the name the client areas use.
using DocstringTable = DocstringRegistry;

inline constexpr const char* kNoDocstring = "no docstring";

// Stores key -> text unless the key already holds a text (the first stays),
// and returns the registry, so that stores chain.
DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, std::string text);

// Stores key -> first + "\n" + second, or second alone when first is empty.
DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, const std::string& first,
                                const std::string& second);

// The same with Boost.Format objects, rendered here: a template with no
// placeholder renders unchanged ("%%" gives "%"); one that refers to an
// argument it was not given throws Boost.Format's error and stores nothing.
DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, const boost::format& text);
DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, const boost::format& first,
                                const boost::format& second);

// The text of the key on its first lookup ("no docstring" for an unknown key),
// the empty text on every later lookup of the same key in the same registry.
const char* GetDocstring(DocstringRegistry& registry, const std::string& key);

// Lookup under `key`, which is what is recorded as handed out; the text is
// the one stored under `key`, else under `fallback1`, else under
// `fallback2`, else "no docstring".
const char* GetDocstringWithFallbacks(DocstringRegistry& registry, const std::string& key, const std::string& fallback1,
                                      const std::string& fallback2);

// The text naming a variable kind or a coefficient type inside keys.
template <class V>
const char* DocstringKindName() {
  return V::kIsBinary ? "liborv::Binary" : "liborv::Ising";
}
template <class T>
const char* DocstringCoefName() {
  return std::is_integral_v<T> ? "int" : "double";
}

// name + "liborv::Binary"/"liborv::Ising" + "double"/"int", no separators.
template <class V, class T>
std::string MakeDocstringKey(const std::string& name) {
  return name + DocstringKindName<V>() + DocstringCoefName<T>();
}

// Lookup for kind (V, T): the full key is recorded as handed out; its text is
// the one stored under the full key, else under name + variable kind, else
// under the bare name, else "no docstring".
template <class V, class T>
const char* GetDocstring(DocstringRegistry& registry, const std::string& name) {
  return GetDocstringWithFallbacks(registry, MakeDocstringKey<V, T>(name), name + DocstringKindName<V>(), name);
}

}  // namespace liborv
