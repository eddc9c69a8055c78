/*
 * Cuts a command text into words in one pass and turns a program name into the path to execute.
 * Quotes stay in a word while it is gathered, because UnquoteWord needs them to decide whether an
 * outer pair goes. The functions keep no state between calls, so each lookup reads the environment
 * and the file system anew.
 */
#include "client/external_process/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace liborv::client {

namespace {

bool IsQuoteAt(const std::string& s, std::size_t i) { return s[i] == '"' && (i == 0 || s[i - 1] != '\\'); }

std::string UnquoteWord(std::string word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only the backslash is skipped; the next round copies the quote, so the four characters a\"b
    // become a"b. Other backslashes are kept.
    if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == '"') continue;
    out.push_back(word[i]);
  }
  return out;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  const std::size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string fallback(size, '\0');
  confstr(_CS_PATH, fallback.data(), size);
  // The size confstr reports counts the terminating NUL, which must not become part of the last
  // directory.
  fallback.resize(size - 1);
  return fallback;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool inside_quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' && !inside_quotes) {
      if (in_word) words.push_back(UnquoteWord(std::move(word)));
      // The word was moved from, so its content is unspecified until it is cleared.
      word.clear();
      in_word = false;
      continue;
    }
    if (IsQuoteAt(text, i)) inside_quotes = !inside_quotes;
    word.push_back(c);
    in_word = true;
  }
  if (in_word) words.push_back(UnquoteWord(std::move(word)));
  return words;
}

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const std::string path = SearchPath();
  std::size_t begin = 0;
  // For "/a:/b" begin goes 0, 3, 6 and the loop ends, 6 being past the size of 5.
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(begin, end - begin);
    if (!dir.empty() && !name.empty()) {
      std::string candidate = dir;
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    begin = end + 1;
  }
  throw std::system_error(ENOENT, std::generic_category(), "cannot start the program \"" + name + "\"");
}

}  // namespace liborv::client
