// Docstring tables of the bindings. A registry maps a key (usually a Python
// name) to its text and remembers which keys it has handed out: the first
// lookup of a key gives its text ("no docstring" when the key is unknown),
// every later lookup of that key gives the empty text. A binding that looks a
// name up once per overload thereby documents only the first overload, which
// is where Python's composed __doc__ shows it.
#pragma once

#include <map>
#include <set>
#include <string>

namespace liborv {

class DocstringRegistry {
 public:
  DocstringRegistry() = default;

 private:
  friend DocstringRegistry& AddDocstring(DocstringRegistry&, const std::string&, std::string);
  friend const char* GetDocstring(DocstringRegistry&, const std::string&);

  // Node-based containers: a text handed out stays at its address while the
  // registry lives and its key is not stored again.
  std::map<std::string, std::string> texts_;
  std::set<std::string> handed_out_;
};

// Stores key -> text (replacing an earlier text of the key) and returns the
// registry, so that stores chain.
DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, std::string text);

// Stores key -> first + "\n" + second, or second alone when first is empty.
DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, const std::string& first,
                                const std::string& second);

// The text of the key on its first lookup ("no docstring" for an unknown key),
// the empty text on every later lookup of the same key in the same registry.
const char* GetDocstring(DocstringRegistry& registry, const std::string& key);

inline constexpr const char* kNoDocstring = "no docstring";

}  // namespace liborv
