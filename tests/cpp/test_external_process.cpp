// The external process client: command splitting and lookup, the problem
// text, answer parsing, and runs of real child processes (small shell
// scripts standing in for annealer programs).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client/external_process/annealer_process.h"
#include "client/external_process/command_line.h"
#include "client/external_process/external_process_client.h"
#include "client/external_process/qubo_text.h"
#include "core/poly.h"
#include "counting_sigint.h"
#include "scoped_env.h"
#include "temp_files.h"

namespace {

using liborv::Binary;
using liborv::Poly;
using liborv::TermKey;
using liborv::client::AppendNumber;
using liborv::client::ExternalProcessAnnealerClient;
using liborv::client::FindProgram;
using liborv::client::PackedQubo;
using liborv::client::ParseAnnealerAnswer;
using liborv::client::QuboTextProducer;
using liborv::client::RunAnnealerProgram;
using liborv::client::SparseQubo;
using liborv::client::SplitCommandLine;
using Clock = std::chrono::steady_clock;
using corvane_test::ScopedEnv;

// ---- helpers -------------------------------------------------------------------------

// A temporary directory for small shell scripts and the files they write.
class ScriptDir : public corvane_test::TempDir {
 public:
  ScriptDir() : TempDir("corvane_extproc") {}
  std::string Script(const std::string& name, const std::string& body) const {
    // The path is absolute if the directory's is, and the name holds no space, so the result can
    // serve both as a program word and as the start of a command line.
    const std::string file = *this / name;
    // The stream is a temporary, so it is flushed and closed when this statement ends. That
    // matters because Linux refuses to execute a file that is still open for writing.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    chmod(file.c_str(), 0755);
    return file;
  }
  std::string Read(const std::string& name) const { return corvane_test::ReadAll(*this / name); }
};

// Runs a producer to its end and joins its pieces. The loop relies on Next appending to the string
// it gets, so the text is not cleared between calls; a false return adds nothing more.
template <class Problem>
std::string WholeText(const Problem& problem, std::int64_t timeout) {
  QuboTextProducer<Problem> producer(problem, timeout);
  std::string text;
  while (producer.Next(text)) {
  }
  return text;
}

// The energy is x0 - 2*x0*x1 + 3*x1 + 0.5. The runs below count on its values: 2.5 for the answer
// "1 1", 1.5 for "1 0" and 3.5 for "0 1". Changing a coefficient changes the expected input text
// as well.
Poly<Binary, double> Example() {
  Poly<Binary, double> p;
  p.AddTerm(TermKey<Binary>{0}, 1.0);
  p.AddTerm(TermKey<Binary>{0, 1}, -2.0);
  p.AddTerm(TermKey<Binary>{1}, 3.0);
  p.AddConstant(0.5);
  return p;
}

// The timeout set here has two uses: it bounds the run, and it is written as the first line of the
// problem text that the program reads.
ExternalProcessAnnealerClient ClientFor(const std::string& command, std::int64_t timeout) {
  ExternalProcessAnnealerClient c;
  c.parameters.set_command(command);
  c.parameters.set_timeout(timeout);
  return c;
}

// Waits up to about two seconds (200 tries, 10 ms apart) for the process to vanish. The text comes
// from a script's "echo $$"; stol stops at the trailing newline, and throws if the script wrote
// nothing.
bool ProcessGone(const std::string& pid_text) {
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  for (int i = 0; i < 200; ++i) {
    // Signal 0 delivers nothing and just asks whether the process exists. A killed child that
    // nobody has waited for still exists as a zombie, so ESRCH shows that it was reaped as well as
    // killed.
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// ---- command text ----------------------------------------------------------------------

struct SplitCase {
  std::string text;
  std::vector<std::string> words;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, Words) { EXPECT_EQ(SplitCommandLine(GetParam().text), GetParam().words); }

// The rules these cases fix: the space separates words and a tab does not; quotes around a whole
// word are removed, and "" gives an empty word; quotes inside a word protect its spaces but stay
// in the text; a backslash makes a quote literal; an unterminated quote is kept with the rest of
// the line as one word. Nothing is expanded, so $HOME and *.txt stay as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    testing::Values(SplitCase{"solver --runs 10", {"solver", "--runs", "10"}},
                    SplitCase{"solver | tee log", {"solver", "|", "tee", "log"}},
                    SplitCase{"  a   b  ", {"a", "b"}}, SplitCase{"", {}}, SplitCase{"   ", {}},
                    SplitCase{"a\tb c", {"a\tb", "c"}}, SplitCase{"\"a b\" c", {"a b", "c"}},
                    SplitCase{"a \"\" b", {"a", "", "b"}}, SplitCase{"--name=\"a b\" x", {"--name=\"a b\"", "x"}},
                    SplitCase{"say \\\"hi\\\"", {"say", "\"hi\""}}, SplitCase{"$HOME *.txt;rm", {"$HOME", "*.txt;rm"}},
                    SplitCase{"\"unterminated x", {"\"unterminated x"}}));

TEST(FindProgram, LooksInPathOnlyAndSkipsEmptyEntries) {
  ScriptDir bin, cwd;
  bin.Script("corvane-test-solver", "exit 0");
  cwd.Script("corvane-test-shadow", "exit 0");
  // The leading colon and the double colon make empty PATH entries. A POSIX shell reads an empty
  // entry as the working directory; the lookup must skip it instead, which the shadow program
  // below checks.
  ScopedEnv path("PATH", (":" + bin.path() + "::/usr/bin").c_str());
  EXPECT_EQ(FindProgram("corvane-test-solver"), bin.path() + "/corvane-test-solver");
  // A file of that name in the working directory is never taken.
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  EXPECT_THROW(FindProgram("corvane-test-shadow"), std::system_error);
  // A name containing a slash bypasses PATH and comes back unchanged, even though the same file is
  // not found by its bare name.
  EXPECT_EQ(FindProgram("./corvane-test-shadow"), "./corvane-test-shadow");
  // The working directory belongs to the whole process, so it is put back before later checks and
  // tests run.
  ASSERT_EQ(chdir(old_cwd), 0);
  // A file that is not executable is passed over.
  std::ofstream(bin.path() + "/plain") << "x";
  EXPECT_THROW(FindProgram("plain"), std::system_error);
  // So is a directory (it has the execute bit), for a program of that name
  // further on.
  ScriptDir later;
  later.Script("corvane-test-both", "exit 0");
  ASSERT_EQ(mkdir((bin.path() + "/corvane-test-both").c_str(), 0755), 0);
  {
    // This PATH holds just the two directories, with the one containing the directory entry first.
    // The inner scope ends before the lookup of sh, which needs /usr/bin from the outer PATH
    // again.
    ScopedEnv both("PATH", (bin.path() + ":" + later.path()).c_str());
    EXPECT_EQ(FindProgram("corvane-test-both"), later.path() + "/corvane-test-both");
  }
  EXPECT_EQ(FindProgram("sh"), "/usr/bin/sh");
}

// ---- problem text -------------------------------------------------------------------------

struct NumberCase {
  double value;
  const char* text;
};

class RealNumberText : public testing::TestWithParam<NumberCase> {};

// Compares with a default stream, which writes six significant digits: 0.1234567 becomes 0.123457.
// Exponent form starts below 0.0001 and from 1000000 up, so 0.0001 and 100000 stay plain while
// 0.00001 becomes 1e-05.
TEST_P(RealNumberText, AsAStreamWritesIt) {
  std::string out;
  AppendNumber(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
  std::ostringstream stream;
  stream << GetParam().value;
  EXPECT_EQ(out, stream.str());
}

INSTANTIATE_TEST_SUITE_P(Cases, RealNumberText,
                         testing::Values(NumberCase{1.0, "1"}, NumberCase{-2.5, "-2.5"},
                                         NumberCase{0.1234567, "0.123457"}, NumberCase{1234567.0, "1.23457e+06"},
                                         NumberCase{0.00001, "1e-05"}, NumberCase{100000.0, "100000"},
                                         NumberCase{0.0001, "0.0001"}, NumberCase{0.0, "0"}));

// The text is the timeout, the variable count n, the rows of the upper triangle and the constant,
// one per line. Row i starts at the diagonal and holds n - i numbers, so for two variables "1 -2"
// is (0,0) and (0,1), and "3" is (1,1).
TEST(QuboText, PolynomialRowsHeaderAndConstant) {
  EXPECT_EQ(WholeText(SparseQubo<double>(Example(), 0), 1000), "1000\n2\n1 -2\n3\n0.5\n");
  // Sized to the caller's variable count: the missing rows are zeros.
  EXPECT_EQ(WholeText(SparseQubo<double>(Example(), 3), 7), "7\n3\n1 -2 0\n3 0\n0\n0.5\n");
  // The highest index sets the size, so index 2 gives three variables. Variable 1 occurs in no
  // term but still gets its row "0 0", and a polynomial without a constant still ends with "0".
  Poly<Binary, int> ints;
  ints.AddTerm(TermKey<Binary>{2}, -7);
  ints.AddTerm(TermKey<Binary>{0, 2}, 4);
  EXPECT_EQ(WholeText(SparseQubo<int>(ints, 0), 5), "5\n3\n0 0 4\n0 0\n-7\n0\n");
  // A constant alone is a problem of one variable.
  EXPECT_EQ(WholeText(SparseQubo<int>(Poly<Binary, int>(3), 0), 0), "0\n1\n0\n3\n");
}

TEST(QuboText, PackedMatrixAndEmptyMatrix) {
  // Six cells for n = 3, which is n(n+1)/2: row 0 is 1 -2 0.5, row 1 is 3 0, row 2 is 4. The
  // packed order is the same as the order of the text.
  const double cells[] = {1, -2, 0.5, 3, 0, 4};
  EXPECT_EQ(WholeText(PackedQubo<double>(cells, 3, -1.0), 10), "10\n3\n1 -2 0.5\n3 0\n4\n-1\n");
  // With n = 0 there are no cells to read, so a null pointer is accepted and the text goes
  // straight from the size to the constant.
  EXPECT_EQ(WholeText(PackedQubo<int>(nullptr, 0, 2), 10), "10\n0\n2\n");
  EXPECT_DOUBLE_EQ(PackedQubo<double>(cells, 3, -1.0).Energy({1, 1, 1}), 1 - 2 + 0.5 + 3 + 4 - 1);
}

// The text of a big problem must not be built in memory at once. Clearing the piece after each
// call makes its size that of one step; about 4 MB in pieces under 128 KiB needs at least 31 of
// them.
TEST(QuboText, LargeProblemComesInBoundedPieces) {
  Poly<Binary, int> p;
  p.AddTerm(TermKey<Binary>{0, 1999}, 1);
  SparseQubo<int> problem(p, 0);
  QuboTextProducer<SparseQubo<int>> producer(problem, 1);
  std::size_t total = 0, pieces = 0, largest = 0;
  std::string piece;
  while (producer.Next(piece)) {
    largest = std::max(largest, piece.size());
    total += piece.size();
    ++pieces;
    piece.clear();
  }
  EXPECT_GT(pieces, 10u);
  EXPECT_LT(largest, std::size_t(1) << 17);
  // In order: "1\n" is 2 characters, "2000\n" is 5, the triangle has 2000*2001/2 numbers of 2
  // characters each, and the constant "0\n" is 2. Together that is 4002009.
  EXPECT_EQ(total, 2u + 5u + 2000u * 2001u + 2u);  // every number "0"/"1" and its separator
}

// Bad problems are refused by the constructors, before a producer or a program exists. The first
// check rethrows from its inner catch so that both the message and the exception type are tested.
TEST(QuboText, RefusesCubicTermsAndNonFiniteNumbers) {
  Poly<Binary, double> cubic;
  cubic.AddTerm(TermKey<Binary>{0, 1, 2}, 1.0);
  EXPECT_THROW(
      {
        try {
          SparseQubo<double>(cubic, 0);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "argument poly must be quadratic equation");
          throw;
        }
      },
      std::invalid_argument);
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    Poly<Binary, double> p;
    p.AddTerm(TermKey<Binary>{0}, bad);
    EXPECT_THROW(SparseQubo<double>(p, 0), std::invalid_argument);
    // The bad number sits at (0,1), off the diagonal. In the next check n = 1 reads just the first
    // cell, 1.0, so there the constant alone causes the refusal.
    const double cells[] = {1.0, bad, 2.0};
    EXPECT_THROW(PackedQubo<double>(cells, 2, 0.0), std::invalid_argument);
    EXPECT_THROW(PackedQubo<double>(cells, 1, bad), std::invalid_argument);
  }
}

