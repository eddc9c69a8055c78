// The Gurobi client against the stand-in library built beside the tests
// (tests/fake_gurobi), which logs every call it receives. The loader's state
// is process-wide and a successful load is final, so every test here shares
// the one stand-in; the tests of a missing library run in child interpreters
// on the Python side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "client/class_names.h"
#include "client/gurobi/gurobi_client.h"
#include "client/gurobi/gurobi_loader.h"
#include "core/matrix.h"
#include "counting_sigint.h"
#include "fake_gurobi_fixture.h"

namespace {

using liborv::Binary;
using liborv::Condition;
using liborv::ConditionKind;
using liborv::ConstraintTerm;
using liborv::Ising;
using liborv::Poly;
using liborv::TermKey;
using namespace liborv::client;
using gurobi_test::Make;
using gurobi_test::ScopedEnv;

using BPoly = Poly<Binary, double>;
using BIPoly = Poly<Binary, int>;

// ---- pure parts -------------------------------------------------------------------

TEST(GurobiLoaderPaths, DefaultCandidatesWithoutAndWithHome) {
  {
    // The variable is removed for this block only, so the list holds just the 40 built-in places.
    // Each directory is tried with lib and then lib64.
    ScopedEnv home("GUROBI_HOME", nullptr);
    const auto paths = DefaultGurobiLibraryPaths();
    ASSERT_EQ(paths.size(), 40u);
    EXPECT_EQ(paths[0], "/opt/gurobi951/linux64/lib/libgurobi95.so");
    EXPECT_EQ(paths[1], "/opt/gurobi951/linux64/lib64/libgurobi95.so");
    EXPECT_EQ(paths[2], "/opt/gurobi/linux64/lib/libgurobi95.so");
    EXPECT_EQ(paths[4], "/opt/gurobi950/linux64/lib/libgurobi95.so");
    EXPECT_EQ(paths.back(), "/opt/gurobi/linux64/lib64/libgurobi75.so");
  }
  {
    // A variable set to empty text still counts as set: it puts 60 - 40 = 20 entries in front,
    // with nothing before "/lib", and the built-in list then starts at index 20.
    ScopedEnv home("GUROBI_HOME", "");
    const auto paths = DefaultGurobiLibraryPaths();
    ASSERT_EQ(paths.size(), 60u);
    EXPECT_EQ(paths[0], "/lib/libgurobi95.so");
    EXPECT_EQ(paths[1], "/lib64/libgurobi95.so");
    EXPECT_EQ(paths[4], "/lib/libgurobi91.so");
    EXPECT_EQ(paths[20], "/opt/gurobi951/linux64/lib/libgurobi95.so");
  }
  {
    ScopedEnv home("GUROBI_HOME", "/g/");
    // The value is joined as it stands, so a trailing slash gives a double one in the path.
    EXPECT_EQ(DefaultGurobiLibraryPaths()[0], "/g//lib/libgurobi95.so");
  }
}

TEST(GurobiLoaderPaths, JoinAndConcat) {
  EXPECT_EQ(JoinStrings({}, ", "), "");
  EXPECT_EQ(JoinStrings({"a"}, ", "), "a");
  // Empty elements keep their separators; they are not skipped.
  EXPECT_EQ(JoinStrings({"a", "", "c"}, ", "), "a, , c");
  EXPECT_EQ(ConcatStrings(std::string("x"), "y", std::string("z")), "xyz");
}

TEST(GurobiApiTable, HasEverySlotInOrder) {
  EXPECT_EQ(GurobiEntryPointCount(), 172u);
  EXPECT_STREQ(GurobiEntryPointName(0), "GRBisqp");
  EXPECT_STREQ(GurobiEntryPointName(171), "GRBsync");
  // Valid indices run from 0 to 171. One past the end gives a null pointer, which a loop over the
  // names can use as its end.
  EXPECT_EQ(GurobiEntryPointName(172), nullptr);
}

// The loader's outcome before any library has been loaded: checked in a
// process of its own (a successful load is final for a process, and the
// stand-in is loaded by the other tests of this binary). The checks run in
// the child and report through its exit code.
int LoaderFromScratch() {
  int failures = 0;
  // Failed checks are only counted, since the count becomes the exit code of the child and 0 is
  // what the parent expects.
  const auto check = [&failures](bool ok) { failures += ok ? 0 : 1; };
  unsetenv("GUROBI_HOME");
  // Before any load every slot is empty.
  try {
    GRBenv* env = nullptr;
    // The table holds function objects, so calling an empty slot throws std::bad_function_call
    // instead of jumping through a null pointer.
    gurobi_api.GRBloadenv(&env, nullptr);
    check(false);
  } catch (const std::bad_function_call&) {
  }
  const std::string missing = "/no/such/dir/libgurobi.so";
  // The caller's path is tried first and the default places after it, which is the order the
  // failure text must list them in.
  const auto failed = LoadGurobiDynamicLibrary({missing});
  const auto candidates = DefaultGurobiLibraryPaths();
  // A machine with Gurobi installed in a default place loads it here; the
  // failure text cannot be seen there.
  if (failed.index() == 0) return 0;
  std::vector<std::string> tried{missing};
  tried.insert(tried.end(), candidates.begin(), candidates.end());
  check(std::get<1>(failed).text == "Could not find the Gurobi shared library. Looked in: [" +
                                        JoinStrings(tried, ", ") +
                                        "]. If you know where it is, pass the full path to "
                                        "'LoadGurobiDynamicLibrary()'.");
  // Without a library the probe answers false; it does not throw.
  check(!ProbeGurobiEnvironment());
  // A failed attempt is not final: two threads now ask at once with the right
  // path, exactly one opens it, and both see the same outcome.
  GurobiLoadStatus first, second;
  // The other thread writes second, and it is read only after join(), so the test itself needs no
  // lock.
  std::thread other([&second] { second = LoadGurobiDynamicLibrary({CORVANE_FAKE_GUROBI}); });
  first = LoadGurobiDynamicLibrary({CORVANE_FAKE_GUROBI});
  other.join();
  const std::string found = std::string("Found the Gurobi library in '") + CORVANE_FAKE_GUROBI + "'.";
  check(first.index() == 0 && second.index() == 0 && std::get<0>(first).text == found &&
        std::get<0>(second).text == found);
  check(static_cast<bool>(gurobi_api.GRBloadenv));
  return failures;
}

TEST(GurobiLoaderFreshProcess, FailureTextThenASecondAttempt) {
  // The threadsafe style starts the test binary anew for the child instead of going on from a
  // fork, so the child does not inherit a library that an earlier test has loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child without running static destructors or exit handlers, so the exit code is
  // the failure count and nothing else.
  EXPECT_EXIT(std::_Exit(LoaderFromScratch()), ::testing::ExitedWithCode(0), "");
}

// One path and the extension expected once a compression suffix has been taken off.
struct ExtensionCase {
  const char* path;
  const char* extension;
};

class UncompressedExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(UncompressedExtensionTest, Reads) {
  EXPECT_EQ(UncompressedExtension(GetParam().path), GetParam().extension) << GetParam().path;
}

// Only one compression suffix is removed: "m.lp.gz" gives .lp, but "m.lp.zip.gz" gives .zip. Dots
// in a directory name do not count, a name that starts with a dot is all extension, and the letter
// case is kept, so "M.LP" gives .LP.
INSTANTIATE_TEST_SUITE_P(Paths, UncompressedExtensionTest,
                         ::testing::Values(ExtensionCase{"m.lp", ".lp"}, ExtensionCase{"m.lp.gz", ".lp"},
                                           ExtensionCase{"m.gz", ""}, ExtensionCase{"m.lp.zip.gz", ".zip"},
                                           ExtensionCase{"dir/.lp", ".lp"}, ExtensionCase{"dir/", ""},
                                           ExtensionCase{"", ""}, ExtensionCase{"..", ""},
                                           ExtensionCase{"a.b/file", ""}, ExtensionCase{"t.prm.7z", ".prm"},
                                           ExtensionCase{"M.LP", ".LP"}));

TEST(GurobiSettings, FileSettersAcceptAndRefuse) {
  GurobiClient client;
  // Empty text is a valid value here, and it comes last so that the check after the refusals has a
  // known value to find.
  for (const char* ok : {"m.mps", "m.lp", "m.lp.gz", "m.rlp.7z", "m.dua.zip", "dir/.lp", ""}) {
    EXPECT_NO_THROW(client.write_model.set(ok)) << ok;
    EXPECT_EQ(*client.write_model.get(), ok);
  }
  // "m.LP" fails because the comparison respects case, and "m.lp.gz.bz2" because removing one
  // suffix leaves .gz.
  for (const char* bad : {"m.LP", "m.gz", "m.lp.gz.bz2", "m.txt", "dir/"}) {
    try {
      client.write_model.set(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Invalid file exnteion for saving the model: ") + bad +
                    ". Valid exnteions are .mps, .rew, .lp, or .rlp for writing the model itself, .dua or .dlp for "
                    "writing the dualized model (only pure LP).");
    }
  }
  // The refused names did not replace the last accepted one.
  EXPECT_EQ(*client.write_model.get(), "");
  for (const char* ok : {"s.sol", "s.json", "s.json.gz"}) EXPECT_NO_THROW(client.write_solution.set(ok));
  EXPECT_THROW(client.write_solution.set("s.mst"), std::invalid_argument);
  auto& p = client.parameters;
  EXPECT_NO_THROW(p.prmfile.set("p.prm"));
  EXPECT_NO_THROW(p.prmfile.set("p.prm.bz2"));
  // Unlike the model file, the parameter file may not be empty text.
  for (const char* bad : {"", "p.PRM", "p.txt"}) {
    try {
      p.prmfile.set(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "prmfile must have extension \".prm\"");
    }
  }
  EXPECT_EQ(*p.prmfile.get(), "p.prm.bz2");
  try {
    p.tune_file.set("t.txt");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "tunefile must have extension \".prm\"");
  }
  // A refused first value leaves the setting unset, not empty.
  EXPECT_FALSE(p.tune_file.get());
}

