// Setting texts taken in any letter case: changed byte by byte through the
// standard library's global locale, the classic one unless the program
// installed another (not the C library's locale, which setlocale changes: in
// a Turkish one 'I' does not lower to 'i').
#pragma once

#include <locale>
#include <string>

namespace liborv::client {

inline std::string LowerCased(std::string text) {
  const std::locale locale;
  for (char& ch : text) ch = std::tolower(ch, locale);
  return text;
}

inline std::string UpperCased(std::string text) {
  const std::locale locale;
  for (char& ch : text) ch = std::toupper(ch, locale);
  return text;
}

}  // namespace liborv::client