// The sum 2 * 2147483647 = 4294967294 overflows an int but is exact in a double, so the energy
// must not be added up in the coefficient type.
TEST(QuboText, IntegerEnergyIsExactBeyondThirtyTwoBits) {
  Poly<Binary, int> p;
  p.AddTerm(TermKey<Binary>{0}, std::numeric_limits<int>::max());
  p.AddTerm(TermKey<Binary>{1}, std::numeric_limits<int>::max());
  EXPECT_EQ(SparseQubo<int>(p, 0).Energy({1, 1}), 2.0 * std::numeric_limits<int>::max());
  // The problem was sized to three variables, and two values do not cover it: the answer's length
  // is checked against that size, not against the variables used in terms.
  EXPECT_THROW(SparseQubo<int>(p, 3).Energy({1, 1}), std::out_of_range);
}

// ---- answers -------------------------------------------------------------------------------

struct AnswerCase {
  std::string output;
  std::uint64_t n;
  std::vector<int> values;  // empty: invalid
};

class AnswerTest : public testing::TestWithParam<AnswerCase> {};

// A refused answer is quoted in the error message with the whitespace at both ends removed, so the
// test trims the output in the same way to build the text it expects.
TEST_P(AnswerTest, ParsedOrRefused) {
  const AnswerCase& c = GetParam();
  if (!c.values.empty()) {
    EXPECT_EQ(ParseAnnealerAnswer(c.output, c.n), c.values);
    return;
  }
  const std::size_t first = c.output.find_first_not_of(" \t\n\v\f\r");
  // The length is last + 1 - first: for "0\n1" that is 2 + 1 - 0 = 3, so inner whitespace
  // survives. Output that is blank throughout has no first position and gives empty brackets.
  const std::string trimmed =
      first == std::string::npos ? "" : c.output.substr(first, c.output.find_last_not_of(" \t\n\v\f\r") + 1 - first);
  try {
    ParseAnnealerAnswer(c.output, c.n);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "This solver result is invalid. [" + trimmed + "]");
  }
}

