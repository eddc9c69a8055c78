#include "client/write_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace liborv::client {

namespace {

[[noreturn]] void ThrowWriteFailure(const std::string& path) {
  throw std::runtime_error("Failed to write file: " + path);
}

}  // namespace

void WriteFile(const std::string& path, const std::string& text, bool append) {
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (!file) ThrowWriteFailure(path);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool flushed = std::fflush(file) == 0;
  // fclose reports errors of the final write-back too; it closes the file
  // whatever it returns.
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) ThrowWriteFailure(path);
}

void CheckWritable(const std::string& path) {
  struct stat status;
  // A named pipe is left to the write itself: opening it waits for a reader,
  // and closing it again ends a reader that stops at the end of its input,
  // after which the write of the answer would wait for ever.
  if (::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return;
    }
    // A symbolic link to a file not made yet: the write makes it through
    // the link (no exclusive open goes through one, and removing a file
    // made here would remove the link).
    if (errno == EEXIST && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return;
  }
  if (fd < 0) ThrowWriteFailure(path);
  ::close(fd);
}

void WriteRequestDump(const std::optional<std::string>& request_path, const std::string& body,
                      const std::optional<std::string>& response_path) {
  if (IsDumpPath(request_path)) WriteFile(*request_path, body);
  if (IsDumpPath(response_path)) CheckWritable(*response_path);
}

void WriteResponseDump(const std::optional<std::string>& response_path, const std::string& answer) {
  if (IsDumpPath(response_path)) WriteFile(*response_path, answer);
}

}  // namespace liborv::client
