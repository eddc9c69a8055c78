// Texts from outside (an engine's answer, a program's output) on their way
// into Python strings and error messages, which must be valid UTF-8.
#pragma once

#include <string>

namespace liborv::client {

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

// The text with each NUL character written as the four characters \x00. A
// message reaches Python as its exception's C string, which ends at the first
// NUL: the rest of the text, and all the message puts after it, would be lost.
std::string ShownNul(std::string text);

// Outside text for an error message: ShownNul(ValidUtf8(text)).
std::string MessageUtf8(const std::string& text);

}  // namespace liborv::client
