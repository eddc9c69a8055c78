// A string stream for the texts the module shows (printing of polynomials,
// matrices, arrays and constraints).
#pragma once

#include <ios>
#include <sstream>

namespace liborv {

// Raises when it runs out of memory. The standard stream catches the
// exception of a failed growth and only sets badbit, so a text built in one
// came back cut short with no error.
class TextStream : public std::ostringstream {
 public:
  TextStream() { exceptions(std::ios::badbit); }
};

}  // namespace liborv
