#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/client_error.h"
#include "client/client_result.h"
#include "client/write_file.h"
#include "temp_files.h"

using liborv::client::ClientError;
using liborv::client::ClientResultBase;
using liborv::client::ClientSolution;
using liborv::client::CodedClientError;
using corvane_test::ReadAll;

namespace {

struct SomeClient {};

TEST(ClientError, CodedErrorWithoutMessageReadsItsCode) {
  EXPECT_STREQ(CodedClientError("", 404).what(), "404");
  EXPECT_STREQ(CodedClientError("", -1).what(), "-1");
  const CodedClientError e("Connection failed", 0);
  EXPECT_STREQ(e.what(), "Connection failed");
  EXPECT_EQ(e.code, 0);
  const ClientError& base = e;
  EXPECT_STREQ(base.what(), "Connection failed");
}

TEST(ClientSolution, MissingEnergyIsNanAndCountsAreChecked) {
  EXPECT_TRUE(std::isnan(ClientSolution<double>().energy));
  const ClientSolution<double> s({1, 0, 1}, -2.5);
  EXPECT_EQ(s.frequency, 1u);
  EXPECT_EQ(ClientSolution<double>({1}, 0.0, std::uint64_t{1} << 40).frequency, std::uint64_t{1} << 40);
  EXPECT_THROW(ClientSolution<double>({1}, 0.0, -1), std::invalid_argument);
}

TEST(ClientResult, CopiesAreIndependent) {
  ClientResultBase<SomeClient> a;
  a.solutions.emplace_back(std::vector<int>{1, -1}, 3.0, 2);
  ClientResultBase<SomeClient> b = a;
  b.solutions[0].values[0] = -1;
  b.solutions[0].energy = 0.0;
  EXPECT_EQ(a.solutions[0].values[0], 1);
  EXPECT_EQ(a.solutions[0].energy, 3.0);
}

TEST(WriteFile, ReplacesAppendsAndReportsFailure) {
  const corvane_test::TempDir dir("corvane-writefile");
  const std::string path = dir / "dump.json";
  liborv::client::WriteFile(path, "first");
  liborv::client::WriteFile(path, "second");
  EXPECT_EQ(ReadAll(path), "second");
  liborv::client::WriteFile(path, "+more", true);
  EXPECT_EQ(ReadAll(path), "second+more");
  const std::string missing = dir / "no/such/dir/dump.json";
  try {
    liborv::client::WriteFile(missing, "x");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to write file: " + missing);
  }
  // A full device fails at write-back and is reported, not ignored.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_THROW(liborv::client::WriteFile("/dev/full", std::string(1 << 16, 'x')), std::runtime_error);
  }
}

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFile, AWriteThatFailsPartWayLeavesTheOldContentWhole) {
  const corvane_test::TempDir dir("corvane-writefile");
  const std::string path = dir / "dump.json";
  liborv::client::WriteFile(path, "old dump");
  // Also through a chain of links, each followed to the file.
  std::filesystem::create_symlink("dump.json", dir / "link1.json");
  std::filesystem::create_symlink("link1.json", dir / "link2.json");
  std::filesystem::create_symlink("link2.json", dir / "link3.json");
  for (const std::string& target : {path, dir / "link3.json"}) {
    // A file size limit stops the write part way, as a full disk does; the
    // signal it sends is ignored, as Python ignores it.
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
      liborv::client::WriteFile(target, std::string(5000, 'x'));
    } catch (const std::runtime_error& e) {
      raised = std::string(e.what()) == "Failed to write file: " + target;
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
    EXPECT_TRUE(raised) << target;
    EXPECT_EQ(ReadAll(path), "old dump") << target;
  }
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dump.json", "link1.json", "link2.json", "link3.json"}));
}

