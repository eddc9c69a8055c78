// The texts the ABS service answers with: the upload's HTML page, whose
// script line names the result file, and the result file itself.
//
// Each line format is matched by hand, as a whole line, with the service's
// white space (one of " \t\n\v\f\r") where the format has one; a backtracking
// regular expression would recurse once per character on long lines of an
// answer.
#include <stdlib.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/abs/abs_client.h"
#include "client/c_locale.h"

namespace liborv::client {

namespace {

constexpr std::string_view kEndMarker = "[ABS QUBO Solver Terminated]";
constexpr std::string_view kRowMarker = "---One-Hot(Row-by-Row)---";
constexpr std::string_view kColumnMarker = "---One-Hot(Column-by-Column)---";
constexpr std::string_view kFinalMarker = "---Final Solution---";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitOrDot(char c) { return IsDigit(c) || c == '.'; }
bool IsDigitOrMinus(char c) { return IsDigit(c) || c == '-'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A left-to-right match of one line.
class Cursor {
 public:
  explicit Cursor(std::string_view line) : line_(line) {}

  bool Literal(std::string_view text) {
    if (line_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }
  // Exactly one white-space character.
  bool Space() {
    if (pos_ >= line_.size() || !IsSpace(line_[pos_])) return false;
    ++pos_;
    return true;
  }
  // The longest run of characters that `accept`, at least one.
  template <class Accept>
  bool Run(Accept accept, std::string_view* group = nullptr) {
    const std::size_t start = pos_;
    while (pos_ < line_.size() && accept(line_[pos_])) ++pos_;
    if (group) *group = line_.substr(start, pos_ - start);
    return pos_ > start;
  }
  bool AtEnd() const { return pos_ == line_.size(); }
  std::size_t position() const { return pos_; }
  std::string_view Rest() const { return line_.substr(pos_); }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

// The text split into lines at "\n" as a line reader splits it: a last line
// without "\n" counts when it is not empty.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(pos_, stop - pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// <spaces>xmlhttp.open("GET",<space>"..<path>"); with path /result/<alnum>.txt
bool MatchScriptLine(std::string_view line, std::string_view& path) {
  Cursor c(line);
  c.Run(IsSpace);
  if (!c.Literal("xmlhttp.open(\"GET\",") || !c.Space() || !c.Literal("\"..")) return false;
  const std::size_t start = c.position();
  if (!c.Literal("/result/") || !c.Run(IsAlnum) || !c.Literal(".txt")) return false;
  const std::size_t stop = c.position();
  if (!c.Literal("\");") || !c.AtEnd()) return false;
  path = line.substr(start, stop - start);
  return true;
}

// RunTime:<space>Actual=<digits and dots>s<space>Specified=<digits>s
bool MatchRunTimeLine(std::string_view line, std::string_view& actual, std::string_view& specified) {
  Cursor c(line);
  return c.Literal("RunTime:") && c.Space() && c.Literal("Actual=") && c.Run(IsDigitOrDot, &actual) &&
         c.Literal("s") && c.Space() && c.Literal("Specified=") && c.Run(IsDigit, &specified) && c.Literal("s") &&
         c.AtEnd();
}

// Result:<space>Energy=<digits and minus>[/<digits and minus>]<space>TimeToSolution=<digits and dots>s<space>
bool MatchResultLine(std::string_view line, std::string_view& energy, std::string_view& time_to_solution) {
  Cursor c(line);
  if (!c.Literal("Result:") || !c.Space() || !c.Literal("Energy=") || !c.Run(IsDigitOrMinus, &energy)) return false;
  if (c.Literal("/") && !c.Run(IsDigitOrMinus)) return false;
  return c.Space() && c.Literal("TimeToSolution=") && c.Run(IsDigitOrDot, &time_to_solution) && c.Literal("s") &&
         c.Space() && c.AtEnd();
}

// std::stod, read in the C locale: stod takes its decimal point from the C
// library's current locale, so in a program that had set one with a decimal
// comma the file's "0.53" read as 0. Same errors as stod.
double ToDouble(std::string_view text) {
  const locale_t c_locale = CLocale();
  if (c_locale == locale_t{}) throw std::bad_alloc();
  const std::string s(text);
  char* end = nullptr;
  const int saved_errno = errno;
  errno = 0;
  const double value = strtod_l(s.c_str(), &end, c_locale);
  const bool out_of_range = errno == ERANGE;
  errno = saved_errno;
  if (end == s.c_str()) throw std::invalid_argument("stod");
  if (out_of_range) throw std::out_of_range("stod");
  return value;
}

}  // namespace

std::string ExtractResultPath(const std::string& html) {
  Lines lines(html);
  std::string_view line;
  while (lines.Next(line)) {
    // A page with CRLF line ends names its file the same way.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view path;
    if (MatchScriptLine(line, path)) return std::string(path);
  }
  throw std::invalid_argument("no filename found");
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

bool IsFinishedResultLine(const std::string& line) { return line == kEndMarker; }

bool IsResultErrorLine(const std::string& line) {
  Cursor c(line);
  if (!c.Literal("FILE") || !c.Space() || !c.Literal("ERROR")) return false;
  // At least one more character, none a line end.
  const std::string_view rest = c.Rest();
  return !rest.empty() && rest.find_first_of("\r\n") == std::string_view::npos;
}

AbsResultFile ParseResultFile(const std::string& text, double constant, double scale) {
  AbsResultFile file;
  Lines lines(text);
  std::string_view line;

  std::string_view actual, specified;
  for (;;) {
    if (!lines.Next(line)) throw std::invalid_argument("no runtime information in file");
    if (MatchRunTimeLine(line, actual, specified)) break;
  }
  file.actual_time = ToDouble(actual);
  file.specified_time = ToDouble(specified);

  std::string_view energy_text, time_to_solution;
  for (;;) {
    if (!lines.Next(line)) throw std::invalid_argument("no result information in file");
    if (MatchResultLine(line, energy_text, time_to_solution)) break;
  }
  const double energy = ToDouble(energy_text);
  file.time_to_solution = ToDouble(time_to_solution);

  for (;;) {
    if (!lines.Next(line)) throw std::invalid_argument("no spins information in file");
    if (line == kRowMarker) {
      file.one_hot_row = true;
    } else if (line == kColumnMarker) {
      file.one_hot_column = true;
    } else if (line == kFinalMarker) {
      break;
    }
  }
  if (!lines.Next(line)) throw std::invalid_argument("no spins information in file");
  std::vector<int> values;
  values.reserve(line.size());
  for (char bit : line) {
    if (bit != '0' && bit != '1') throw std::invalid_argument("invalid spins information in file");
    values.push_back(bit - '0');
  }
  file.solutions.emplace_back(std::move(values), energy / scale + constant, 1u);
  return file;
}

ABSClientResult MakeClientResult(const std::string& text, double constant, double scale) {
  AbsResultFile file = ParseResultFile(text, constant, scale);
  ABSClientResult result;
  result.solutions = std::move(file.solutions);
  result.timing.actual_time = file.actual_time;
  result.timing.specified_time = file.specified_time;
  result.timing.time_to_solution = file.time_to_solution;
  result.one_hot_row = file.one_hot_row;
  result.one_hot_column = file.one_hot_column;
  return result;
}

}  // namespace liborv::client