// An answer is n words, each exactly 0 or 1, with a single space between neighbours. Whitespace
// around the whole is ignored, but a double space or a newline between words is refused, as are
// "01", "1.0", and a count above or below n. With n = 0 both tested outputs are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTest,
    testing::Values(AnswerCase{"0 1\n", 2, {0, 1}}, AnswerCase{"  1 0  ", 2, {1, 0}},
                    AnswerCase{"\r\n\t1\v\f", 1, {1}}, AnswerCase{"0  1", 2, {}}, AnswerCase{"0\n1", 2, {}},
                    AnswerCase{"", 1, {}}, AnswerCase{"0 1 1", 2, {}}, AnswerCase{"0", 2, {}},
                    AnswerCase{"01", 1, {}}, AnswerCase{"1.0", 1, {}}, AnswerCase{"-1", 1, {}},
                    AnswerCase{"0 2", 2, {}}, AnswerCase{"", 0, {}}, AnswerCase{"0", 0, {}}));

// ---- runs of real programs --------------------------------------------------------------------

TEST(AnnealerRun, InputReachesTheProgramWhichSeesEndOfFile) {
  // The scripts write next to themselves through $(dirname "$0"), so the test finds the files
  // whatever the child's working directory is.
  ScriptDir dir;
  // `cat` reads to end of file: it finishes only because the input is closed.
  const std::string prog = dir.Script("p", "cat > \"$(dirname \"$0\")/input\"; echo '1 1'");
  auto c = ClientFor(prog, 10000);
  auto result = c.Solve(Example());
  ASSERT_TRUE(result);
  EXPECT_EQ(dir.Read("input"), "10000\n2\n1 -2\n3\n0.5\n");
  ASSERT_EQ(result->solutions.size(), 1u);
  EXPECT_EQ(result->solutions[0].values, (std::vector<int>{1, 1}));
  EXPECT_DOUBLE_EQ(result->solutions[0].energy, 2.5);
  EXPECT_EQ(result->solutions[0].frequency, 1u);
  EXPECT_GE(result->timing.annealing_time, 0.0);
  // The time is reported in whole units, so it equals its own floor; a very quick run may give 0.
  EXPECT_EQ(result->timing.annealing_time, std::floor(result->timing.annealing_time));
}