TEST(WriteFile, AReplacedFileKeepsItsModeItsLinkAndItsOtherNames) {
  const corvane_test::TempDir dir("corvane-writefile");
  const std::string path = dir / "dump.json";
  liborv::client::WriteFile(path, "one");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  liborv::client::WriteFile(path, "two");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // So does a group other than the one a new file would get, where this
  // process may give the file one.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  if (geteuid() == 0) groups.push_back(status.st_gid + 1);
  const auto other = std::find_if(groups.begin(), groups.end(), [&](gid_t g) { return g != status.st_gid; });
  if (other != groups.end() && chown(path.c_str(), static_cast<uid_t>(-1), *other) == 0) {
    liborv::client::WriteFile(path, "two");
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, *other);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }
  // So do its extended attributes, where the file system keeps them.
  if (setxattr(path.c_str(), "user.corvane", "kept", 4, 0) == 0) {
    liborv::client::WriteFile(path, "two");
    char value[8] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.corvane", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    EXPECT_EQ(ReadAll(path), "two");
  }
  // Through a link the link stays and its file gets the text.
  const std::string link = dir / "link.json";
  std::filesystem::create_symlink("dump.json", link);
  liborv::client::WriteFile(link, "three");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(path), "three");
  // A file of another user is written in place: a new file would be this
  // process's.
  const std::string theirs = dir / "theirs.json";
  liborv::client::WriteFile(theirs, "theirs");
  if (geteuid() == 0 && chown(theirs.c_str(), 65534, 65534) == 0) {
    ASSERT_EQ(stat(theirs.c_str(), &status), 0);
    const ino_t inode = status.st_ino;
    liborv::client::WriteFile(theirs, "answer");
    ASSERT_EQ(stat(theirs.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_ino, inode);
    EXPECT_EQ(ReadAll(theirs), "answer");
  }
  std::filesystem::remove(theirs);
  // A file with a second name is written in place, so both names see it.
  const std::string second = dir / "second.json";
  std::filesystem::create_hard_link(path, second);
  liborv::client::WriteFile(path, "four");
  EXPECT_EQ(ReadAll(second), "four");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dump.json", "link.json", "second.json"}));
}

// The file an open descriptor reads, and its inode.
std::pair<std::string, ino_t> Held(int fd) {
  struct stat status;
  fstat(fd, &status);
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) text = "(unread)";
  return {text, status.st_ino};
}

TEST(WriteFile, PathsOnlyTheKernelReadsRightlyAreWrittenInPlace) {
  const corvane_test::TempDir dir("corvane-writefile");
  // /dev/fd/N and /proc/self/fd/N reach the open file, also once it has
  // been removed: the dump goes into that file and nothing else is made.
  const std::string path = dir / "held.json";
  liborv::client::WriteFile(path, "old");
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ino_t inode = Held(fd).second;
  liborv::client::WriteFile("/dev/fd/" + std::to_string(fd), "through /dev/fd");
  EXPECT_EQ(Held(fd), std::make_pair(std::string("through /dev/fd"), inode));
  EXPECT_EQ(ReadAll(path), "through /dev/fd");
  unlink(path.c_str());
  liborv::client::WriteFile("/proc/self/fd/" + std::to_string(fd), "removed");
  EXPECT_EQ(Held(fd).first, "removed");
  close(fd);
  EXPECT_TRUE(Names(dir.path()).empty());

  // /dev/stdout, also through a chain of links, reaches the file standard
  // output is: written in place, so output after the dump goes on into the
  // same file.
  for (const std::string link : {"", "chain.json"}) {
    const std::string out = dir / "out.txt";
    liborv::client::WriteFile(out, "");
    if (!link.empty()) std::filesystem::create_symlink("/dev/stdout", dir / link);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int file = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // as a shell's >>
      if (file < 0 || dup2(file, 1) != 1) _exit(2);
      try {
        liborv::client::WriteFile(link.empty() ? "/dev/stdout" : dir / link, "dump;");
      } catch (...) {
        _exit(3);
      }
      _exit(write(1, "after", 5) == 5 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << link;
    EXPECT_EQ(ReadAll(out), "dump;after") << link;
    std::filesystem::remove(out);
    if (!link.empty()) std::filesystem::remove(dir / link);
  }
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(WriteFile, LinksOthersLeftInAShareDirectoryAreFollowedByTheKernel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs links of another user";
  // A link that another user left in a sticky directory others may write is
  // followed only as the kernel's protection of such links allows (where
  // that is off, written in place); every other link is followed and its
  // file replaced.
  const bool protection = [] {
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int on = 0;
    return static_cast<bool>(setting >> on) && on != 0;
  }();
  struct Row {
    mode_t mode;
    uid_t directory_owner, link_owner;
    bool kernel;
  };
  const Row rows[] = {{01777, 0, 65534, true}, {01777, 0, 0, false},   {01777, 65534, 65534, false},
                      {01777, 65534, 0, false}, {01775, 0, 65534, false}, {0777, 0, 65534, false}};
  for (const Row& row : rows) {
    const corvane_test::TempDir dir("corvane-writefile");
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), row.directory_owner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), row.mode), 0);
    const std::string target = dir / "mine.json";
    liborv::client::WriteFile(target, "mine");
    const std::string planted = shared + "/planted.json";
    std::filesystem::create_symlink(target, planted);
    ASSERT_EQ(lchown(planted.c_str(), row.link_owner, row.link_owner), 0);
    struct stat before, after;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    const std::string text = "through the link";
    if (row.kernel && protection) {
      EXPECT_THROW(liborv::client::WriteFile(planted, text), std::runtime_error);
      EXPECT_EQ(ReadAll(target), "mine");
    } else {
      liborv::client::WriteFile(planted, text);
      EXPECT_EQ(ReadAll(target), text);
    }
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino == after.st_ino, row.kernel) << std::oct << row.mode << std::dec << " " << row.link_owner;
    // The answer-file check reads such a link too once the kernel has
    // followed it to a missing file.
    const std::string nowhere = shared + "/nowhere.json";
    std::filesystem::create_symlink(dir / "missing/answer.json", nowhere);
    ASSERT_EQ(lchown(nowhere.c_str(), row.link_owner, row.link_owner), 0);
    EXPECT_THROW(liborv::client::CheckWritable(nowhere), std::runtime_error);
  }
}

