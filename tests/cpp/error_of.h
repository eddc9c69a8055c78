// The message of the exception a call throws, for tests that compare it.
#pragma once

#include <exception>
#include <string>

namespace corvane_test {

// The message of the exception that f throws, or "no error".
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace corvane_test