// The script emits 1000000 spaces before it reads, more than a default Linux pipe holds. A client
// that sent its whole input first and read afterwards would wait on the program while the program
// waits on it.
TEST(AnnealerRun, LargeInputIsStreamedWhileOutputIsDrained) {
  ScriptDir dir;
  // Writes much output before reading anything: neither side may block.
  const std::string prog =
      dir.Script("p", "head -c 1000000 /dev/zero | tr '\\0' ' '; wc -c > \"$(dirname \"$0\")/count\"; echo 1");
  Poly<Binary, int> p;
  p.AddTerm(TermKey<Binary>{0}, 1);
  p.AddTerm(TermKey<Binary>{1499}, 1);
  auto c = ClientFor(prog, 20000);
  // 1500 rows of "0 0 ... 0": the answer of one word is refused, after the
  // whole input went through.
  EXPECT_THROW(c.Solve(p), std::runtime_error);
  // In order: "20000\n" is 6 bytes, "1500\n" is 5, the triangle has 1500*1501/2 one-digit numbers
  // with a separator each, and "0\n" is 2. Together that is 2251513.
  const std::size_t expected = 6 + 5 + 1500u * 1501u + 2;
  EXPECT_EQ(std::stoul(dir.Read("count")), expected);
}

TEST(AnnealerRun, TimeOutKillsAndReapsTheProgram) {
  ScriptDir dir;
  // With exec, sleep takes over the shell's process and keeps its id, so the id in the file is
  // that of the process to be killed. Without exec, sleep would be a second process that outlives
  // the shell.
  const std::string prog = dir.Script("p", "echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 30");
  auto c = ClientFor(prog, 300);
  const auto start = Clock::now();
  try {
    c.Solve(Example());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Timeout.");
  }
  // The bound lies well under the 30 seconds of sleep, so passing shows that the run was cut
  // short, and it leaves room for a slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(ProcessGone(dir.Read("pid")));
}

