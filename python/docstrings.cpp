/*
 * Texts are written to a registry, optionally filled from Boost.Format templates first, and read
 * back as C strings that point into its map. All stores end in the one that takes a finished
 * string, so rendering errors surface before the table changes. Both lookups share one set of used
 * keys.
 */
#include "python/docstrings.h"

#include <boost/format.hpp>
#include <iostream>
#include <utility>

#include "python/docstring_format.h"

namespace liborv {

DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, std::string text) {
  registry.texts_.try_emplace(key, std::move(text));
  return registry;
}

DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, const std::string& first,
                                const std::string& second) {
  return AddDocstring(registry, key, first.empty() ? second : first + "\n" + second);
}

DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, const boost::format& text) {
  return AddDocstring(registry, key, text.str());
}

DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, const boost::format& first,
                                const boost::format& second) {
  // Both are rendered before anything is stored.
  std::string a = first.str();
  std::string b = second.str();
  return AddDocstring(registry, key, a, b);
}

const char* GetDocstring(DocstringRegistry& registry, const std::string& key) {
  // A miss uses the key up too: a text stored after a failed lookup is not returned by later ones.
  if (!registry.handed_out_.insert(key).second) return "";
  auto it = registry.texts_.find(key);
  return it == registry.texts_.end() ? kNoDocstring : it->second.c_str();
}

const char* GetDocstringWithFallbacks(DocstringRegistry& registry, const std::string& key, const std::string& fallback1,
                                      const std::string& fallback2) {
  // Fallback names are not marked as used, so two full keys, say for double and int, can each
  // receive the same bare-name text.
  if (!registry.handed_out_.insert(key).second) return "";
  for (const std::string* k : {&key, &fallback1, &fallback2}) {
    auto it = registry.texts_.find(*k);
    if (it != registry.texts_.end()) return it->second.c_str();
  }
  return kNoDocstring;
}

namespace detail {

boost::format NewDocstringFormat(const std::string& tmpl) {
  boost::format f(tmpl);
  // With this mask "%1%" fed two values drops the second, while "%1% %2%" fed one still throws in
  // str().
  f.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
  return f;
}

void ReportDocstringFeedError(const std::string& tmpl) {
  std::cerr << "too many arguments: format-string referred to fewer arguments than were passed\n"
            << tmpl << "\n"
            << std::flush;
}

}  // namespace detail

boost::format FormatDocstring(const std::string& tmpl, const std::vector<std::string>& args) {
  boost::format f = detail::NewDocstringFormat(tmpl);
  try {
    // Feeding changes f in place, so values accepted before an exception remain in the returned
    // format.
    for (const std::string& a : args) f % a;
  } catch (...) {
    detail::ReportDocstringFeedError(tmpl);
  }
  return f;
}

}  // namespace liborv
