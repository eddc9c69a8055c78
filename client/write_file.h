// The request and response dump files of the HTTP clients.
//
// A client with the two optional dump paths of its settings dumps one
// exchange so:
//   WriteRequestDump(write_request_data_, body, write_response_data_);  // before the request
//   ... send; on an answer:
//   WriteResponseDump(write_response_data_, answer);
#pragma once

#include <optional>
#include <string>

namespace liborv::client {

// Writes `text` to the file at `path`, replacing its content (or appending to
// it), then flushes and closes it explicitly. Any failure to open, write or
// close raises std::runtime_error "Failed to write file: " + path. A regular
// file of this process's user with one name and no extended attributes (or
// a missing file) gets its new content as a whole, by a new file that takes
// its name: a failed write leaves the old content, and writers in several
// processes leave one whole text. Other files (devices, pipes, links of
// /proc such as /dev/stdout, files mounted on their own, and those the
// replacement could not keep as they are) are written in place, as is a
// file whose disk has no room for a second copy; there the room the text
// needs is taken first, and a text that does not fit leaves the old content.
void WriteFile(const std::string& path, const std::string& text, bool append = false);

// Raises std::runtime_error "Failed to write file: " + path unless the file
// can be opened for writing. An existing file is opened for appending and
// left as it is; for a missing one (also through symbolic links), its
// directory must let this process make it, and nothing is made. A named
// pipe is left to the write.
void CheckWritable(const std::string& path);

// Whether a dump path asks for a dump: set and not empty.
inline bool IsDumpPath(const std::optional<std::string>& path) { return path && !path->empty(); }

// Before a request goes out: writes `body` to the request dump file, then
// checks that the response dump file can be written, so that the answer of a
// request that ran is never lost to a dump that fails. Each step only for a
// path that IsDumpPath; failures raise as WriteFile and CheckWritable do.
void WriteRequestDump(const std::optional<std::string>& request_path, const std::string& body,
                      const std::optional<std::string>& response_path);

// Writes an answer to the response dump file when IsDumpPath.
void WriteResponseDump(const std::optional<std::string>& response_path, const std::string& answer);

}  // namespace liborv::client
