// Error types of the core that have no standard-library counterpart.
#pragma once

#include <stdexcept>
#include <string>

namespace liborv {

// Raised for an integer division (or floor division) by zero; the binding
// layer turns it into Python's ZeroDivisionError.
class ZeroDivisionError : public std::domain_error {
 public:
  explicit ZeroDivisionError(const std::string& what = "integer division by zero")
      : std::domain_error(what) {}
};

}  // namespace liborv