TEST(AnnealerRun, EndlessOutputIsStoppedAtTheLimit) {
  ScriptDir dir;
  const std::string prog = dir.Script("p", "echo $$ > \"$(dirname \"$0\")/pid\"; exec yes 1");
  const auto start = Clock::now();
  try {
    // The producer returns false at once, so the program gets no input. The timeout of 60000 is
    // far away, which leaves the output limit of 100000 bytes as what ends this run.
    RunAnnealerProgram({prog}, 60000, [](std::string&) { return false; }, 100000);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The program wrote more than 100000 bytes to its standard output.");
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(ProcessGone(dir.Read("pid")));
  // The client's own limit: an answer of n values plus room for whitespace.
  auto c = ClientFor(prog, 60000);
  EXPECT_THROW(c.Solve(Example()), std::runtime_error);
  // Output up to the limit is kept whole.
  const std::string exact = dir.Script("q", "head -c 100000 /dev/zero");
  // Exactly 100000 bytes is still accepted; the error is for more than the limit, not for reaching
  // it.
  EXPECT_EQ(RunAnnealerProgram({exact}, 60000, [](std::string&) { return false; }, 100000).output.size(), 100000u);
}

TEST(AnnealerRun, WordsWithANulCharacterAreRefused) {
  // The length is given because a string built from the literal alone would stop at the NUL and be
  // empty. Program arguments are NUL-terminated, so "/bin/true", NUL, "x" would otherwise be cut
  // to "/bin/true" and run. The two cases put the NUL in the program name and in an argument.
  const std::string nul("\0", 1);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"/bin/true" + nul + "x"}, std::vector<std::string>{"/bin/echo", "a" + nul}}) {
    try {
      RunAnnealerProgram(words, 1000, [](std::string&) { return false; });
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "command contains a NUL character");
    }
  }
}