TEST(WriteFile, AFileMountedOnItsOwnIsWrittenInPlace) {
  // As a single file mounted into a container: it cannot be renamed over.
  const corvane_test::TempDir dir("corvane-writefile");
  const std::string host = dir / "host.json";
  const std::string mounted = dir / "mounted.json";
  liborv::client::WriteFile(host, "host");
  liborv::client::WriteFile(mounted, "");
  if (mount(host.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "no bind mounts here";
  bool written = true;
  try {
    liborv::client::WriteFile(mounted, "answer");
  } catch (const std::runtime_error&) {
    written = false;
  }
  umount(mounted.c_str());
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadAll(host), "answer");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"host.json", "mounted.json"}));
}

// On a 128 KiB disk (32 pages) the second copy finds no room in each case
// (no room for its text, or no inode for its name): a text that fits in
// place of the old one (longer or shorter) goes there, and one that does not
// leaves the old content whole, also where the old file has holes.
TEST(WriteFile, ADiskWithoutRoomForASecondCopyTakesTheTextInPlaceIfItFits) {
  struct Case {
    const char* options;
    std::size_t filler, old_size, new_size;
    bool sparse, fits;
  };
  const Case cases[] = {
      {"size=128k", 0, 90000, 90000, false, true},          {"size=128k", 0, 60000, 100000, false, true},
      {"size=128k", 0, 90000, 50000, false, true},          {"size=128k", 0, 1000, 200000, false, false},
      {"size=128k", 0, 60000, 140000, false, false},        {"size=128k,nr_inodes=2", 0, 60000, 100000, false, true},
      {"size=128k,nr_inodes=2", 0, 60000, 140000, false, false}, {"size=128k", 100000, 120000, 100000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + ": " + std::to_string(c.old_size) + " -> " + std::to_string(c.new_size));
    const corvane_test::TempDir dir("corvane-writefile");
    const std::string small = dir / "small";
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    if (mount("corvane", small.c_str(), "tmpfs", 0, c.options) != 0) GTEST_SKIP() << "no mounts here";
    const std::string path = small + "/dump.json";
    const std::string old_text(c.old_size, c.sparse ? '\0' : 'a'), new_text(c.new_size, 'b');
    bool written = true;
    try {
      if (c.filler > 0) liborv::client::WriteFile(small + "/filler", std::string(c.filler, 'f'));
      if (c.sparse) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_TRUE(fd >= 0 && ftruncate(fd, static_cast<off_t>(c.old_size)) == 0);
        close(fd);
      } else {
        liborv::client::WriteFile(path, old_text);
      }
      liborv::client::WriteFile(path, new_text);
    } catch (const std::runtime_error&) {
      written = false;
    }
    const std::string text = ReadAll(path);
    std::vector<std::string> names = Names(small);
    umount(small.c_str());
    std::erase(names, "filler");
    EXPECT_EQ(written, c.fits);
    EXPECT_TRUE(text == (c.fits ? new_text : old_text)) << "a text of " << text.size() << " bytes";
    EXPECT_EQ(names, std::vector<std::string>{"dump.json"});
  }
}