TEST(GurobiSettings, NumberSettersCheckAndKeepTheOldValue) {
  GurobiClient::Parameters p;
  const double nan = std::nan("");
  // Runs a setter that must throw and compares the whole message. A setter that accepts the value
  // is recorded as a failure, and the test goes on.
  auto refuses = [](auto&& f, const char* message) {
    try {
      f();
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  p.time_limit.set(0.0);
  // Negative zero passes, because -0.0 >= 0 holds.
  p.time_limit.set(-0.0);
  refuses([&] { p.time_limit.set(-0.001); }, "time_out must be >= 0");
  // NaN is neither below nor above a limit, so a check that only asks whether the value is less
  // than 0 would let it through.
  refuses([&] { p.time_limit.set(nan); }, "time_out must be >= 0");
  refuses([&] { p.tune_time_limit.set(-1); }, "time_out must be >= 0");
  EXPECT_EQ(*p.time_limit.get(), 0.0);
  EXPECT_FALSE(p.tune_time_limit.get());
  p.threads.set(4);
  refuses([&] { p.threads.set(-1); }, "threads must be >=0");
  // 2^32 cut down to 32 bits is 0, which is a valid thread count. The range therefore has to be
  // checked on the 64-bit value, before it is narrowed.
  refuses([&] { p.threads.set(std::int64_t(1) << 32); }, "threads must be <= 2147483647");
  EXPECT_EQ(*p.threads.get(), 4);
  p.threads.set(0);
  p.threads.set(2147483647);
  // The upper limit itself is accepted, as is the 0 set just before.
  EXPECT_EQ(*p.threads.get(), 2147483647);
  for (int v : {0, 3}) p.mip_focus.set(v);
  // Both ends of the range 0 to 3 were accepted above; their direct neighbours 4 and -1 are
  // refused and leave the 3 in place.
  refuses([&] { p.mip_focus.set(4); }, "mip_focus must be an integer between 0 and 3");
  refuses([&] { p.mip_focus.set(-1); }, "mip_focus must be an integer between 0 and 3");
  EXPECT_EQ(*p.mip_focus.get(), 3);
  p.heuristics.set(0.0);
  p.heuristics.set(1.0);
  refuses([&] { p.heuristics.set(1.0000001); }, "heuristics must be between 0 and 1");
  refuses([&] { p.heuristics.set(nan); }, "heuristics must be between 0 and 1");
  refuses([&] { p.node_file_start.set(nan); }, "node_file_start must be >=0");
  refuses([&] { p.node_file_start.set(-2); }, "node_file_start must be >=0");
  // The text settings for the node directory and the log file have no extension rule.
  p.node_file_dir.set("");
  p.logfile.set("log.txt");
  EXPECT_EQ(*p.logfile.get(), "log.txt");
}

TEST(GurobiSettings, CopiesActOnThemselvesAndThePathIsShared) {
  GurobiClient a;
  a.parameters.threads.set(2);
  a.write_model.set("a.lp");
  GurobiClient b = a;
  // Setting a value on the copy must change the copy alone. A setter still tied to the object it
  // was copied from would change a instead.
  b.parameters.threads.set(8);
  b.write_model.set("b.lp");
  EXPECT_EQ(*a.parameters.threads.get(), 2);
  EXPECT_EQ(*b.parameters.threads.get(), 8);
  EXPECT_EQ(*a.write_model.get(), "a.lp");
  GurobiClient c = std::move(b);
  c.parameters.threads.set(9);
  EXPECT_EQ(*c.parameters.threads.get(), 9);
  a = c;
  EXPECT_EQ(*a.parameters.threads.get(), 9);
  a.parameters.threads.set(1);
  EXPECT_EQ(*c.parameters.threads.get(), 9);
  // The library path belongs to the process, not to one client, so it is saved here and put back
  // at the end for the tests that run later.
  const std::string saved = GurobiClient::GurobiPath();
  EXPECT_THROW(a.gurobi_path.set(""), std::invalid_argument);
  a.gurobi_path.set("/x/libgurobi.so");
  // Set through a, but read through c and through a new client: the three see the same path.
  EXPECT_EQ(c.gurobi_path.get(), "/x/libgurobi.so");
  EXPECT_EQ(GurobiClient().gurobi_path.get(), "/x/libgurobi.so");
  GurobiClient::GurobiPath() = saved;
}

// Every setting of a client read back as text, so that one comparison covers
// them all (a copy, made or assigned in each way, against its original).
std::vector<std::string> AllSettings(const GurobiClient& c) {
  const auto& p = c.parameters;
  // Each setting is optional, so one that was never given reads as "unset", which differs from
  // empty text or 0.
  auto text = [](const auto& v) -> std::string {
    if (!v) return "unset";
    std::ostringstream out;
    out << *v;
    return out.str();
  };
  return {text(p.time_limit.get()),      text(p.tune_time_limit.get()), text(p.prmfile.get()),
          text(p.threads.get()),         text(p.node_file_start.get()), text(p.node_file_dir.get()),
          text(p.logfile.get()),         text(p.mip_focus.get()),       text(p.heuristics.get()),
          text(p.tune_file.get()),       text(c.write_model.get()),     text(c.write_solution.get())};
}

TEST(GurobiSettings, CopiesTakeEverySetting) {
  GurobiClient a;
  auto& p = a.parameters;
  // Each setting gets a value different from the others, so a copy that mixes up two of them is
  // noticed as well as one that drops a setting.
  p.time_limit.set(1.5);
  p.tune_time_limit.set(2.5);
  p.prmfile.set("in.prm");
  p.threads.set(3);
  p.node_file_start.set(0.25);
  p.node_file_dir.set("nodes");
  p.logfile.set("run.log");
  p.mip_focus.set(2);
  p.heuristics.set(0.75);
  p.tune_file.set("out.prm");
  a.write_model.set("m.lp");
  a.write_solution.set("s.sol");
  const std::vector<std::string> expected = AllSettings(a);
  // Guards the test itself: a setting added to AllSettings but not given a value above would read
  // "unset" on both sides and prove nothing.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), "unset"), 0);
  const GurobiClient copied = a;
  EXPECT_EQ(AllSettings(copied), expected);
  GurobiClient assigned;
  assigned = a;
  EXPECT_EQ(AllSettings(assigned), expected);
  GurobiClient moved_from = a;
  const GurobiClient moved = std::move(moved_from);
  EXPECT_EQ(AllSettings(moved), expected);
  GurobiClient move_assigned;
  GurobiClient source = a;
  move_assigned = std::move(source);
  EXPECT_EQ(AllSettings(move_assigned), expected);
  GurobiClient::Parameters params = a.parameters;
  GurobiClient with_params;
  // Assigning the parameter block carries the solver settings only. The two output files belong to
  // the client itself and are set separately.
  with_params.parameters = params;
  with_params.write_model.set("m.lp");
  with_params.write_solution.set("s.sol");
  EXPECT_EQ(AllSettings(with_params), expected);
}

TEST(GurobiNames, StatusAndUnqualifiedNames) {
  EXPECT_STREQ(GurobiStatusName(1), "LOADED");
  EXPECT_STREQ(GurobiStatusName(2), "OPTIMAL");
  EXPECT_STREQ(GurobiStatusName(9), "TIME_LIMIT");
  EXPECT_STREQ(GurobiStatusName(15), "USER_OBJ_LIMIT");
  // Codes outside 1 to 15 get a fixed name instead of an error, so a status that is not in the
  // table can still be reported.
  for (int code : {0, 16, 17, -1, 1 << 30}) EXPECT_STREQ(GurobiStatusName(code), "UNKNOWN") << code;
  EXPECT_EQ(liborv::utility::UnqualifiedName("a::b::Parameters"), "Parameters");
  EXPECT_EQ(liborv::utility::UnqualifiedName("Plain"), "Plain");
  // The name is what follows the last "::", so a trailing "::" leaves empty text.
  EXPECT_EQ(liborv::utility::UnqualifiedName("a::"), "");
}

TEST(GurobiErrors, CodeAndMessage) {
  // Code 0 means success and does not throw, even with a null environment.
  EXPECT_NO_THROW(CheckGurobiError(nullptr, 0));
  try {
    CheckGurobiError(nullptr, 10003);
    FAIL();
  } catch (const GurobiError& e) {
    EXPECT_EQ(e.code, 10003);
    // Without an environment there is no error text to ask for, so only the code and the separator
    // remain.
    EXPECT_STREQ(e.what(), "10003: ");
  }
  // Built directly with an empty message, the error shows the bare code, without the separator
  // seen above.
  EXPECT_STREQ(GurobiError(7, "").what(), "7");
}

TEST(GurobiErrors, TheLargestProblemSizeIsAccepted) {
  EXPECT_NO_THROW(CheckGurobiProblemSize(0));
  EXPECT_NO_THROW(CheckGurobiProblemSize(2147483647));
  try {
    // 2147483647 is the largest 32-bit int, and one more is refused.
    CheckGurobiProblemSize(2147483648);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "The problem size is 2147483648 and exceeds the maximum number of bits of 2147483647");
  }
}

// ---- with the stand-in library ----------------------------------------------------------

class FakeGurobi : public gurobi_test::FakeGurobiLibrary {};

TEST_F(FakeGurobi, LoadedIsFinalAndTheTableIsFilled) {
  // The library is already loaded, so this path is not tried: the call repeats the first outcome,
  // with the path that was found then.
  const auto status = LoadGurobiDynamicLibrary({"/no/such/libgurobi.so"});
  ASSERT_EQ(status.index(), 0u);
  EXPECT_EQ(std::get<0>(status).text, std::string("Found the Gurobi library in '") + CORVANE_FAKE_GUROBI + "'.");
  EXPECT_TRUE(static_cast<bool>(gurobi_api.GRBoptimize));
  // The stand-in does not export this one: its slot stays empty.
  EXPECT_FALSE(static_cast<bool>(gurobi_api.GRBsetobjectiven));
  // The empty slot throws before any argument is used, so the null pointers do no harm.
  EXPECT_THROW(gurobi_api.GRBsetobjectiven(nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr),
               std::bad_function_call);
  EXPECT_TRUE(ProbeGurobiEnvironment());
  // The probe has to release each environment it opens.
  EXPECT_EQ(Count("GRBloadenv"), Count("GRBfreeenv"));
}

TEST_F(FakeGurobi, PolynomialObjectiveCalls) {
  GurobiClient client;
  auto model = client.BuildModel(Make<BPoly>({{{0, 3}, 2.0}, {{1}, -1.0}, {{}, 5.0}}));
  // The number of variables is the highest index plus one, 3 + 1 = 4, so index 2 gets a variable
  // although no term uses it.
  EXPECT_EQ(LogOf({"GRBaddvars"}), std::vector<std::string>{"GRBaddvars 4 0 B"});
  const auto objective = LogOf({"GRBsetdblattr", "GRBaddqpterms"});
  ASSERT_EQ(objective.size(), 3u);
  EXPECT_EQ(objective.back(), "GRBaddqpterms 1 0,3:2");
  // The linear and constant parts are looked up without fixing their order; only the quadratic
  // call is required to come last.
  EXPECT_NE(std::find(objective.begin(), objective.end(), "GRBsetdblattrelement Obj 1 -1"), objective.end());
  EXPECT_NE(std::find(objective.begin(), objective.end(), "GRBsetdblattr ObjCon 5"), objective.end());
}

TEST_F(FakeGurobi, EdgePolynomialsAndVariableCounts) {
  GurobiClient client;
  // The zero polynomial still gets one variable and makes no objective call.
  client.BuildModel(BPoly());
  EXPECT_EQ(LogOf({"GRBaddvars", "GRBset", "GRBaddqp"}),
            (std::vector<std::string>{"GRBsetintparam LogToConsole 0", "GRBaddvars 1 0 B"}));
  // Calling the fixture's SetUp again starts a new log, so the next comparison sees only the calls
  // of the build that follows.
  SetUp();
  client.BuildModel(Make<BIPoly>({{{}, 7}}));
  EXPECT_EQ(LogOf({"GRBaddvars", "GRBsetdbl", "GRBaddqp"}),
            (std::vector<std::string>{"GRBaddvars 1 0 B", "GRBsetdblattr ObjCon 7"}));
  SetUp();
  // A single term on index 9 makes ten variables, 0 to 9.
  client.BuildModel(Make<BPoly>({{{9}, 1.5}}));
  EXPECT_EQ(LogOf({"GRBaddvars"}), std::vector<std::string>{"GRBaddvars 10 0 B"});
  SetUp();
  try {
    client.BuildModel(Make<BPoly>({{{0, 1, 2}, 1.0}}));
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Poly must be quadratic");
  }
  // The half-built model is freed on the way out.
  EXPECT_EQ(Count("GRBnewmodel"), Count("GRBfreemodel"));
}

// Any upper-triangular matrix with size() and (i, j) entries.
struct ToyMatrix {
  std::size_t n;
  // The cells are stored row by row, n * n of them: with n = 3 the entry (1, 2) is cells[1 * 3 +
  // 2], the sixth one.
  std::vector<int> cells;
  std::size_t size() const { return n; }
  int operator()(std::size_t i, std::size_t j) const { return cells[i * n + j]; }
};

TEST_F(FakeGurobi, MatrixObjectiveCalls) {
  GurobiClient client;
  // A matrix of size 0 makes a model without variables, where the zero polynomial got one. The
  // constant is still sent.
  client.BuildMatrixModel(ToyMatrix{0, {}}, 3);
  EXPECT_EQ(LogOf({"GRBaddvars", "GRBsetdbl", "GRBaddqp"}),
            (std::vector<std::string>{"GRBaddvars 0 0 B", "GRBsetdblattr ObjCon 3"}));
  SetUp();
  client.BuildMatrixModel(ToyMatrix{1, {7}}, 0);
  EXPECT_EQ(LogOf({"GRBsetdbl", "GRBaddqp"}),
            (std::vector<std::string>{"GRBsetdblattrelement Obj 0 7", "GRBsetdblattr ObjCon 0"}));
  SetUp();
  // Zero entries are not filtered out for a matrix: the 3 * 2 / 2 = 3 pairs above the diagonal go
  // in one call, then the diagonal, then the constant.
  client.BuildMatrixModel(ToyMatrix{3, std::vector<int>(9, 0)}, 0);
  EXPECT_EQ(LogOf({"GRBsetdbl", "GRBaddqp"}),
            (std::vector<std::string>{"GRBaddqpterms 3 0,1:0 0,2:0 1,2:0", "GRBsetdblattrelement Obj 0 0",
                                      "GRBsetdblattrelement Obj 1 0", "GRBsetdblattrelement Obj 2 0",
                                      "GRBsetdblattr ObjCon 0"}));
}

TEST_F(FakeGurobi, ParametersInOrder) {
  // The settings calls that building a model of the client makes.
  auto sent = [this](const GurobiClient& c) {
    // Each call of this helper starts from a new log, so the lists do not add up over the clients
    // tried.
    SetUp();
    c.BuildModel(BPoly());
    return LogOf({"GRBsetintparam", "GRBsetdblparam", "GRBsetstrparam", "GRBread"});
  };
  GurobiClient client;
  EXPECT_EQ(sent(client), std::vector<std::string>{"GRBsetintparam LogToConsole 0"});
  const std::string prm = ::testing::TempDir() + "gurobi_params_" + std::to_string(getpid()) + ".prm";
  // The file holds a time limit that the client also sets. Since it is read before the single
  // settings are sent, the 10 given below comes after the 99 and wins.
  std::ofstream(prm) << "TimeLimit 99\nLogToConsole 1\n";
  auto& p = client.parameters;
  p.prmfile.set(prm);
  p.time_limit.set(10);
  p.tune_time_limit.set(20);
  p.threads.set(2);
  p.node_file_start.set(0.5);
  p.node_file_dir.set("/tmp/nodes");
  p.logfile.set("g.log");
  p.mip_focus.set(1);
  p.heuristics.set(0.25);
  // Console output is switched off before anything else, and the parameter file may turn it on
  // again because it is read after that.
  EXPECT_EQ(sent(client),
            (std::vector<std::string>{"GRBsetintparam LogToConsole 0", "GRBread " + prm,
                                      "GRBsetdblparam TimeLimit 10", "GRBsetdblparam TuneTimeLimit 20",
                                      "GRBsetintparam Threads 2", "GRBsetdblparam NodefileStart 0.5",
                                      "GRBsetstrparam NodefileDir /tmp/nodes", "GRBsetstrparam LogFile g.log",
                                      "GRBsetintparam MIPFocus 1", "GRBsetdblparam Heuristics 0.25"}));
  std::remove(prm.c_str());
  // A setting made to zero or to empty text is a setting: it is sent, not
  // taken for "unset".
  GurobiClient zeros;
  auto& z = zeros.parameters;
  z.time_limit.set(0);
  z.tune_time_limit.set(0);
  z.threads.set(0);
  z.node_file_start.set(0);
  z.node_file_dir.set("");
  z.logfile.set("");
  z.mip_focus.set(0);
  z.heuristics.set(0);
  EXPECT_EQ(sent(zeros),
            (std::vector<std::string>{"GRBsetintparam LogToConsole 0", "GRBsetdblparam TimeLimit 0",
                                      "GRBsetdblparam TuneTimeLimit 0", "GRBsetintparam Threads 0",
                                      "GRBsetdblparam NodefileStart 0", "GRBsetstrparam NodefileDir ",
                                      "GRBsetstrparam LogFile ", "GRBsetintparam MIPFocus 0",
                                      "GRBsetdblparam Heuristics 0"}));
}

template <class C>
liborv::Constraint<Binary, C> Conditioned(const Poly<Binary, C>& f, std::int32_t kind, C value) {
  // The condition is attached to f by the library's own Penalty function, so these rows start from
  // the same kind of constraint a user would build.
  return liborv::constraint::Penalty(f, Condition<C>(kind, value), "");
}

TEST_F(FakeGurobi, ConstraintRows) {
  using RT = ConstraintTerm<Binary, double, double>;
  using IT = ConstraintTerm<Binary, int, int>;
  const BPoly x01 = Make<BPoly>({{{0}, 1.0}, {{1}, 1.0}});
  const BIPoly ix01 = Make<BIPoly>({{{0}, 1}, {{1}, 1}});
  // A real bound is widened by 1e-10, so x0 + x1 <= 1 is sent with 1.0000000001. The counts in the
  // first line are rows and nonzeros.
  EXPECT_EQ(RealRows({RT(Conditioned(x01, ConditionKind::le, 1.0))}),
            (std::vector<std::string>{"GRBaddconstrs 1 2 unnamed", "row < 1.0000000001 0:1 1:1"}));
  SetUp();
  // Integer strict inequalities move to the next integer.
  EXPECT_EQ(IntRows({IT(Conditioned(ix01, ConditionKind::lt, 1)), IT(Conditioned(ix01, ConditionKind::gt, 0))}),
            (std::vector<std::string>{"GRBaddconstrs 2 4 unnamed", "row < 0 0:1 1:1", "row > 1 0:1 1:1"}));
  SetUp();
  // Real strict inequalities move by twice the feasibility tolerance.
  EXPECT_EQ(RealRows({RT(Conditioned(x01, ConditionKind::lt, 1.0)),
                                  RT(Conditioned(x01, ConditionKind::gt, 1.0))}),
            (std::vector<std::string>{"GRBaddconstrs 2 4 unnamed", "row < 0.99999800000000005 0:1 1:1",
                                      "row > 1.0000020000000001 0:1 1:1"}));
  SetUp();
  const BPoly q = Make<BPoly>({{{0, 1}, 1.0}, {{2}, 1.0}});
  // A quadratic equality is sent as two inequalities around the value, 1 - 1e-10 and 1 + 1e-10.
  // The call for the linear rows is still made, with no rows.
  EXPECT_EQ(RealRows({RT(Conditioned(q, ConditionKind::eq, 1.0))}),
            (std::vector<std::string>{"GRBaddqconstr > 0.99999999989999999 unnamed 2:1 0,1:1",
                                      "GRBaddqconstr < 1.0000000001 unnamed 2:1 0,1:1",
                                      "GRBaddconstrs 0 0 unnamed"}));
  SetUp();
  const BIPoly iq = Make<BIPoly>({{{0, 1}, 1}, {{2}, 1}});
  // With integer coefficients the upper bound stays at exactly 1, while the lower one keeps its
  // margin.
  EXPECT_EQ(IntRows({IT(Conditioned(iq, ConditionKind::eq, 1))}),
            (std::vector<std::string>{"GRBaddqconstr > 0.99999999989999999 unnamed 2:1 0,1:1",
                                      "GRBaddqconstr < 1 unnamed 2:1 0,1:1", "GRBaddconstrs 0 0 unnamed"}));
  SetUp();
  // The constant moves to the right-hand side; a constant-only row has no nonzeros.
  EXPECT_EQ(RealRows({RT(Conditioned(Make<BPoly>({{{0}, 1.0}, {{}, 3.0}}), ConditionKind::ge, 2.0)),
                                  RT(Conditioned(Make<BPoly>({{{}, 3.0}}), ConditionKind::eq, 3.0))}),
            (std::vector<std::string>{"GRBaddconstrs 2 1 unnamed", "row > -1.0000000001 0:1", "row = 0"}));
  SetUp();
  // Without a condition the penalty must be 0; weights play no part.
  auto plain = liborv::constraint::Penalty(Make<BPoly>({{{0, 1}, 2.0}, {{0}, -1.0}, {{1}, -1.0}, {{}, 1.0}}), "");
  // The constant 1 moves over, so 2 x0 x1 - x0 - x1 must lie within 1e-10 of -1. The weights 1 and
  // 100 give the same rows because the constraint is hard.
  EXPECT_EQ(RealRows({RT(plain, 1.0), RT(plain, 100.0)}),
            (std::vector<std::string>{"GRBaddqconstr > -1.0000000001 unnamed 0:-1 1:-1 0,1:2",
                                      "GRBaddqconstr < -0.99999999989999999 unnamed 0:-1 1:-1 0,1:2",
                                      "GRBaddqconstr > -1.0000000001 unnamed 0:-1 1:-1 0,1:2",
                                      "GRBaddqconstr < -0.99999999989999999 unnamed 0:-1 1:-1 0,1:2",
                                      "GRBaddconstrs 0 0 unnamed"}));
  SetUp();
  EXPECT_EQ(RealRows({}), std::vector<std::string>{"GRBaddconstrs 0 0 unnamed"});
}

TEST_F(FakeGurobi, ConstraintVariablesWidenTheModel) {
  GurobiClient client;
  std::vector<ConstraintTerm<Binary, double, double>> terms{
      {Conditioned(Make<BPoly>({{{12}, 1.0}}), ConditionKind::le, 1.0)}};
  // The objective alone needs 5 variables, but the constraint uses index 12, so 13 are made.
  // Otherwise its row would point past the last variable.
  client.BuildModel(Make<BPoly>({{{4}, 1.0}}), terms);
  EXPECT_EQ(LogOf({"GRBaddvars"}), std::vector<std::string>{"GRBaddvars 13 0 B"});
  SetUp();
  std::vector<ConstraintTerm<Binary, double, double>> cubic{
      {Conditioned(Make<BPoly>({{{0, 1, 2}, 1.0}}), ConditionKind::eq, 1.0)}};
  // A constraint of degree 3 raises std::runtime_error, where an objective of that degree raises
  // std::out_of_range.
  EXPECT_THROW(client.BuildModel(BPoly(), cubic), std::runtime_error);
}

TEST_F(FakeGurobi, SolvesPolynomialsOfBothKinds) {
  GurobiClient client;
  const auto result = client.SolveImpl(Make<BPoly>({{{0, 1}, 2.0}, {{0}, -1.0}, {{2}, -1.0}, {{}, 1.0}}));
  ASSERT_EQ(result.solutions.size(), 1u);
  // x0 and x2 each bring -1, and x1 = 0 avoids the +2 of the pair: 1 - 1 - 1 = -1. No other
  // assignment reaches this, so the values can be compared exactly.
  EXPECT_EQ(result.solutions[0].values, (std::vector<int>{1, 0, 1}));
  EXPECT_DOUBLE_EQ(result.solutions[0].energy, -1.0);
  EXPECT_EQ(result.solutions[0].frequency, 1u);
  EXPECT_TRUE(result.status.optimal);
  EXPECT_FALSE(result.status.time_limit);
  EXPECT_EQ(result.status.value, 2);
  EXPECT_EQ(result.status.status_code, "OPTIMAL");
  EXPECT_GE(result.timing.runtime, 0.0);
  // The model is released by the time SolveImpl returns; the result does not need it.
  EXPECT_EQ(Count("GRBfreemodel"), 1);
  // s0 - 2 s0 s1: minimum -3 at s0 = -1, s1 = +1 (and its spin-flip twin).
  const auto ising = client.SolveImpl(Make<Poly<Ising, int>>({{{0}, 1}, {{0, 1}, -2}}));
  ASSERT_EQ(ising.solutions.size(), 1u);
  // The values come back as spins, not bits. Both spins at -1 give -1 - 2 = -3, while both at +1
  // give only 1 - 2 = -1.
  EXPECT_EQ(ising.solutions[0].values, (std::vector<int>{-1, -1}));
  EXPECT_DOUBLE_EQ(ising.solutions[0].energy, -3.0);
}

TEST_F(FakeGurobi, SolvesWithHardConstraints) {
  GurobiClient client;
  // The constraint has int coefficients and a real weight, beside a real objective: the types need
  // not agree.
  std::vector<ConstraintTerm<Binary, int, double>> terms{
      {Conditioned(Make<BIPoly>({{{0}, 1}, {{1}, 1}}), ConditionKind::lt, 2)}};
  const auto result = client.SolveImpl(Make<BPoly>({{{0}, -1.0}, {{1}, -1.0}}), terms);
  ASSERT_EQ(result.solutions.size(), 1u);
  // x0 + x1 < 2 allows just one of the two to be 1. Either choice gives -1, so only the energy is
  // checked and not which variable was picked.
  EXPECT_DOUBLE_EQ(result.solutions[0].energy, -1.0);
  // x0 > 1 asks for at least 2, which a binary variable cannot reach.
  std::vector<ConstraintTerm<Binary, int, double>> impossible{
      {Conditioned(Make<BIPoly>({{{0}, 1}}), ConditionKind::gt, 1)}};
  const auto none = client.SolveImpl(BPoly(), impossible);
  // Infeasible is a normal result with a status and no solutions, not an exception.
  EXPECT_TRUE(none.solutions.empty());
  EXPECT_EQ(none.status.value, 3);
  EXPECT_EQ(none.status.status_code, "INFEASIBLE");
}

TEST_F(FakeGurobi, MatrixModelsWithConstraintsAndIsingMatrices) {
  GurobiClient client;
  liborv::QuboMatrix<int> m(2);
  m(0, 0) = -1;
  m(1, 1) = -1;
  // x0 + x1 + x2 <= 1 reaches beyond the matrix: the model grows to 3 variables.
  std::vector<ConstraintTerm<Binary, int, int>> terms{
      {Conditioned(Make<BIPoly>({{{0}, 1}, {{1}, 1}, {{2}, 1}}), ConditionKind::le, 1)}};
  const auto result = client.SolveImpl(m, 4, terms);
  EXPECT_EQ(LogOf({"GRBaddvars"}), std::vector<std::string>{"GRBaddvars 3 0 B"});
  ASSERT_EQ(result.solutions.size(), 1u);
  // The constraint lets only one diagonal entry count, so the energy is the constant 4 less 1.
  EXPECT_DOUBLE_EQ(result.solutions[0].energy, 3.0);
  SetUp();
  // An integer Ising matrix whose constant and conversion constant together
  // leave 32 bits is refused before anything reaches Gurobi.
  liborv::IsingMatrix<int> j(1);
  // With s = 2x - 1 the entry 2 s becomes 4 x - 2. The -2 added to the smallest int leaves the
  // 32-bit range, whereas with the constant 1 below it does not.
  j(0, 0) = 2;
  EXPECT_THROW(client.SolveImpl(j, std::numeric_limits<int>::min()), std::overflow_error);
  EXPECT_EQ(Count("GRBnewmodel"), 0);
  const auto spins = client.SolveImpl(j, 1);
  EXPECT_EQ(spins.solutions[0].values, std::vector<int>{-1});
  // s = -1 gives 2 * (-1) + 1 = -1.
  EXPECT_DOUBLE_EQ(spins.solutions[0].energy, -1.0);
}

TEST_F(FakeGurobi, ValuesAreRoundedAndCheckedAndStatusesNamed) {
  GurobiClient client;
  const BPoly three = Make<BPoly>({{{2}, 1.0}});
  setenv("FAKEGRB_X", "0.9999997,3e-8,0.5", 1);
  EXPECT_EQ(client.SolveImpl(three).solutions[0].values, (std::vector<int>{1, 0, 0}));
  // The values round to the nearest whatever rounding mode the caller's
  // thread is in, and the caller gets its mode back.
  const int mode = std::fegetround();
  // In FE_UPWARD mode, rounding by the current mode would turn 3e-8 into 1; in the other two,
  // 0.9999997 would become 0.
  for (int other : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(other);
    const auto values = client.SolveImpl(three).solutions[0].values;
    const int after = std::fegetround();
    // The original mode is restored before the checks, so a failing one cannot leave the rest of
    // the binary in another mode.
    std::fesetround(mode);
    EXPECT_EQ(values, (std::vector<int>{1, 0, 0})) << other;
    EXPECT_EQ(after, other);
  }
  // A value that rounds to neither 0 nor 1 is an error; it is not clamped.
  setenv("FAKEGRB_X", "2", 1);
  try {
    client.SolveImpl(three);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "gurobi returned non-binary number");
  }
  unsetenv("FAKEGRB_X");
  setenv("FAKEGRB_STATUS", "9", 1);
  auto limited = client.SolveImpl(three);
  EXPECT_TRUE(limited.status.time_limit);
  EXPECT_FALSE(limited.status.optimal);
  EXPECT_EQ(limited.status.status_code, "TIME_LIMIT");
  // A run stopped by its time limit still hands over the solution it has, only without the optimal
  // flag.
  EXPECT_EQ(limited.solutions.size(), 1u);
  setenv("FAKEGRB_STATUS", "42", 1);
  EXPECT_EQ(client.SolveImpl(three).status.status_code, "UNKNOWN");
  setenv("FAKEGRB_NOSOL", "1", 1);
  // Whether there is a solution to read is decided apart from the status: here the status is still
  // 42, but the list is empty.
  EXPECT_TRUE(client.SolveImpl(three).solutions.empty());
  // The count includes the solve that threw on the value 2, whose model had to be released as
  // well.
  EXPECT_EQ(Count("GRBnewmodel"), Count("GRBfreemodel"));
}