TEST(AnnealerRun, ANegativeTimeOutIsRefusedBeforeTheProgramStarts) {
  ScriptDir dir;
  const std::string prog = dir.Script("p", "touch \"$(dirname \"$0\")/started\"; echo 1");
  try {
    RunAnnealerProgram({prog}, -1, [](std::string&) { return false; });
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "timeout must be >= 0");
  }
  struct stat st {};
  // A nonzero result from stat means the marker file does not exist, that is, the script did not
  // get as far as its touch.
  EXPECT_NE(stat((dir.path() + "/started").c_str(), &st), 0);
}

TEST(AnnealerRun, ProgramThatNeverReadsCannotBlockTheWrite) {
  ScriptDir dir;
  const std::string prog = dir.Script("p", "exec sleep 30");
  Poly<Binary, int> p;
  // A thousand variables give 1000*1001 = 1001000 bytes of triangle. A blocking write would stick
  // once the pipe is full and the timeout would not be noticed until the sleep ended.
  p.AddTerm(TermKey<Binary>{0, 999}, 1);  // about 1 MB of input, beyond any pipe buffer
  auto c = ClientFor(prog, 300);
  const auto start = Clock::now();
  EXPECT_THROW(c.Solve(p), std::runtime_error);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// The script prints a valid answer for the example, so the failure comes from the limit itself:
// zero means no time at all, not an unlimited wait.
TEST(AnnealerRun, TimeOutZeroAlwaysTimesOut) {
  ScriptDir dir;
  auto c = ClientFor(dir.Script("p", "echo 1 1"), 0);
  EXPECT_THROW(c.Solve(Example()), std::runtime_error);
}

TEST(AnnealerRun, ExitingEarlyOrClosingOutputEndsTheWait) {
  ScriptDir dir;
  Poly<Binary, int> big;
  big.AddTerm(TermKey<Binary>{0, 999}, 1);
  // Answers without reading the 1 MB input and exits: the write stops (no
  // SIGPIPE ends this process) and the answer counts.
  auto early = ClientFor(dir.Script("early", "printf '0 %.0s' $(seq 999); echo 1"), 10000);
  // printf reuses its format for each of the 999 arguments and %.0s prints none of their text,
  // which gives "0 " 999 times. The final echo adds the 1, making 1000 values with the last one
  // set.
  auto r = early.Solve(big);
  EXPECT_EQ(r->solutions[0].values.size(), 1000u);
  EXPECT_EQ(r->solutions[0].values.back(), 1);
  // Closes its output and keeps running: the call returns at once, and the
  // program is killed.
  const std::string closer =
      dir.Script("closer", "echo $$ > \"$(dirname \"$0\")/pid\"; echo '0 1'; exec >&-; exec sleep 30");
  // After exec >&- neither the shell nor the sleep that replaces it holds the output pipe, so the
  // client sees end of file while the process is still alive. End of output, not exit, completes
  // the answer.
  auto c = ClientFor(closer, 20000);
  const auto start = Clock::now();
  r = c.Solve(Example());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r->solutions[0].values, (std::vector<int>{0, 1}));
  EXPECT_TRUE(ProcessGone(dir.Read("pid")));
}