TEST(WriteFile, TheAnswerFileCheckMakesNothing) {
  const corvane_test::TempDir dir("corvane-writefile");
  struct stat before, after;
  ASSERT_EQ(stat(dir.path().c_str(), &before), 0);
  liborv::client::CheckWritable(dir / "response.json");
  ASSERT_EQ(stat(dir.path().c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_TRUE(Names(dir.path()).empty());
  // A link to a file not made yet, in a directory that exists or not.
  std::filesystem::create_symlink("later.json", dir / "later-link.json");
  liborv::client::CheckWritable(dir / "later-link.json");
  std::filesystem::create_symlink("missing/later.json", dir / "missing-link.json");
  EXPECT_THROW(liborv::client::CheckWritable(dir / "missing-link.json"), std::runtime_error);
  EXPECT_THROW(liborv::client::CheckWritable(dir / std::string(300, 'n')), std::runtime_error);
  EXPECT_THROW(liborv::client::CheckWritable(dir / "response.json/"), std::runtime_error);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"later-link.json", "missing-link.json"}));
}

// A name as long as the directory allows can be made: the answer-file check
// accepts it (and makes nothing), and the dump is then written under it.
TEST(WriteFile, TheAnswerFileCheckTakesANameOfTheLongestLength) {
  const corvane_test::TempDir dir("corvane-writefile");
  const long longest = pathconf(dir.path().c_str(), _PC_NAME_MAX);
  if (longest <= 0 || longest > 4096) GTEST_SKIP() << "no name limit here";
  const std::string name(static_cast<std::size_t>(longest), 'n');
  EXPECT_NO_THROW(liborv::client::CheckWritable(dir / name));
  EXPECT_TRUE(Names(dir.path()).empty());
  liborv::client::WriteResponseDump(dir / name, "answer");
  EXPECT_EQ(ReadAll(dir / name), "answer");
  EXPECT_THROW(liborv::client::CheckWritable(dir / (name + "n")), std::runtime_error);
}

// A new dump gets the mode a plain open gives a new file: 0666 less the umask.
TEST(WriteFile, ANewFileGetsTheModeOfAPlainOpen) {
  const corvane_test::TempDir dir("corvane-writefile");
  const mode_t before = umask(022);
  liborv::client::WriteFile(dir / "new.json", "text");
  umask(before);
  struct stat status;
  ASSERT_EQ(stat((dir / "new.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(WriteFile, DumpsOfOneExchangeCheckTheAnswerFileBeforeTheRequest) {
  const corvane_test::TempDir dir("corvane-dumps");
  const std::string request = dir / "request.json";
  const std::string response = dir / "response.json";
  const std::string missing_dir = dir / "no/such/dir/response.json";

  // The answer file is checked, not created; an existing one keeps its text.
  liborv::client::WriteRequestDump(request, "body", response);
  EXPECT_EQ(ReadAll(request), "body");
  EXPECT_FALSE(std::filesystem::exists(response));
  liborv::client::WriteFile(response, "old");
  liborv::client::CheckWritable(response);
  EXPECT_EQ(ReadAll(response), "old");
  liborv::client::WriteResponseDump(response, "answer");
  EXPECT_EQ(ReadAll(response), "answer");

  try {
    liborv::client::WriteRequestDump(std::nullopt, "body", missing_dir);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to write file: " + missing_dir);
  }
  // The request dump is written before the answer file is checked, so it
  // is there to read when that check ends the exchange.
  const std::string second_request = dir / "second-request.json";
  EXPECT_THROW(liborv::client::WriteRequestDump(second_request, "second body", missing_dir), std::runtime_error);
  EXPECT_EQ(ReadAll(second_request), "second body");
  EXPECT_THROW(liborv::client::CheckWritable(dir.path()), std::runtime_error);  // a directory

  // Unset and empty paths dump nothing and check nothing.
  EXPECT_NO_THROW(liborv::client::WriteRequestDump(std::string(), "body", std::string()));
  EXPECT_NO_THROW(liborv::client::WriteResponseDump(std::nullopt, "answer"));
}

}  // namespace