TEST_F(FakeGurobi, AModelMovedOverAnotherFreesTheOther) {
  GurobiClient client;
  {
    GurobiModel kept = client.BuildModel(BPoly());
    GurobiModel moved = client.BuildModel(BPoly());
    // The assignment must release the model that kept held before. Only one release has happened
    // at this point, and moved is left empty so that it does not release the same model again.
    kept = std::move(moved);
    EXPECT_EQ(Count("GRBfreemodel"), 1);
    EXPECT_EQ(moved.get(), nullptr);
  }
  EXPECT_EQ(Count("GRBnewmodel"), 2);
  // The second release comes from kept at the end of the block.
  EXPECT_EQ(Count("GRBfreemodel"), 2);
}

class FakeGurobiFailure : public FakeGurobi, public ::testing::WithParamInterface<const char*> {};

TEST_P(FakeGurobiFailure, EveryCallIsCheckedAndTheModelFreed) {
  GurobiClient client;
  // The model file, the time limit and the log file are set so that GRBwrite, GRBsetdblparam and
  // GRBsetstrparam are really called; an entry point that is never reached could not fail.
  client.write_model.set(::testing::TempDir() + "gurobi_fail_" + std::to_string(getpid()) + ".lp");
  client.parameters.time_limit.set(5);
  client.parameters.logfile.set("x.log");
  const std::string entry = GetParam();
  // The variable names one entry point and the code it has to return.
  setenv("FAKEGRB_FAIL", (entry + "=10003").c_str(), 1);
  try {
    // The polynomial has a quadratic, a linear and a constant term, so the call for each part of
    // the objective is made.
    client.SolveImpl(Make<BPoly>({{{0, 1}, 1.0}, {{0}, -1.0}, {{}, 2.0}}));
    FAIL() << entry;
  } catch (const GurobiError& e) {
    EXPECT_EQ(e.code, 10003);
    // A failed release leaves no model whose error text could be read.
    EXPECT_EQ(std::string(e.what()), entry == "GRBfreemodel" ? "10003: " : "10003: fake failure in " + entry);
  }
  EXPECT_EQ(Count("GRBnewmodel Corvane"), Count("GRBfreemodel")) << entry;
  // For the failures that come before the write there is no file, so the result of the removal is
  // ignored.
  std::remove(client.write_model.get()->c_str());
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, FakeGurobiFailure,
                         ::testing::Values("GRBnewmodel", "GRBsetintparam", "GRBsetdblparam", "GRBsetstrparam",
                                           "GRBaddvars", "GRBsetdblattrelement", "GRBaddqpterms", "GRBsetdblattr",
                                           "GRBwrite", "GRBoptimize", "GRBgetdblattr", "GRBgetintattr",
                                           "GRBgetdblattrarray", "GRBfreemodel"));