// The answer is judged by standard output alone: status 3 does not discard it, and the text on
// standard error does not get mixed into it.
TEST(AnnealerRun, ExitStatusAndStandardErrorDoNotMatter) {
  ScriptDir dir;
  auto c = ClientFor(dir.Script("p", "echo noise >&2; echo '1 0'; exit 3"), 10000);
  EXPECT_EQ(c.Solve(Example())->solutions[0].values, (std::vector<int>{1, 0}));
}

TEST(AnnealerRun, ArgumentsArePassedWithoutAShell) {
  ScriptDir dir;
  const std::string prog = dir.Script("p", "for a in \"$@\"; do echo \"[$a]\"; done > \"$(dirname \"$0\")/args\"; echo 1 1");
  // The command line is split by the client and passed as an argument list. The bar and $HOME
  // therefore arrive as plain words, and "a b" arrives as one argument without its quotes.
  auto c = ClientFor(prog + " --runs 10 | tee $HOME \"a b\"", 10000);
  c.Solve(Example());
  EXPECT_EQ(dir.Read("args"), "[--runs]\n[10]\n[|]\n[tee]\n[$HOME]\n[a b]\n");
}

TEST(AnnealerRun, DescriptorsDoNotLeakIntoTheProgram) {
  ScriptDir dir;
  const int leaky = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 3);
  // The shell replaces $$ with its own id, so ls lists the descriptors of the script's shell
  // rather than its own. The redirection belongs to ls alone and leaves the shell's output free
  // for the answer.
  const std::string prog = dir.Script("p", "ls /proc/$$/fd > \"$(dirname \"$0\")/fds\"; echo 1 1");
  auto c = ClientFor(prog, 10000);
  c.Solve(Example());
  close(leaky);
  std::istringstream fds(dir.Read("fds"));
  std::vector<int> open_fds;
  for (int fd; fds >> fd;) open_fds.push_back(fd);
  // Besides 0, 1 and 2 the shell holds only its script open, far above.
  EXPECT_EQ(std::count(open_fds.begin(), open_fds.end(), leaky), 0) << dir.Read("fds");
  // Standard input, output and error must still be there; this also catches an empty listing,
  // which would satisfy the count above without proving anything.
  EXPECT_GE(open_fds.size(), 3u);
}

// Settings are looked at in a fixed order: first the timeout, then the command, then whether the
// command has a word in it, and last whether the program can be found and executed. Each step here
// repairs one cause and meets the next.
TEST(AnnealerRun, StartFailuresAndSettings) {
  ExternalProcessAnnealerClient c;
  try {
    c.Solve(Example());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "timeout is not set.");
  }
  c.parameters.set_timeout(1000);
  try {
    c.Solve(Example());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "command is not set");
  }
  // A refused value leaves the earlier setting in place, which the next line confirms.
  EXPECT_THROW(c.parameters.set_timeout(-1), std::invalid_argument);
  EXPECT_EQ(*c.parameters.timeout(), 1000);
  c.parameters.set_command("   ");
  EXPECT_THROW(c.Solve(Example()), std::invalid_argument);
  c.parameters.set_command("corvane-no-such-program-anywhere");
  EXPECT_THROW(c.Solve(Example()), std::system_error);
  c.parameters.set_command("/etc/passwd");  // not executable
  EXPECT_THROW(c.Solve(Example()), std::system_error);
  // A copy is independent of the original.
  ExternalProcessAnnealerClient copy = c;
  copy.parameters.set_timeout(5);
  EXPECT_EQ(*c.parameters.timeout(), 1000);
}

