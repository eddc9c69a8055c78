#include "client/write_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace liborv::client {

namespace {

[[noreturn]] void ThrowWriteFailure(const std::string& path) {
  throw std::runtime_error("Failed to write file: " + path);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the kernel reads the symbolic link at `link` otherwise than by its
// text, or may refuse to follow it: the links of /proc (/dev/stdout and
// /dev/fd/N lead there) reach an open file, which may since have been
// renamed or removed, and a link that another user left in a sticky
// directory others may write is followed only as the kernel's protection of
// such links allows.
bool KernelReadsLink(const std::string& link, const struct stat& status) {
  const std::string directory = DirectoryOf(link);
  struct statfs filesystem;
  if (::statfs(directory.c_str(), &filesystem) != 0 || filesystem.f_type == PROC_SUPER_MAGIC) return true;
  struct stat parent;
  if (::stat(directory.c_str(), &parent) != 0) return true;
  const bool shared = (parent.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return shared && status.st_uid != parent.st_uid && status.st_uid != ::geteuid();
}

// Into `path`, the path of the file that opening it reaches, its symbolic
// links followed as open() follows them. False for a chain of links too long
// to follow, a link that cannot be read, and (unless `every_link`, where the
// kernel has already followed the path) a link that only the kernel reads
// rightly.
bool FollowLinks(std::string& path, bool every_link = false) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    if (!every_link && KernelReadsLink(path, status)) return false;
    std::error_code error;
    std::string target = std::filesystem::read_symlink(path, error).string();
    if (error || target.empty()) return false;
    path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  return false;
}

// Whether the missing file that opening `path` would create can be
// created, found without creating it: a file made and removed again changes
// the directory, and races with another process that writes the same path
// (its exclusive open fails on the other's file, or removes the other's
// dump). The kernel has followed the path's links to a missing file (its
// open failed with ENOENT), so every link is read here: a link of /proc
// that reaches no open file cannot be read, and fails.
bool CanCreate(const std::string& path) {
  std::string file = path;
  if (!FollowLinks(file, true)) return false;
  const std::string name = NameOf(file);
  const std::string directory = DirectoryOf(file);
  if (name.empty() || name == "." || name == "..") return false;
  struct stat status;
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return longest < 0 || name.size() <= static_cast<std::size_t>(longest);
}

// Writes all of `text` to `file` and closes it (fclose reports errors of the
// final write-back too, and closes the file whatever it returns): whether
// every step went well, errno telling the first failure.
bool WriteAndClose(std::FILE* file, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) errno = error;
  return written && closed;
}

// Writes `text` over the regular file `file` of `size` bytes, in place:
// the room the text needs is taken first (beyond the old content, and in
// any hole of it), so that a disk without room for the text leaves the old
// content whole (false, with nothing changed). The file is then cut to the
// text's length and the text written over the old content; false also
// where that fails (on a file system that copies on write, writing over old
// content takes new room too).
bool OverwriteWithRoom(const std::string& file, off_t size, const std::string& text) {
  // Read too where it may be: the C library's stand-in for reserving room
  // reads the file.
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t length = static_cast<off_t>(text.size());
  // Where the file system cannot reserve room, the C library writes the room
  // instead, and may leave the file longer when that fails. fdopen cuts
  // nothing.
  std::FILE* stream = length == 0 || ::posix_fallocate(fd, 0, length) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    // Best effort: the call has failed already, whatever this gives.
    [[maybe_unused]] const int cut = ::ftruncate(fd, size);
    ::close(fd);
    return false;
  }
  if (::ftruncate(fd, length) != 0) {
    std::fclose(stream);
    return false;
  }
  return WriteAndClose(stream, text);
}

// The text in place of the old one where the disk or quota has no room for
// a second copy: the answer matters more than the old dump, and a text that
// does not fit leaves it whole.
bool OverwriteOrThrow(const std::string& path, const std::string& file, off_t size, const std::string& text) {
  if (!OverwriteWithRoom(file, size, text)) ThrowWriteFailure(path);
  return true;
}

bool NoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Replaces the content of the file `path` reaches (a regular file of this
// process's user with no other name, or a missing one) as a whole: the text
// goes to a new file beside it, which then takes the file's name. A write
// that fails part way (a file size limit, an error of the device) so leaves
// the old content whole, and writers of one path in several processes leave
// one whole text. False, having changed nothing, where that cannot be done: the
// path leads through a link only the kernel reads rightly; the file is
// another kind, has other names, another owner or extended attributes (all
// of which a new file would not keep); no file can be made in its
// directory; or the new file cannot take its name. Where the disk has no
// room for a second copy, the text goes in place of the old one if it fits.
bool ReplaceWhole(const std::string& path, const std::string& text) {
  std::string file = path;
  if (!FollowLinks(file)) return false;
  struct stat status;
  const bool exists = ::lstat(file.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid())) return false;
  // A file this process may not write is left to the plain open, which
  // refuses it: a new file in its place would overwrite what its mode
  // protects. So is a file with extended attributes (an access list, a
  // security label), which a new file would not carry.
  if (exists && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return false;
  if (exists && ::listxattr(file.c_str(), nullptr, 0) > 0) return false;
  static std::atomic<unsigned> made{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = DirectoryOf(file) + "/." + NameOf(file) + "." + std::to_string(::getpid()) + "-" +
                std::to_string(made.fetch_add(1)) + ".tmp";
    // A new file gets the mode a plain open would give it (0666 less the
    // umask); an existing file's group and mode are copied below.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) {
      // A disk without room for even a new name (no inode or directory
      // block left) is a disk without room for a second copy.
      return exists && NoRoom(errno) && OverwriteOrThrow(path, file, status.st_size, text);
    }
  }
  if (fd < 0) return false;
  // The old file's group and mode go to the new one (a directory that sets
  // the group of new files may give it another).
  const bool kept =
      !exists || (::fchown(fd, static_cast<uid_t>(-1), status.st_gid) == 0 && ::fchmod(fd, status.st_mode & 07777) == 0);
  std::FILE* stream = kept ? ::fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  if (!WriteAndClose(stream, text)) {
    const int error = errno;
    ::unlink(temporary.c_str());
    if (exists && NoRoom(error)) return OverwriteOrThrow(path, file, status.st_size, text);
    ThrowWriteFailure(path);
  }
  // A file that cannot be renamed over (a file mounted on its own, as into
  // a container) still has its old content, and takes the plain write.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

void WriteFile(const std::string& path, const std::string& text, bool append) {
  if (!append && ReplaceWhole(path, text)) return;
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (!file || !WriteAndClose(file, text)) ThrowWriteFailure(path);
}

void CheckWritable(const std::string& path) {
  struct stat status;
  // A named pipe is left to the write itself: opening it waits for a reader,
  // and closing it again ends a reader that stops at the end of its input,
  // after which the write of the answer would wait for ever.
  if (::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != ENOENT || !CanCreate(path)) ThrowWriteFailure(path);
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