TEST_F(FakeGurobi, TuneWritesTheResultWhereAsked) {
  GurobiClient client;
  const BPoly f = Make<BPoly>({{{0, 1}, 2.0}, {{0}, -1.0}});
  setenv("FAKEGRB_TUNE_RESULTS", "0", 1);
  // When tuning finds nothing there is no path to return, and no file is written either.
  EXPECT_FALSE(client.Tune(f));
  EXPECT_EQ(Count("GRBwrite"), 0);
  unsetenv("FAKEGRB_TUNE_RESULTS");
  const auto path = client.Tune(f);
  ASSERT_TRUE(path);
  const std::string dir = boost::filesystem::temp_directory_path().string();
  // rfind with position 0 only looks at the start, so this checks that the path begins with the
  // temporary directory.
  EXPECT_EQ(path->rfind(dir, 0), 0u) << *path;
  EXPECT_TRUE(std::regex_search(*path, std::regex("/[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}\\.prm$")))
      << *path;
  struct stat st {};
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  // Only the owner may read or write the file, since it lies in a directory that other users may
  // share.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(*path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("MIPFocus 1"), std::string::npos);
  std::remove(path->c_str());
  const std::string chosen = ::testing::TempDir() + "tuned_" + std::to_string(getpid()) + ".prm";
  // With a tune file set, the result goes to that path and the same path is returned; no name is
  // made up.
  client.parameters.tune_file.set(chosen);
  EXPECT_EQ(client.Tune(f), chosen);
  EXPECT_EQ(access(chosen.c_str(), F_OK), 0);
  std::remove(chosen.c_str());
  EXPECT_EQ(Count("GRBnewmodel"), Count("GRBfreemodel"));
}