TEST(AnnealerRun, TooManyVariablesAreRefusedBeforeAnythingStarts) {
  // The program does not exist, so a lookup made first would fail with system_error. Getting
  // out_of_range shows that the size is checked earlier. Index 65536 means 65537 variables, one
  // above the maximum.
  ExternalProcessAnnealerClient c = ClientFor("corvane-no-such-program-anywhere", 1000);
  Poly<Binary, double> p;
  p.AddTerm(TermKey<Binary>{65536}, 1.0);
  try {
    c.Solve(p);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "The problem size is 65537 and exceeds the maximum number of bits of 65536");
  }
  // This is the largest 32-bit index. Adding one to it in 32 bits would wrap the size to 0 and
  // slip under the limit, so the size has to be computed in a wider type.
  p.AddTerm(TermKey<Binary>{4294967295u}, 1.0);
  EXPECT_THROW(c.Solve(p), std::out_of_range);
}

TEST(AnnealerRun, SigIntEndsTheWaitKillsTheProgramAndRestoresTheHandler) {
  // Puts a counting SIGINT handler in place before the run. Afterwards it must be in force again
  // with a count of 0, because the signal sent during the run goes to the client's own handling.
  const corvane_test::CountingSigInt previous;
  ScriptDir dir;
  // The client starts the script directly, so $PPID is this test process, and the script
  // interrupts its own caller before it goes to sleep.
  const std::string prog = dir.Script("p", "echo $$ > \"$(dirname \"$0\")/pid\"; kill -INT $PPID; exec sleep 30");
  auto c = ClientFor(prog, 20000);
  const auto start = Clock::now();
  try {
    c.Solve(Example());
    // Unlike FAIL, this does not return from the test, so the checks of the process and the
    // handler still run.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KeyboardInterrupt");
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(ProcessGone(dir.Read("pid")));
  EXPECT_TRUE(corvane_test::CountingSigInt::InForce());
  EXPECT_EQ(corvane_test::CountingSigInt::Calls(), 0);
}

// A process that ignores SIGINT (a shell's background job) is not stopped by
// one: the program runs to its end and its answer is read.
TEST(AnnealerRun, AnIgnoredSigIntLeavesTheRunAlone) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &saved);
  ScriptDir dir;
  // Reading to end of file first means the signal arrives once the input is through. The pause of
  // 0.3 seconds then gives a client that wrongly reacted time to stop before the answer is
  // written.
  auto c = ClientFor(dir.Script("p", "cat > /dev/null; kill -INT $PPID; sleep 0.3; echo 1 0"), 20000);
  const auto result = c.Solve(Example());
  struct sigaction now {};
  // One call restores the saved action and also reports the one it replaces, which shows whether
  // Solve left SIGINT ignored.
  sigaction(SIGINT, &saved, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->solutions.size(), 1u);
  EXPECT_EQ(result->solutions[0].values, (std::vector<int>{1, 0}));
  EXPECT_DOUBLE_EQ(result->solutions[0].energy, 1.5);
}

TEST(AnnealerRun, PackedMatrixSolve) {
  ScriptDir dir;
  const double cells[] = {1, -2, 3};
  auto c = ClientFor(dir.Script("p", "cat > /dev/null; echo 1 1"), 10000);
  auto r = c.SolvePacked(cells, 2, 0.5);
  EXPECT_DOUBLE_EQ(r->solutions[0].energy, 2.5);
  // The integer cells take the same path with another constant: 1 - 2 + 3 + 4 = 6, reported as a
  // double like the other energies.
  const int icells[] = {1, -2, 3};
  EXPECT_DOUBLE_EQ(c.SolvePacked(icells, 2, 4)->solutions[0].energy, 6.0);
}

}  // namespace
