#include "python/docstrings.h"

#include <utility>

namespace liborv {

DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, std::string text) {
  registry.texts_[key] = std::move(text);
  return registry;
}

DocstringRegistry& AddDocstring(DocstringRegistry& registry, const std::string& key, const std::string& first,
                                const std::string& second) {
  return AddDocstring(registry, key, first.empty() ? second : first + "\n" + second);
}

const char* GetDocstring(DocstringRegistry& registry, const std::string& key) {
  if (!registry.handed_out_.insert(key).second) return "";
  auto it = registry.texts_.find(key);
  return it == registry.texts_.end() ? kNoDocstring : it->second.c_str();
}

}  // namespace liborv