TEST_F(FakeGurobi, AFailedTuneWriteLeavesNoFile) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/gurobi_tune_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    // The temporary directory is taken from TMPDIR, so the file made for the result lands in a
    // directory of this test's own, which can be checked for leftovers.
    ScopedEnv tmpdir("TMPDIR", dir.c_str());
    GurobiClient client;
    setenv("FAKEGRB_FAIL", "GRBwrite=10013", 1);
    EXPECT_THROW(client.Tune(BPoly()), GurobiError);
  }
  EXPECT_EQ(LogOf({"GRBwrite failed"}).size(), 1u);
  // The file made for the result was removed again: the directory is empty.
  EXPECT_EQ(rmdir(dir.c_str()), 0);
  EXPECT_EQ(Count("GRBnewmodel Corvane"), Count("GRBfreemodel"));
}

TEST_F(FakeGurobi, SigIntStopsTheRunThroughGurobiAndFreesTheModel) {
  // Stands for a handler the program had installed before the solve, so the test can tell whether
  // it was called and whether it is back afterwards.
  corvane_test::CountingSigInt previous;
  // The run would take 20 seconds if nothing stopped it, so ending in under 10 shows that the
  // signal cut it short.
  setenv("FAKEGRB_OPT_SLEEP_MS", "20000", 1);
  std::thread interrupter([] {
    // Waits until the log shows that the optimization has started, for at most 2000 * 5 ms = 10 s.
    // A signal sent earlier would arrive while the solve is not yet there to catch it.
    for (int i = 0; i < 2000 && Count("GRBoptimize start") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(getpid(), SIGINT);
  });
  GurobiClient client;
  const auto start = std::chrono::steady_clock::now();
  try {
    client.SolveImpl(Make<BPoly>({{{0}, 1.0}}));
    // ADD_FAILURE and not FAIL: returning here would destroy a thread that has not been joined,
    // which ends the whole process.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KeyboardInterrupt");
  }
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The order matters: the run is asked to stop, it ends, and only then is its model released.
  EXPECT_EQ(LogOf({"GRBterminate", "GRBoptimize interrupted", "GRBfreemodel"}),
            (std::vector<std::string>{"GRBterminate", "GRBoptimize interrupted", "GRBfreemodel"}));
  // The signal was consumed by the solve and not passed on, and the earlier handler is in force
  // again.
  EXPECT_EQ(corvane_test::CountingSigInt::Calls(), 0);
  EXPECT_TRUE(corvane_test::CountingSigInt::InForce());
  unsetenv("FAKEGRB_OPT_SLEEP_MS");
  // The interruption does not stick: the same client solves normally afterwards.
  EXPECT_EQ(client.SolveImpl(Make<BPoly>({{{0}, 1.0}})).solutions.size(), 1u);
}

}  // namespace
