// Texts from outside (an engine's answer, a program's output) on their way
// into Python strings and error messages, which must be valid UTF-8.
#pragma once

#include <string>

namespace liborv::client {

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace liborv::client
