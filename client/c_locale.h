// The C locale, for the texts services and files exchange with the module:
// the C library's number reading and writing and its case mapping follow the
// locale a program set with setlocale, where a decimal comma or a Turkish
// locale (in which 'I' does not lower to 'i') would change what is read or
// sent.
#pragma once

#include <locale.h>

#include <string>

namespace liborv::client {

// Made on first use; (locale_t)0 only when memory ran out then.
inline locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c_locale;
}

// While alive, the C library's functions on this thread run in the C locale
// (other threads keep theirs). Without the locale object nothing changes.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(CLocale() != locale_t{} ? uselocale(CLocale()) : locale_t{}) {}
  ~CLocaleScope() {
    if (previous_ != locale_t{}) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

// std::to_string of a real (printf's "%f"), with a point whatever the locale:
// for the messages that quote a number an answer held.
inline std::string CLocaleToString(double v) {
  const CLocaleScope c_locale;
  return std::to_string(v);
}

}  // namespace liborv::client
