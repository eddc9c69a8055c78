// The request and response dump files of the HTTP clients.
#pragma once

#include <string>

namespace liborv::client {

// Writes `text` to the file at `path`, replacing its content (or appending to
// it), then flushes and closes it explicitly. Any failure to open, write or
// close raises std::runtime_error "Failed to write file: " + path.
void WriteFile(const std::string& path, const std::string& text, bool append = false);

}  // namespace liborv::client
