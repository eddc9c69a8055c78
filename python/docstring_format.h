// Filling docstring templates: Boost.Format with numbered placeholders
// (%1%, %2%, ...). Surplus arguments are ignored, so one row of values can
// fill every template of a class; a template that refers to more arguments
// than it gets fails when it is rendered (at AddDocstring).
#pragma once

#include <boost/format.hpp>
#include <string>
#include <vector>

#include "python/docstrings.h"

namespace liborv {

namespace detail {
boost::format NewDocstringFormat(const std::string& tmpl);
void ReportDocstringFeedError(const std::string& tmpl);
}  // namespace detail

// A format of `tmpl` fed with `args` in order. An error while feeding is
// reported on the standard error stream with the template, and the format
// keeps the arguments fed before it: registration goes on.
template <class... Args>
boost::format FormatDocstring(const std::string& tmpl, const Args&... args) {
  boost::format f = detail::NewDocstringFormat(tmpl);
  try {
    (f % ... % args);
  } catch (...) {
    detail::ReportDocstringFeedError(tmpl);
  }
  return f;
}

// The same with a row of values known only at run time.
boost::format FormatDocstring(const std::string& tmpl, const std::vector<std::string>& args);

}  // namespace liborv
