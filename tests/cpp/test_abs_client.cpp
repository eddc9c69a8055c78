/*
 * Tests the ABS client from the inside out: its settings, the CSV text made from a matrix, the
 * parsing of the solver's two kinds of answer, and then whole exchanges with a fake HTTP service.
 * Many tests are tables: a struct holds one row, an empty suite class carries it, and a single
 * TEST_P body runs it. The texts build on each other, as the script line tested alone becomes part
 * of the upload page, and the result file built for the parser becomes the last poll answer. The
 * poll-limit tests install a fake clock, so that hundreds of one-second pauses take no time.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/abs/abs_client.h"
#include "core/matrix.h"
#include "core/poly.h"
#include "tests/cpp/client_test_fixture.h"
#include "tests/cpp/fake_clock.h"
#include "tests/cpp/fake_service.h"
#include "tests/cpp/temp_files.h"

namespace {

using corvane::testing::FakeClock;
using corvane::testing::FakeService;
using liborv::Binary;
using liborv::Ising;
using liborv::IsingMatrix;
using liborv::Poly;
using liborv::QuboMatrix;
using liborv::client::ABSClient;
using liborv::client::ABSClientResult;
using liborv::client::ABSError;
using liborv::client::ExtractResultPath;
using liborv::client::IsResultErrorLine;
using liborv::client::ParseResultFile;
using liborv::client::ToQuboCsv;
using corvane_test::CaseNameOf;
using corvane_test::ExchangeErrorCase;
using corvane_test::ReadAll;
using corvane_test::TempDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- record ------------------------------------------------------------------

TEST(ABSRecord, StartsWithDefaults) {
  // Of the optional settings only the timeout starts with a value. An unset word size or precision
  // is chosen when the CSV is written.
  const ABSClient c;
  EXPECT_EQ(c.url.get(), ABSClient::kDefaultUrl);
  EXPECT_EQ(c.user_name.get(), "");
  EXPECT_EQ(c.password.get(), "");
  EXPECT_FALSE(c.proxy.get());
  EXPECT_FALSE(c.write_request_data.get());
  EXPECT_FALSE(c.write_response_data.get());
  EXPECT_EQ(c.parameters.timeout.get(), std::optional<std::uint64_t>(10));
  EXPECT_FALSE(c.parameters.target_energy.get());
  EXPECT_FALSE(c.parameters.word_size.get());
  EXPECT_FALSE(c.parameters.arithmetic_precision.get());
  EXPECT_TRUE(c.parameters.scale.get());
  EXPECT_STREQ(ABSClient::version, "20211117");
  EXPECT_EQ(ABSClient::num_bits, 32768);
}

using SetterCase = corvane_test::SetterCase<ABSClient>;

class ABSSetters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(ABSSetters, CheckBeforeStoring) {
  ABSClient c;
  // A word size is stored first, so that a refused one can be seen to leave the old value in place
  // and not merely an unset one.
  c.parameters.word_size.set(32);
  // The checks below hold only after a refused value: once timeout_1 is accepted, for example, the
  // timeout is no longer 10.
  if (!corvane_test::RunSetterCase(GetParam(), c)) return;
  // Nothing changed.
  EXPECT_EQ(c.url.get(), ABSClient::kDefaultUrl);
  EXPECT_EQ(*c.parameters.timeout.get(), 10u);
  EXPECT_EQ(*c.parameters.word_size.get(), 32);
  EXPECT_FALSE(c.parameters.arithmetic_precision.get());
}

const char* const kTimeout = "time_out must be between 1 to 100";
const char* const kWordSize = "word_size must be 16, 32 or 64";
const char* const kPrecision = "arithmetic_precision must be 32 or 64";

// The timeout rows stand on both sides of each limit: 1 and 100 pass, 0 and 101 do not. -1 cast to
// an unsigned 64-bit number becomes 18446744073709551615 and so fails as too large. A word size of
// 24 lies between two valid sizes, which a mere range check would let through.
INSTANTIATE_TEST_SUITE_P(
    Values, ABSSetters,
    ::testing::Values(SetterCase{"url_empty", [](ABSClient& c) { c.url.set(""); }, "url is empty"},
                      SetterCase{"timeout_1", [](ABSClient& c) { c.parameters.timeout.set(1); }, nullptr},
                      SetterCase{"timeout_100", [](ABSClient& c) { c.parameters.timeout.set(100); }, nullptr},
                      SetterCase{"timeout_0", [](ABSClient& c) { c.parameters.timeout.set(0); }, kTimeout},
                      SetterCase{"timeout_101", [](ABSClient& c) { c.parameters.timeout.set(101); }, kTimeout},
                      SetterCase{"timeout_negative",
                                 [](ABSClient& c) { c.parameters.timeout.set(static_cast<std::uint64_t>(-1)); },
                                 kTimeout},
                      SetterCase{"word_16", [](ABSClient& c) { c.parameters.word_size.set(16); }, nullptr},
                      SetterCase{"word_64", [](ABSClient& c) { c.parameters.word_size.set(64); }, nullptr},
                      SetterCase{"word_8", [](ABSClient& c) { c.parameters.word_size.set(8); }, kWordSize},
                      SetterCase{"word_24", [](ABSClient& c) { c.parameters.word_size.set(24); }, kWordSize},
                      SetterCase{"word_128", [](ABSClient& c) { c.parameters.word_size.set(128); }, kWordSize},
                      SetterCase{"precision_32", [](ABSClient& c) { c.parameters.arithmetic_precision.set(32); },
                                 nullptr},
                      SetterCase{"precision_16", [](ABSClient& c) { c.parameters.arithmetic_precision.set(16); },
                                 kPrecision}),
    CaseNameOf{});

// An empty text counts as set for these settings, unlike the url, which refuses one.
TEST(ABSRecord, OptionalTextsStaySetOnceSetEvenEmpty) {
  ABSClient c;
  c.proxy.set("");
  c.write_request_data.set("");
  ASSERT_TRUE(c.proxy.get());
  EXPECT_EQ(*c.proxy.get(), "");
  EXPECT_EQ(*c.write_request_data.get(), "");
}

TEST(ABSRecord, ConstructorSetsOnlyNonEmptyTexts) {
  const ABSClient a("x", "u", "p");
  EXPECT_EQ(a.url.get(), "x");
  EXPECT_EQ(a.user_name.get(), "u");
  EXPECT_EQ(a.password.get(), "p");
  // The url's setter throws on an empty text, so the constructor has to skip the call for the
  // default to survive.
  EXPECT_EQ(ABSClient("", "", "").url.get(), ABSClient::kDefaultUrl);
}

TEST(ABSRecord, CopiesBindTheirOwnProperties) {
  ABSClient a;
  // Each value differs from its default, so that a setting lost in the copy shows up below.
  a.parameters.timeout.set(5);
  a.proxy.set("http://proxy.example:3128");
  a.parameters.scale.set(false);
  a.user_name.set("user");
  a.password.set("s3cret");
  ABSClient b(a);
  EXPECT_EQ(*b.parameters.timeout.get(), 5u);
  EXPECT_FALSE(b.parameters.scale.get());
  // The credentials go with the copy: a solver's copy that lost them sent no authorization.
  EXPECT_EQ(b.user_name.get(), "user");
  EXPECT_EQ(b.password.get(), "s3cret");
  // Changes to the copy must not reach the source, which a property still bound to the source's
  // storage would cause.
  b.parameters.timeout.set(7);
  b.url.set("http://other.example");
  EXPECT_EQ(*a.parameters.timeout.get(), 5u);
  EXPECT_EQ(a.url.get(), ABSClient::kDefaultUrl);
  // Reading a after the move is intended here, as the checks below rely on it keeping its values.
  ABSClient moved(std::move(a));
  ASSERT_TRUE(moved.proxy.get() && a.proxy.get());  // read below; a lost proxy must fail, not crash
  EXPECT_EQ(*moved.proxy.get(), "http://proxy.example:3128");
  EXPECT_EQ(*a.proxy.get(), "http://proxy.example:3128");  // a move copies
  // Assignment must copy the values but leave each object's properties on its own storage; the two
  // lines after the next one test that second half.
  a = b;
  EXPECT_EQ(*a.parameters.timeout.get(), 7u);
  a.parameters.timeout.set(9);
  EXPECT_EQ(*b.parameters.timeout.get(), 7u);
}

// With an empty message the code itself becomes the text, so that what() is never blank.
TEST(ABSError, TextIsTheMessageOrTheCode) {
  EXPECT_STREQ(ABSError("", -1).what(), "-1");
  const ABSError e("busy", 503);
  EXPECT_STREQ(e.what(), "busy");
  EXPECT_EQ(e.code, 503);
}

// ---- CSV body ------------------------------------------------------------------

QuboMatrix<double> Real(std::uint64_t n, std::vector<double> cells) { return QuboMatrix<double>(n, cells); }
// The cells are the upper triangle row by row, n * (n + 1) / 2 of them. For n = 2, {3, -5, 0} puts
// 3 and -5 in row 0 and 0 in row 1, which the CSV writes as the lines "3,-5" and "0".
QuboMatrix<int> Int(std::uint64_t n, std::vector<int> cells) { return QuboMatrix<int>(n, cells); }

// One matrix and the CSV expected of it. setup may be null, which leaves the client at its
// defaults. write builds the matrix and calls the writer only when the test runs. The first line
// of text is the number of variables and the word size.
struct CsvCase {
  const char* name;
  std::function<void(ABSClient&)> setup;
  std::function<liborv::client::QuboCsv(const ABSClient&)> write;
  std::int32_t precision;
  double scale;
  std::string text;
};

class ABSCsv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(ABSCsv, Text) {
  const CsvCase& c = GetParam();
  ABSClient client;
  if (c.setup) c.setup(client);
  const auto csv = c.write(client);
  EXPECT_EQ(csv.precision, c.precision);
  // Compared to within a few units in the last place, because a factor can be a fraction such as
  // 0.002147483647.
  EXPECT_DOUBLE_EQ(csv.scale_factor, c.scale);
  EXPECT_EQ(csv.text, c.text);
}

// The cells are captured by value: the table is built long before its tests run, when this
// function's arguments are gone.
auto RealCsv(std::uint64_t n, std::vector<double> cells) {
  return [n, cells](const ABSClient& c) { return ToQuboCsv(c, Real(n, cells)); };
}
auto IntCsv(std::uint64_t n, std::vector<int> cells) {
  return [n, cells](const ABSClient& c) { return ToQuboCsv(c, Int(n, cells)); };
}
// With scaling off, real cells are written as they are, cut to whole numbers, and the word size
// follows from their magnitude.
const auto kScaleOff = [](ABSClient& c) { c.parameters.scale.set(false); };
const auto kWord16 = [](ABSClient& c) { c.parameters.word_size.set(16); };

INSTANTIATE_TEST_SUITE_P(
    Cases, ABSCsv,
    ::testing::Values(
        // The worked example.
        CsvCase{"real_scale_off", kScaleOff, RealCsv(2, {1.5, -2.0, 0.25}), 32, 1, "2,16\n1,-2\n0\n"},
        CsvCase{"real_scale_on", nullptr, RealCsv(2, {1.5, -2.0, 0.25}), 64, 1073741823,
                "2,32\n1610612734,-2147483646\n268435455\n"},
        CsvCase{"integer", nullptr, IntCsv(2, {3, -5, 0}), 32, 1, "2,16\n3,-5\n0\n"},
        // Empty matrices: the header alone.
        CsvCase{"empty_int", nullptr, IntCsv(0, {}), 32, 1, "0,16\n"},
        CsvCase{"empty_real_off", kScaleOff, RealCsv(0, {}), 32, 1, "0,16\n"},
        CsvCase{"empty_real_on", nullptr, RealCsv(0, {}), 64, 1, "0,32\n"},
        CsvCase{"empty_word_set", [](ABSClient& c) { c.parameters.word_size.set(64); }, IntCsv(0, {}), 64, 1,
                "0,64\n"},
        // Word size chosen from the magnitude with scaling off.
        CsvCase{"w16_at_32767", kScaleOff, RealCsv(1, {32767}), 32, 1, "1,16\n32767\n"},
        CsvCase{"w32_above", kScaleOff, RealCsv(1, {-32767.5}), 64, 1, "1,32\n-32767\n"},
        CsvCase{"w64_above", kScaleOff, RealCsv(1, {2147483648.0}), 64, 1, "1,64\n2147483648\n"},
        CsvCase{"int_w16_at_32767", nullptr, IntCsv(2, {-32767, 32767, 0}), 32, 1, "2,16\n-32767,32767\n0\n"},
        CsvCase{"int_w32", nullptr, IntCsv(1, {40000}), 64, 1, "1,32\n40000\n"},
        // A word's negative end lies one further out than its positive end.
        CsvCase{"int_min_w32", nullptr, IntCsv(1, {std::numeric_limits<int>::min()}), 64, 1, "1,32\n-2147483648\n"},
        CsvCase{"int_w16_negative_end", kWord16, IntCsv(1, {-32768}), 32, 1, "1,16\n-32768\n"},
        CsvCase{"real_w16_negative_end",
                [](ABSClient& c) {
                  // Scaling has to be off as well, or the cell would be multiplied by a factor and
                  // no longer lie on the word's negative end.
                  c.parameters.word_size.set(16);
                  c.parameters.scale.set(false);
                },
                RealCsv(1, {-32768.0}), 32, 1, "1,16\n-32768\n"},
        CsvCase{"real_w64_negative_end", kScaleOff, RealCsv(1, {-9223372036854775808.0}), 64, 1,
                "1,64\n-9223372036854775808\n"},
        // Scaling.
        CsvCase{"all_zero", nullptr, RealCsv(2, {0, 0, -0.0}), 64, 1, "2,32\n0,0\n0\n"},
        CsvCase{"m3", nullptr, RealCsv(1, {3}), 64, 715827882, "1,32\n2147483646\n"},
        CsvCase{"target_zero", [](ABSClient& c) { c.parameters.target_energy.set(0.0); }, RealCsv(1, {2.0}), 64,
                1073741823, "1,32\n2147483646\n"},
        CsvCase{"target_zero_fractions", [](ABSClient& c) { c.parameters.target_energy.set(0.0); },
                RealCsv(2, {-0.5, 0.25, 0.75}), 64, 2863311529, "2,32\n-1431655764,715827882\n2147483646\n"},
        CsvCase{"target_factor",
                [](ABSClient& c) {
                  // Here the target limits the factor, not the matrix. The cell alone would allow
                  // 1073741823, but a target of 100 in magnitude must fit 32 bits too: 2147483647
                  // / 100 rounds down to 21474836, and the cell 2.0 becomes 42949672.
                  c.parameters.target_energy.set(-100.0);
                  c.parameters.arithmetic_precision.set(32);
                },
                RealCsv(1, {2.0}), 32, 21474836, "1,32\n42949672\n"},
        CsvCase{"zero_with_target", [](ABSClient& c) { c.parameters.target_energy.set(1e-12); }, RealCsv(1, {0}), 64,
                1, "1,32\n0\n"},
        CsvCase{"factor_below_one", nullptr, RealCsv(1, {1e12}), 64, 0.002147483647, "1,32\n2147483647\n"},
        CsvCase{"negative_truncates", kScaleOff, RealCsv(2, {-0.9, 1.9, -2.7}), 32, 1, "2,16\n0,1\n-2\n"},
        CsvCase{"precision_64_w16",
                [](ABSClient& c) {
                  // A precision that was set wins over the 32 that a 16-bit word gets by itself.
                  c.parameters.arithmetic_precision.set(64);
                  c.parameters.scale.set(false);
                },
                RealCsv(1, {1}), 64, 1, "1,16\n1\n"},
        // With word size 64 the bound 2^63 - 1 becomes 2^63 as a double: the
        // largest cell is held at the bound.
        CsvCase{"w64_clamp", [](ABSClient& c) { c.parameters.word_size.set(64); }, RealCsv(2, {-1.0, 0.5, 1.0}), 64,
                9223372036854775808.0, "2,64\n-9223372036854775807,4611686018427387904\n9223372036854775807\n"}),
    CaseNameOf{});

// Like CsvCase, but for a matrix or setting that the writer must refuse with this exact message.
struct CsvRefusal {
  const char* name;
  std::function<void(ABSClient&)> setup;
  std::function<liborv::client::QuboCsv(const ABSClient&)> write;
  std::string message;
};

class ABSCsvRefusals : public ::testing::TestWithParam<CsvRefusal> {};

TEST_P(ABSCsvRefusals, Message) {
  const CsvRefusal& c = GetParam();
  ABSClient client;
  if (c.setup) c.setup(client);
  try {
    c.write(client);
    // Reached only when nothing was thrown. FAIL returns from the test and throws nothing, so the
    // handler below does not catch it; an exception of another type escapes the handler and fails
    // the test as well.
    FAIL() << c.name;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// The bad cell often stands in the middle, so that a check of only the first or last cell would
// miss it. -32769 is one past the negative end of 16 bits. The message names the word size that
// would do, 32 for a cell of 40000; 1e19 lies above 2^63, about 9.22e18, so there is none to name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ABSCsvRefusals,
    ::testing::Values(
        CsvRefusal{"nan", nullptr, RealCsv(2, {0, kNaN, 1}), "the matrix holds a non-finite coefficient"},
        CsvRefusal{"inf_off", kScaleOff, RealCsv(1, {-kInf}), "the matrix holds a non-finite coefficient"},
        CsvRefusal{"target_nan", [](ABSClient& c) { c.parameters.target_energy.set(kNaN); }, RealCsv(1, {1}),
                   "target_energy must be finite"},
        CsvRefusal{"int_word_16", kWord16, IntCsv(2, {1, 40000, -2}),
                   "word_size 16 is too small for the matrix: a cell needs a word size of 32"},
        CsvRefusal{"int_word_16_below", kWord16, IntCsv(2, {1, -32769, 2}),
                   "word_size 16 is too small for the matrix: a cell needs a word size of 32"},
        CsvRefusal{"real_word_16",
                   [](ABSClient& c) {
                     // Only with scaling off can a real cell be too large for its word, since a
                     // factor would otherwise bring it into range.
                     c.parameters.word_size.set(16);
                     c.parameters.scale.set(false);
                   },
                   RealCsv(1, {-32769.0}), "word_size 16 is too small for the matrix: a cell needs a word size of 32"},
        CsvRefusal{"beyond_int64", kScaleOff, RealCsv(1, {1e19}),
                   "word_size 64 is too small for the matrix: a cell needs more than 64 bits"}),
    CaseNameOf{});

TEST(ABSCsvWriter, TheTargetSentStaysWithinThePrecision) {
  // What goes is (target - constant) x s: a factor chosen by the target
  // alone took a target of 0 with a constant of -1e6 to 32767e6 in solver
  // units, past the 32-bit precision that a 16-bit word gets.
  ABSClient c;
  // For the single cell 1.0 a 16-bit word allows a factor of 32767, which is the upper limit in
  // every round below.
  c.parameters.word_size.set(16);
  for (const double target : {0.0, 5.0, -3.0}) {
    c.parameters.target_energy.set(target);
    for (const double constant : {-1e6, 1e6, 0.0}) {
      const auto csv = ToQuboCsv(c, Real(1, {1.0}), constant);
      // The limit of 2147483647 used below holds only for a precision of 32, so a different one
      // must end the test.
      ASSERT_EQ(csv.precision, 32);
      const double sent = std::trunc((target - constant) * csv.scale_factor);
      EXPECT_LE(std::fabs(sent), 2147483647.0) << target << " " << constant;
      if (std::fabs(target - constant) >= 1e-10) {
        // Target 0 with constant -1e6 gives a difference of 1e6: 2147483647 / 1e6 rounds down to
        // 2147, below 32767, and 2147000000 is sent. For a difference of 5 the quotient is
        // 429496729, so the matrix sets the factor.
        EXPECT_EQ(csv.scale_factor, std::min(32767.0, std::floor(2147483647.0 / std::fabs(target - constant))));
      } else {
        // A difference this close to zero sets no limit, and dividing by it has to be avoided.
        // Only target 0 with constant 0 comes here.
        EXPECT_EQ(csv.scale_factor, 32767.0);
      }
    }
  }
}

TEST(ABSCsvWriter, LeavesTheRoundingModeAndTruncates) {
  ABSClient c;
  c.parameters.scale.set(false);
  const int mode = std::fegetround();
  // A conversion that followed the rounding mode would now turn 1.9 into 2 and 2.5 into 3, while
  // cutting towards zero gives 1 and 2 in any mode.
  std::fesetround(FE_UPWARD);
  const auto csv = ToQuboCsv(c, Real(2, {1.9, -1.9, 2.5}));
  // Read before the old mode is put back, since this tells whether the writer changed it.
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  // The mode belongs to the thread and would otherwise carry over into the tests that follow.
  std::fesetround(mode);
  EXPECT_EQ(csv.text, "2,16\n1,-1\n2\n");
}

// ---- answers ------------------------------------------------------------------

struct PathCase {
  const char* name;
  std::string html;
  std::string path;  // "" : no filename found
};

class ABSResultPath : public ::testing::TestWithParam<PathCase> {};

// An empty path in the row stands for the failure, so one body serves both kinds of page.
TEST_P(ABSResultPath, FromTheScriptLine) {
  const PathCase& c = GetParam();
  if (c.path.empty()) {
    try {
      ExtractResultPath(c.html);
      FAIL() << c.name;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "no filename found");
    }
  } else {
    // The leading ".." of the script line is dropped. The rest can then be appended to the
    // service's url: under the prefix /abs, the poll for ab12.txt goes to /abs/result/ab12.txt.
    EXPECT_EQ(ExtractResultPath(c.html), c.path);
  }
}

// The indent of two blanks is part of the test, as white space may stand before the call.
const std::string kScript = R"(  xmlhttp.open("GET", "../result/ab12.txt");)";

// The call must fill its line. White space of several kinds may come before it, and exactly one
// such character stands after the comma, so two blanks there fail. A blank after the semicolon
// fails too, while the CR of a CR LF line end is accepted. The name takes letters and digits; the
// hyphen in a-b.txt is refused.
INSTANTIATE_TEST_SUITE_P(
    Pages, ABSResultPath,
    ::testing::Values(PathCase{"lf", "<html>\n<script>\n" + kScript + "\n</script>\n", "/result/ab12.txt"},
                      PathCase{"crlf", "<html>\r\n" + kScript + "\r\n</html>\r\n", "/result/ab12.txt"},
                      PathCase{"no_indent_last_line", R"(xmlhttp.open("GET", "../result/Z9.txt");)", "/result/Z9.txt"},
                      PathCase{"tab_after_comma", "xmlhttp.open(\"GET\",\t\"../result/a.txt\");", "/result/a.txt"},
                      // Vertical tab and form feed are white space as well.
                      PathCase{"vertical_tab_and_form_feed", "\v\fxmlhttp.open(\"GET\",\v\"../result/a.txt\");",
                               "/result/a.txt"},
                      PathCase{"missing", "<html>\n</html>\n", ""},
                      PathCase{"two_spaces_after_comma", R"(xmlhttp.open("GET",  "../result/a.txt");)", ""},
                      PathCase{"text_after_semicolon", kScript + " ", ""},
                      PathCase{"bad_name", R"(xmlhttp.open("GET", "../result/a-b.txt");)", ""},
                      PathCase{"empty", "", ""}),
    CaseNameOf{});

// The words must open the line, with one white space character between them and at least one more
// character after them. "FILE ERROR" alone is therefore not an error line, while "FILE\tERROR!"
// is.
TEST(ABSResultLines, ErrorLineNeedsTextAfterTheWords) {
  EXPECT_TRUE(IsResultErrorLine("FILE ERROR: busy"));
  EXPECT_TRUE(IsResultErrorLine("FILE\tERROR!"));
  EXPECT_FALSE(IsResultErrorLine("FILE ERROR"));
  EXPECT_FALSE(IsResultErrorLine("FILE  ERROR: x"));
  EXPECT_FALSE(IsResultErrorLine(" FILE ERROR: x"));
  // A CR at the end breaks the match, although the script line above may end in one.
  EXPECT_FALSE(IsResultErrorLine("FILE ERROR: x\r"));
  EXPECT_FALSE(IsResultErrorLine("running"));
}

// The parser needs the run-time line; the title line before it is merely passed over.
const std::string kHead = "[ABS QUBO Solver Terminated]\nRunTime: Actual=10.02s Specified=10s\n";

// Puts the parts in the order the parser expects. middle holds whole lines, each with its own line
// end, or is empty; bits is the single line after the marker.
std::string ResultFile(const std::string& result_line, const std::string& middle, const std::string& bits) {
  return kHead + result_line + "\n" + middle + "---Final Solution---\n" + bits + "\n";
}

TEST(ABSResultFile, ReadsTheItems) {
  // The "noise" line checks that unknown lines between the result and the final marker are passed
  // over.
  const auto f = ParseResultFile(
      ResultFile("Result: Energy=-2147483646/-1150 TimeToSolution=0.53s ", "---One-Hot(Row-by-Row)---\nnoise\n",
                 "0110"),
      0.5, 1073741823);
  EXPECT_DOUBLE_EQ(f.actual_time, 10.02);
  EXPECT_DOUBLE_EQ(f.specified_time, 10);
  EXPECT_DOUBLE_EQ(f.time_to_solution, 0.53);
  EXPECT_TRUE(f.one_hot_row);
  EXPECT_FALSE(f.one_hot_column);
  ASSERT_EQ(f.solutions.size(), 1u);
  EXPECT_EQ(f.solutions[0].values, (std::vector<int>{0, 1, 1, 0}));
  // The first energy counts, not the one after the slash. It is divided by the scale factor and
  // the constant is added: -2147483646 / 1073741823 is -2, and with 0.5 that makes -1.5.
  EXPECT_DOUBLE_EQ(f.solutions[0].energy, -1.5);
  EXPECT_EQ(f.solutions[0].frequency, 1u);

  // Both markers; no second energy; a CR as the one white space at the end;
  // an empty bit string.
  const auto g = ParseResultFile(ResultFile("Result: Energy=12 TimeToSolution=1s\r",
                                            "---One-Hot(Column-by-Column)---\n---One-Hot(Row-by-Row)---\n", ""),
                                 0, 1);
  EXPECT_TRUE(g.one_hot_row && g.one_hot_column);
  EXPECT_EQ(g.solutions[0].energy, 12.0);
  // An empty line after the marker is a valid solution of no bits. A file that ends right after
  // the marker is an error, as the nothing_after_marker row shows.
  EXPECT_TRUE(g.solutions[0].values.empty());
}

struct ParseFailure {
  const char* name;
  std::string text;
  std::string message;
};

class ABSResultFileFailures : public ::testing::TestWithParam<ParseFailure> {};

TEST_P(ABSResultFileFailures, Message) {
  const ParseFailure& c = GetParam();
  try {
    // A constant of 0 and a factor of 1 do, since each of these texts fails before an energy could
    // be returned.
    ParseResultFile(c.text, 0, 1);
    FAIL() << c.name;
  } catch (const std::logic_error& e) {
    // The handler takes std::logic_error because it is the base of both types std::stod throws:
    // invalid_argument for a lone "-", and out_of_range for a number of 401 digits.
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// The single blank at the end is required: the rows with none and with two are refused.
const std::string kResult = "Result: Energy=-5 TimeToSolution=0.5s ";

// The parser looks for the run time, the result, the final marker and the bits in that order, and
// the message names the first one it did not find. A result line above the run-time line therefore
// does not count. The specified time must be a whole number, so 10.5 fails, while the actual time
// may have a fraction. A CR after the marker or the bits is refused too.
INSTANTIATE_TEST_SUITE_P(
    Files, ABSResultFileFailures,
    ::testing::Values(
        ParseFailure{"no_runtime", "[ABS QUBO Solver Terminated]\n" + kResult + "\n", "no runtime information in file"},
        ParseFailure{"fractional_specified", "RunTime: Actual=1s Specified=10.5s\n" + kResult + "\n",
                     "no runtime information in file"},
        ParseFailure{"result_before_runtime",
                     "[ABS QUBO Solver Terminated]\n" + kResult + "\nRunTime: Actual=1s Specified=1s\n"
                     "---Final Solution---\n01\n",
                     "no result information in file"},
        ParseFailure{"result_without_space", ResultFile("Result: Energy=-5 TimeToSolution=0.5s", "", "01"),
                     "no result information in file"},
        ParseFailure{"result_two_spaces", ResultFile("Result: Energy=-5 TimeToSolution=0.5s  ", "", "01"),
                     "no result information in file"},
        ParseFailure{"no_final_marker", kHead + kResult + "\n01\n", "no spins information in file"},
        ParseFailure{"marker_with_cr", kHead + kResult + "\n---Final Solution---\r\n01\n",
                     "no spins information in file"},
        ParseFailure{"nothing_after_marker", kHead + kResult + "\n---Final Solution---\n",
                     "no spins information in file"},
        ParseFailure{"bits_with_cr", ResultFile(kResult, "", "01\r"), "invalid spins information in file"},
        ParseFailure{"bits_with_blank", ResultFile(kResult, "", "0 1"), "invalid spins information in file"},
        // The second energy after "/" is not optional once the "/" is there.
        ParseFailure{"slash_without_second_energy", ResultFile("Result: Energy=-5/ TimeToSolution=0.5s ", "", "01"),
                     "no result information in file"},
        ParseFailure{"lone_minus", ResultFile("Result: Energy=- TimeToSolution=0.5s ", "", "01"), "stod"},
        ParseFailure{"energy_beyond_double",
                     ResultFile("Result: Energy=1" + std::string(400, '0') + " TimeToSolution=0.5s ", "", "01"),
                     "stod"}),
    CaseNameOf{});

// ---- exchange against the fake service -------------------------------------------

const std::string kPage = "<html>\n<script>\n" + kScript + "\n</script>\n</html>\n";

// Quotes a text for the routes' JSON. Only line feed, CR, the quote and the backslash are escaped,
// so the text must hold no other control character.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// upload and polls are each a comma-separated list of response objects, answered in turn. The name
// ab12.txt has to match the one in kScript, or the client would poll a path that has no route.
std::string Routes(const std::string& upload, const std::string& polls, const std::string& prefix = "") {
  return R"([{"method": "POST", "path": ")" + prefix + R"(/solver/upload.cgi", "responses": [)" + upload +
         R"(]}, {"method": "GET", "path": ")" + prefix + R"(/result/ab12.txt", "responses": [)" + polls + "]}]";
}

std::string Body(const std::string& text) { return R"({"body": )" + Json(text) + "}"; }

// 32 bits that begin with 101, the rest zeros. The client fills a small problem up to 32
// variables, so the solver's answer has 32 bits as well.
const std::string kFinished = ResultFile("Result: Energy=-2147483646 TimeToSolution=0.25s ",
                                         "---One-Hot(Column-by-Column)---\n", std::string(32, '0').replace(0, 3, "101"));

// One exchange: the path prefix, the form, basic authentication on the upload
// and the polls, polling past a running line, the decoding and the dumps.
TEST(ABSExchange, UploadPollAndDecode) {
  FakeService svc(Routes(Body(kPage), Body("running\n") + "," + Body(kFinished), "/abs"));
  TempDir dir;
  ABSClient c(svc.url() + "/abs", "user", "s3cret");
  // The shortest timeout allowed. No fake clock is installed here, and the client waits this long
  // before its first poll.
  c.parameters.timeout.set(1);
  c.write_request_data.set(dir / "request.csv");
  c.write_response_data.set(dir / "response.txt");
  Poly<Binary, double> p;
  // The largest magnitude is 2, which gives the factor 1073741823. The constant 0.5 has no cell in
  // the matrix and comes back only when it is added to the energy.
  p.AddTerm(liborv::TermKey<Binary>{0, 1}, -2.0);
  p.AddTerm(liborv::TermKey<Binary>{2}, 1.5);
  p.AddTerm(liborv::TermKey<Binary>{}, 0.5);
  const ABSClientResult r = c.Solve(p);

  const auto log = svc.Requests();
  // One upload and two polls, the first of which met the running line. The entries are indexed
  // below, so a different count must end the test.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/abs/solver/upload.cgi");
  EXPECT_EQ(log[1].path, "/abs/result/ab12.txt");
  EXPECT_EQ(log[2].path, "/abs/result/ab12.txt");
  const std::string auth = "Basic dXNlcjpzM2NyZXQ=";
  for (const auto& request : log) {
    EXPECT_EQ(request.Header("Authorization"), auth);
    EXPECT_FALSE(request.HasHeader("Accept-Encoding"));
    EXPECT_FALSE(request.HasHeader("Content-Encoding"));
  }
  const std::string type = log[0].Header("Content-Type");
  // The prefix is 30 characters long, and what follows it is the boundary. The check has to come
  // first, as substr(30) throws on a shorter text.
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  const std::string boundary = type.substr(30);
  // The parts in order; the CSV is the dumped text.
  const std::string csv = ReadAll(dir / "request.csv");
  // The three variables have become 32, which is the first number; the second is the word size.
  // The cell for variables 0 and 1 is -2 times 1073741823.
  ASSERT_EQ(csv.rfind("32,32\n0,-2147483646,", 0), 0u) << csv.substr(0, 40);
  // The boundary is the client's choice, so it is taken from the header. The precision is 64
  // because the word has 32 bits, the runtime is the timeout, and a target of 0 goes out when none
  // was set.
  const std::string expected =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"qubo.csv\"\r\n" +
      "Content-Type: text/plain\r\n\r\n" + csv + "\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"precision\"\r\n\r\n64\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"runtime\"\r\n\r\n1\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\n0\r\n--" + boundary + "--\r\n";
  // The raw bytes are compared because the line ends and the boundaries of the form must match
  // exactly.
  EXPECT_EQ(log[0].raw_body, expected);

  ASSERT_EQ(r.solutions.size(), 1u);
  // The values are not cut back to the three variables of the polynomial.
  EXPECT_EQ(r.solutions[0].values.size(), 32u);
  EXPECT_EQ(r.solutions[0].values[0], 1);
  EXPECT_EQ(r.solutions[0].values[2], 1);
  // E / s + c, with s = floor((2^31 - 1) / 2).
  EXPECT_DOUBLE_EQ(r.solutions[0].energy, -2147483646.0 / 1073741823.0 + 0.5);
  EXPECT_DOUBLE_EQ(r.timing.actual_time, 10.02);
  EXPECT_DOUBLE_EQ(r.timing.time_to_solution, 0.25);
  EXPECT_TRUE(r.one_hot_column);
  EXPECT_FALSE(r.one_hot_row);
  EXPECT_EQ(ReadAll(dir / "response.txt"), kFinished);
  EXPECT_EQ(csv.find("s3cret"), std::string::npos);
}

// code 0: an error that is not an ABSError.
using ExchangeFailure = ExchangeErrorCase;

class ABSExchangeFailures : public ::testing::TestWithParam<ExchangeFailure> {};

TEST_P(ABSExchangeFailures, Message) {
  corvane_test::RunExchangeErrorCase<ABSError>(GetParam(), [](const FakeService& svc) {
    ABSClient c(svc.url(), "user", "s3cret");
    // Keeps the real wait before the first poll short, as these rows run without a fake clock.
    c.parameters.timeout.set(1);
    // A matrix without cells is enough, since these failures lie in the service's answers.
    c.Solve(QuboMatrix<int>(2), 0);
  });
}

// The last number of a row is the count of requests expected. A dropped upload is not repeated and
// gives 1, while a dropped poll gives 1 upload and 4 tries, so 5. A bad status on a poll arrives
// as an ABSError with that status as its code; one on the upload is another type of error and has
// the code 0. Rows that fail at the upload carry "{}" for a poll answer that is not asked for.
INSTANTIATE_TEST_SUITE_P(
    Answers, ABSExchangeFailures,
    ::testing::Values(
        ExchangeFailure{"upload_404", Routes(R"({"status": 404, "body": "gone"})", "{}"), 0, "404: Not Found", 1},
        ExchangeFailure{"upload_dropped", Routes(R"({"action": "drop"})", "{}"), 0, "Response error", 1},
        ExchangeFailure{"no_script_line", Routes(Body("<html></html>"), "{}"), 0, "no filename found", 1},
        ExchangeFailure{"poll_503", Routes(Body(kPage), R"({"status": 503, "body": "later"})"), 503,
                        "Service Unavailable response: later", 2},
        // Any answer outside 2xx ends the polling, even when a later poll would read the file.
        ExchangeFailure{"poll_404", Routes(Body(kPage), R"({"status": 404, "body": "gone"},)" + Body(kFinished)), 404,
                        "Not Found response: gone", 2},
        ExchangeFailure{"poll_error_line", Routes(Body(kPage), Body("FILE ERROR: busy\nmore")), 0, "FILE ERROR: busy",
                        2},
        // A GET is tried four times.
        ExchangeFailure{"poll_dropped", Routes(Body(kPage), R"({"action": "drop"})"), -1, "Response error", 5}),
    CaseNameOf{});

// ---- the poll limit, with a clock that does not wait ---------------------------------

// The poll answers: `running` running lines, then (when `finished`) the
// finished result file; the last answer repeats.
std::string PollAnswers(int running, bool finished) {
  // running must be at least 1 when finished is set, as the list would otherwise begin with a
  // comma. PollAnswers(2, true) gives running, running, finished.
  std::string polls;
  for (int i = 0; i < running; ++i) polls += (i ? "," : "") + Body("running\n");
  if (finished) polls += "," + Body(kFinished);
  return polls;
}

// The wait of `timeout` seconds before the first poll, then 1 s between polls.
std::vector<long long> PollPauses(long long timeout, std::size_t between) {
  // PollPauses(7, 600) has 601 entries: 7000 first, then 600 times 1000.
  std::vector<long long> pauses(between + 1, 1000);
  pauses[0] = timeout * 1000;
  return pauses;
}

TEST(ABSPollLimit, TheSixHundredFirstPollStillReadsTheResult) {
  // Has to be in place before Solve runs, or the test would really wait 7 + 600 seconds.
  FakeClock clock;
  FakeService svc(Routes(Body(kPage), PollAnswers(600, true)));
  ABSClient c(svc.url(), "", "");
  c.parameters.timeout.set(7);
  const ABSClientResult r = c.Solve(QuboMatrix<int>(2), 0);
  ASSERT_EQ(r.solutions.size(), 1u);
  EXPECT_EQ(r.solutions[0].values.size(), 32u);
  // One upload, 600 polls that met a running line, and the one that read the file.
  EXPECT_EQ(svc.Requests().size(), 1u + 601u);
  EXPECT_EQ(clock.sleeps, PollPauses(7, 600));
}

TEST(ABSPollLimit, GivesUpAfter601RunningPolls) {
  FakeClock clock;
  // The 602nd answer would be the finished file: it is never asked for.
  corvane_test::RunExchangeErrorCase<ABSError>(
      {"busy", Routes(Body(kPage), PollAnswers(601, true)), 0, "The solver may be busy. Please try again later.",
       1 + 601},
      [](const FakeService& svc) {
        ABSClient c(svc.url(), "", "");
        // The longest timeout allowed: it lengthens only the first pause and leaves the number of
        // polls as it is.
        c.parameters.timeout.set(100);
        c.Solve(QuboMatrix<int>(2), 0);
      });
  // No pause after the last poll.
  EXPECT_EQ(clock.sleeps, PollPauses(100, 600));
}

TEST(ABSExchange, RefusedBeforeAnythingIsSent) {
  // The service could serve a complete exchange, so a request that slipped past a check would
  // succeed and show in the log read at the end.
  FakeService svc(Routes(Body(kPage), Body(kFinished)));
  TempDir dir;
  ABSClient c(svc.url(), "", "");
  Poly<Binary, int> big;
  // Index 32768 needs 32769 variables, one more than num_bits allows.
  big.AddTerm(liborv::TermKey<Binary>{32768}, 1);
  EXPECT_THROW(c.Solve(big), std::invalid_argument);
  // The constant is checked too, although it is not one of the matrix cells.
  EXPECT_THROW(c.Solve(QuboMatrix<double>(2), kNaN), std::invalid_argument);
  EXPECT_THROW(c.Solve(IsingMatrix<double>(2), kInf), std::invalid_argument);
  Poly<Binary, double> cubic;
  // A term of three variables has no cell in a matrix.
  cubic.AddTerm(liborv::TermKey<Binary>{0, 1, 2}, 1.0);
  EXPECT_THROW(c.Solve(cubic), std::invalid_argument);
  c.parameters.target_energy.set(1e300);
  // With scaling on, the factor would shrink until the target fits. With it off, 1e300 is sent as
  // it is and lies far beyond the precision.
  c.parameters.scale.set(false);
  EXPECT_THROW(c.Solve(QuboMatrix<double>(2, std::vector<double>{1, 1, 1}), 0.0), std::invalid_argument);
  // An infinite target is refused for an integer matrix as well, although its cells are never
  // scaled.
  c.parameters.target_energy.set(kInf);
  EXPECT_THROW(c.Solve(QuboMatrix<int>(2), 0), std::invalid_argument);
  // A second client, because the first still holds the infinite target and would fail for that
  // reason.
  ABSClient d(svc.url(), "", "");
  // The directory "missing" is never made, so the file cannot be opened. The dump is written
  // before the upload, which is why this failure sends nothing either.
  d.write_request_data.set(dir / "missing/request.csv");
  try {
    d.Solve(QuboMatrix<int>(2), 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    // The slash binds tighter than the plus, so TempDir joins the path first and the message is
    // put in front of it.
    EXPECT_EQ(std::string(e.what()), "Failed to write file: " + dir / "missing/request.csv");
  }
  EXPECT_TRUE(svc.Requests().empty());
}

}  // namespace
