#include "client/write_file.h"

#include <cstdio>
#include <stdexcept>

namespace liborv::client {

void WriteFile(const std::string& path, const std::string& text, bool append) {
  const auto fail = [&path] { throw std::runtime_error("Failed to write file: " + path); };
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (!file) fail();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool flushed = std::fflush(file) == 0;
  // fclose reports errors of the final write-back too; it closes the file
  // whatever it returns.
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) fail();
}

}  // namespace liborv::client
