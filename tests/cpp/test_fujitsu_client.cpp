/*
 * Checks the annealer client from the inside out: parameter records and problems turned into JSON,
 * error bodies and answers read back, and then whole solves and polls. The first groups call the
 * conversion functions directly on literal text and need no server. The later ones run against a
 * FakeService whose routes are scripted as JSON, and judge the client by the requests it logged as
 * well as by what it returned or threw. The limit tests also put a FakeClock in place before the
 * first call, so that pauses are recorded instead of waited for.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "client/fujitsu/fujitsu_client.h"
#include "client/json_writer.h"
#include "core/matrix.h"
#include "core/poly.h"
#include "tests/cpp/client_test_fixture.h"
#include "tests/cpp/fake_clock.h"
#include "tests/cpp/fake_service.h"
#include "tests/cpp/fujitsu_answers.h"

namespace {

using corvane::testing::FakeService;
using liborv::Binary;
using liborv::Poly;
using liborv::QuboMatrix;
namespace client = liborv::client;
namespace fj = liborv::client::fujitsu;

// The document is handed back by move, since a RapidJSON document cannot be copied. A parse error
// is not reported here; it shows up in the checks of the caller.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return d;
}

// ---- parameter records ------------------------------------------------------------------

TEST(FujitsuParameters, EmptyRecordsSendOnlyTheExpertFlag) {
  // A field that was not set is left out altogether rather than sent as null or a default. The
  // last two records have no expert flag, so an empty one gives an empty object.
  EXPECT_EQ(fj::DASolverClientParameters().ToJsonObject().Dump(), R"({"expert_mode":false})");
  EXPECT_EQ(fj::DA2SolverClientParameters().ToJsonObject().Dump(), R"({"expert_mode":false})");
  EXPECT_EQ(fj::DASolverExpertClientParameters().ToJsonObject().Dump(), R"({"expert_mode":true})");
  EXPECT_EQ(fj::DA2SolverExpertClientParameters().ToJsonObject().Dump(), R"({"expert_mode":true})");
  EXPECT_EQ(fj::DAPTSolverClientParameters().ToJsonObject().Dump(), "{}");
  EXPECT_EQ(fj::DA2MixedModeSolverClientParameters().ToJsonObject().Dump(), "{}");
}

// The fields are set in a different order from the one expected, because the record and not the
// caller fixes the order of the output.
TEST(FujitsuParameters, OrderAndTexts) {
  fj::DASolverExpertClientParameters p;
  p.temperature_interval.set(10);
  p.temperature_decay.set(0.5);
  p.noise_model.set(fj::NoiseModel::GIBBS);
  p.guidance_config.set({{"0", true}});
  p.solution_mode.set(fj::SolutionMode::QUICK);
  p.number_iterations.set(50);
  EXPECT_EQ(p.ToJsonObject().Dump(),
            R"({"expert_mode":true,"number_iterations":50,"solution_mode":"QUICK","guidance_config":{"0":true},)"
            R"("noise_model":"GIBBS","temperature_decay":0.500000,"temperature_interval":10})");
  fj::DA2PTSolverClientParameters q;
  q.maximum_replica_temperature.set(10);
  q.offset_increase_rate.set(2.5);
  // Real parameters are written with six decimals, so the integer 10 becomes 10.000000. The field
  // offset_increase_rate is real in this record and an integer in the next one, where 7 stays 7.
  EXPECT_EQ(q.ToJsonObject().Dump(), R"({"offset_increase_rate":2.500000,"maximum_replica_temperature":10.000000})");
  fj::DAPTSolverClientParameters r;
  r.offset_increase_rate.set(7);
  // A negative count is passed on as it is; the record does not check the range of this field.
  r.number_iterations.set(-1);
  EXPECT_EQ(r.ToJsonObject().Dump(), R"({"number_iterations":-1,"offset_increase_rate":7})");
}

TEST(FujitsuParameters, CopiesAreIndependent) {
  fj::DA2SolverClientParameters a;
  a.number_runs.set(3);
  fj::DA2SolverClientParameters b = a;
  b.number_runs.set(4);
  EXPECT_EQ(*a.number_runs.get(), 3);
  EXPECT_EQ(*b.number_runs.get(), 4);
  // Assigning a fresh record clears the fields that were set, so no value from before the
  // assignment survives.
  b = fj::DA2SolverClientParameters();
  EXPECT_FALSE(b.number_runs.get().has_value());
  // A finite number can be refused too: 1e300 is rejected when it is set, not later when the JSON
  // is written.
  EXPECT_THROW(a.temperature_start.set(1e300), std::invalid_argument);
}

// Names are turned into enumerators by table. An unknown one such as "DONE" throws instead of
// mapping to a default.
TEST(FujitsuParameters, EnumTables) {
  EXPECT_EQ(fj::EnumText(fj::TemperatureMode::INVERSE_ROOT), "INVERSE_ROOT");
  EXPECT_EQ(fj::EnumFromText<fj::JobResultStatus>("Deleted"), fj::JobResultStatus::Deleted);
  try {
    fj::EnumFromText<fj::JobResultStatus>("DONE");
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "bimap<>: invalid key");
  }
}

// ---- problem JSON -------------------------------------------------------------------------

TEST(FujitsuProblemJson, MatrixRowsAreFull) {
  QuboMatrix<double> m(2);
  m(0, 0) = 1;
  m(0, 1) = -2.5;
  m(1, 1) = 3;
  // The cell below the diagonal was not set and is written as 0.0, so both rows have two numbers.
  // Whole reals keep one decimal here, unlike the six decimals of the parameter records.
  EXPECT_EQ(fj::FujitsuQuboMatrix::ToJsonObject(m).Dump(), R"({"qubo":[{"qubo_row":[1.0,-2.5]},{"qubo_row":[0.0,3.0]}]})");
  EXPECT_EQ(fj::FujitsuQuboMatrix::ToJsonObject(QuboMatrix<int>(0)).Dump(), R"({"qubo":[]})");
}

// Large matrices on several thread counts: every row full, the same text as
// a plain loop writes with RapidJSON's writer; a non-finite entry fails the
// dump.
TEST(FujitsuProblemJson, LargeMatrixRowsMatchAPlainWriter) {
  const std::size_t n = 700;
  // The constant seed gives the same raw sequence in every run, so a failure can be repeated.
  std::mt19937_64 rng(9);
  QuboMatrix<double> m(n);
  QuboMatrix<int> mi(n);
  // Just the upper triangle is filled, while the reference writer reads all n*n cells; the lower
  // half tests the zeros that complete the rows.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) {
      // About one entry in five is scaled by a power of two from -300 to 299, which mixes very
      // small and very large exponents with ordinary fractions. The cast to int comes before the
      // subtraction, because the generator's result is unsigned and would wrap below zero.
      m(i, j) = rng() % 5 == 0 ? std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), static_cast<int>(rng() % 600) - 300)
                               : std::uniform_real_distribution<double>(-1, 1)(rng);
      mi(i, j) = static_cast<int>(rng());
    }
  auto expected = [&](const auto& matrix) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("qubo");
    w.StartArray();
    for (std::size_t i = 0; i < n; ++i) {
      w.StartObject();
      w.Key("qubo_row");
      w.StartArray();
      for (std::size_t j = 0; j < n; ++j) {
        // Integers must go through Int: Double would write 3 as 3.0 and the comparison with the
        // integer matrix would fail.
        if constexpr (std::is_same_v<std::decay_t<decltype(matrix)>, QuboMatrix<int>>)
          w.Int(matrix(i, j));
        else
          w.Double(matrix(i, j));
      }
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(sb.GetString(), sb.GetSize());
  };
  const std::string reals = expected(m), ints = expected(mi);
  // The output must not depend on how the rows are shared among threads, so one thread and four
  // are held to the same expected text.
  for (unsigned t : {1u, 4u}) {
    client::utility::json::SetThreadCountOverride(t);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings with 490000 numbers
    // each.
    EXPECT_TRUE(fj::FujitsuQuboMatrix::ToJsonObject(m).Dump() == reals) << "t=" << t;
    EXPECT_TRUE(fj::FujitsuQuboMatrix::ToJsonObject(mi).Dump() == ints) << "t=" << t;
    const double kept = m(n / 2, n - 1);
    // The NaN goes into the last column of row 350, in the middle of the matrix, so with several
    // threads the error has to reach the caller from wherever that row is written. The old value
    // is put back because the next pass compares the matrix with the same text again.
    m(n / 2, n - 1) = std::nan("");
    EXPECT_THROW(fj::FujitsuQuboMatrix::ToJsonObject(m).Dump(), std::invalid_argument);
    m(n / 2, n - 1) = kept;
  }
  // The override outlives this test's objects, so it is removed for the tests that follow.
  client::utility::json::SetThreadCountOverride(std::nullopt);
}

TEST(FujitsuProblemJson, PolynomialTerms) {
  Poly<Binary, int> p;
  p.AddTerm(liborv::TermKey<Binary>{0, 3}, 2);
  const std::string one = fj::FujitsuBinaryPolynomial::ToJsonObject(p).Dump();
  EXPECT_EQ(one, R"({"terms":[{"coefficient":2,"polynomials":[0,3]}]})");
  Poly<Binary, int> constant;
  // The empty key stands for the constant. Its term is written without a "polynomials" member
  // rather than with an empty list.
  constant.AddTerm(liborv::TermKey<Binary>{}, 4);
  EXPECT_EQ(fj::FujitsuBinaryPolynomial::ToJsonObject(constant).Dump(), R"({"terms":[{"coefficient":4}]})");
  Poly<Binary, int> cubic;
  for (unsigned i = 0; i < 50; ++i) cubic.AddTerm(liborv::TermKey<Binary>{i}, 1);
  cubic.AddTerm(liborv::TermKey<Binary>{1, 2, 3}, 1);
  // Building the object succeeds even with a term of three variables; the degree is checked while
  // the terms are written, so the exception comes from Dump. The 50 linear terms in front make
  // sure that a later term is looked at too.
  const auto object = fj::FujitsuBinaryPolynomial::ToJsonObject(cubic);
  EXPECT_THROW(object.Dump(), std::out_of_range);
}

// ---- error answers ----------------------------------------------------------------------------

TEST(FujitsuErrors, BodyTexts) {
  // An "error" object wins and gives "code title: message", where a code that is not text counts
  // as empty and leaves the leading space. An "error" of another type falls back to "message". A
  // message list gives one line per entry with blanks for absent parts. An object with neither
  // member reads "no error message", while a body that is no object gives an empty text.
  const struct {
    const char* body;
    const char* text;
  } cases[] = {
      {R"({"error":{"code":"C","title":"T","message":"M"}})", "C T: M"},
      {R"({"error":{"code":5,"title":"T","message":"M"}})", " T: M"},
      {R"({"message":[{"method":"GET"},{"message":"Exceed limit of number of request."}]})",
       "message: , method: GET, detail: , time: \nmessage: Exceed limit of number of request., method: , detail: , "
       "time: \n"},
      {R"({"message":[]})", ""},
      {R"({})", "no error message"},
      {R"({"message":3})", ""},
      {R"({"error":"x","message":"m"})", "m"},
      {R"([1])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fj::ErrorBodyText(Parse(c.body)), c.text) << c.body;
  EXPECT_TRUE(fj::IsRequestLimitError(Parse(R"({"message":[{"message":"Exceed limit of number of request."}]})")));
  // The request limit text has to match in full, so one trailing space is enough to miss it. The
  // job id text below is found anywhere inside the message.
  EXPECT_FALSE(fj::IsRequestLimitError(Parse(R"({"message":[{"message":"Exceed limit of number of request. "}]})")));
  EXPECT_TRUE(fj::IsInvalidJobIdError(Parse(R"({"message":[{"message":"a Invalid job ID. b"}]})")));
  EXPECT_THROW(fj::RaiseResponseError(429, "", R"({"message":[{"message":"Exceed limit of number of request."}]})"),
               client::FujitsuDARequestLimitError);
  try {
    fj::RaiseResponseError(400, "Bad Request", R"({"message":[]})");
  } catch (const client::FujitsuDAError& e) {
    EXPECT_STREQ(e.what(), "");
    // The status stays available in code even when the body yields an empty message.
    EXPECT_EQ(e.code, 400);
  }
  // An error built directly with an empty message shows its code as the text instead.
  EXPECT_STREQ(client::FujitsuDAError("", 7).what(), "7");
  const client::FujitsuDAJobError job(Parse(R"({"error":null,"message":"m","code":500})"));
  EXPECT_STREQ(job.what(), "m");
  EXPECT_EQ(job.code, 500);
  // The code has to be a JSON integer: 12.0 is a real number and counts as 0.
  EXPECT_EQ(client::FujitsuDAJobError(Parse(R"({"code":12.0})")).code, 0);
}

// ---- answers ---------------------------------------------------------------------------------------

TEST(FujitsuAnswers, ConfigurationRule) {
  // The highest index that is true sets the length, so {"2":true} gives 0 0 1. Values that are not
  // booleans are skipped, and of a repeated index the first counts, which is why the other two
  // solutions are both the single value 1. The offset 1.5 is added to the energies: 3 becomes 4.5.
  // A frequency of 2.9 is cut to 2.
  const auto r = fj::ParseQuboResponse(
      Parse(R"({"qubo_solution":{"result_status":true,"solutions":[)"
            R"({"energy":3,"frequency":2.9,"configuration":{"2":true}},)"
            R"({"energy":0,"frequency":1,"configuration":{"0":true,"1":5}},)"
            R"({"energy":0,"frequency":1,"configuration":{"0":true,"0":false}}],)"
            R"("timing":{"cpu_time":"150 ms","queue_time":150.0,"solve_time":3000000000,"total_elapsed_time":" 7"}},)"
            R"("status":"Done","solver_input_parameters":{"a":"x","b":1,"a":"y"}})"),
      1.5, 1024);
  ASSERT_EQ(r.solutions.size(), 3u);
  EXPECT_EQ(r.solutions[0].values, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(r.solutions[0].energy, 4.5);
  EXPECT_EQ(r.solutions[0].frequency, 2u);
  EXPECT_EQ(r.solutions[1].values, (std::vector<int>{1}));
  EXPECT_EQ(r.solutions[2].values, (std::vector<int>{1}));
  // Times are read from strings: leading blanks are skipped and reading stops after the digits, so
  // "150 ms" is 150 and " 7" is 7. The two times sent as JSON numbers give 0.
  EXPECT_EQ(r.cpu_time, 150);
  EXPECT_EQ(r.queue_time, 0);
  EXPECT_EQ(r.solve_time, 0);
  EXPECT_EQ(r.total_elapsed_time, 7);
  // Just the text members are kept, so "b" is dropped, and of the repeated "a" the first value
  // stays.
  EXPECT_EQ(r.solver_input_parameters.size(), 1u);
  EXPECT_EQ(r.solver_input_parameters.at("a"), "x");
}

TEST(FujitsuAnswers, JobList) {
  const auto entries = fj::ParseJobStatusList(Parse(
      R"({"job_status_list":[{"job_id":"a","job_status":"Done","start_time":"2"},{"job_id":1,"job_status":"Running",)"
      R"("start_time":"1"},{"job_id":"c","job_status":"Finished"}]})"));
  // The entry without a start_time is left out, while the one whose id is a number stays with an
  // empty id. The listed order is kept, although the second start time is the smaller one.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].job_status, fj::JobStatus::Done);
  EXPECT_EQ(entries[1].job_id, "");
  // An unknown status in a complete entry fails the whole list. A body that is no object, in
  // contrast, counts as a list without jobs.
  EXPECT_THROW(fj::ParseJobStatusList(Parse(R"({"job_status_list":[{"job_id":"a","job_status":"X","start_time":""}]})")),
               std::invalid_argument);
  EXPECT_TRUE(fj::ParseJobStatusList(Parse("[]")).empty());
}

TEST(FujitsuAnswers, JobIdsAreEncoded) {
  EXPECT_EQ(fj::EncodeJobId("a-b_c.d~e"), "a-b_c.d~e");
  // The slash, blank and question mark are escaped so that the id stays a single path segment and
  // cannot start a query.
  EXPECT_EQ(fj::EncodeJobId("a/b c?"), "a%2Fb%20c%3F");
  EXPECT_EQ(fj::EncodeJobId(""), "");
  // The segments "." and ".." consist of characters that need no escape, yet URL handling resolves
  // them as path steps, so the request would go to another address. They are refused instead.
  EXPECT_THROW(fj::EncodeJobId(".."), client::FujitsuDAError);
  EXPECT_THROW(fj::EncodeJobId("."), client::FujitsuDAError);
}

// ---- the v2 solve: the job id of the submission reply and the job's error ----------------

// The routes of one v2 solve: the health check, the submission answered with
// `reply`, and the polls of the job `job_id` answered with `result`.
std::string JobRoutes(const std::string& reply, const std::string& job_id, const std::string& result) {
  // The arguments are pasted in unescaped, so reply and result must be complete JSON response
  // objects. An empty job_id leaves a path ending in "result/", which the empty id tests rely on.
  return R"([{"method":"GET","path":"/da/v1/healthcheck","responses":[{"json":{}}]},)"
         R"({"method":"POST","path":"/da/v2/async/qubo/solve","responses":[)" +
         reply + R"(]},{"method":"DELETE","path":"/da/v2/async/jobs/result/)" + job_id + R"(","responses":[)" +
         result + "]}]";
}

// A finished job with one solution. The error tests reuse this text and insert members in front of
// its "status" key.
const std::string kDeleted =
    R"({"json":{"status":"Deleted","qubo_solution":{"result_status":true,"solutions":[)"
    R"({"energy":-1,"frequency":1,"configuration":{"0":true}}]}}})";

// Solves a problem of one variable with coefficient -1 and no offset, which fits the energy of -1
// in the canned result. The base address includes "/da", so the paths in the routes carry it too.
client::FujitsuDA2SolverClient::Result SolveOn(const FakeService& svc) {
  const client::FujitsuDA2SolverClient c("tok", svc.url() + "/da", "");
  return c.Solve(QuboMatrix<double>(1, std::vector<double>{-1}), 0.0);
}

// The name has no part in the check; CaseNameOf takes the test's name from it.
struct ReplyCase {
  const char* name;
  std::string reply;
};

class FujitsuJobIdReplies : public ::testing::TestWithParam<ReplyCase> {};

// A reply that is no object, or whose "job_id" is no string, names no job:
// the polls go to the empty id and their answers decide.
TEST_P(FujitsuJobIdReplies, PollTheEmptyId) {
  // The result route exists for the empty id alone, so a client that had picked up "job-1" or 7
  // from the reply would find no route for its poll.
  FakeService svc(JobRoutes(GetParam().reply, "", kDeleted));
  const auto result = SolveOn(svc);
  ASSERT_EQ(result.solutions.size(), 1u);
  EXPECT_EQ(result.solutions[0].values, std::vector<int>{1});
  const auto log = svc.Requests();
  // Health check, submission, health check, the one poll.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].method, "DELETE");
  EXPECT_EQ(log[3].target, "/da/v2/async/jobs/result/");
}

// The first four replies are not objects, and the last two are objects whose "job_id" has the
// wrong type. The null case uses "body", which carries raw text, instead of "json".
INSTANTIATE_TEST_SUITE_P(Replies, FujitsuJobIdReplies,
                         ::testing::Values(ReplyCase{"array", R"({"json":["job-1"]})"},
                                           ReplyCase{"string", R"({"json":"job-1"})"},
                                           ReplyCase{"number", R"({"json":7})"},
                                           ReplyCase{"null", R"({"body":"null"})"},
                                           ReplyCase{"number_id", R"({"json":{"job_id":7}})"},
                                           ReplyCase{"object_id", R"({"json":{"job_id":{"id":"job-1"}}})"}),
                         corvane_test::CaseNameOf{});

struct JobErrorCase {
  const char* name;
  std::string members;  // of the finished result, besides its status and solutions
  std::string message;
  int code;
};

class FujitsuJobErrors : public ::testing::TestWithParam<JobErrorCase> {};

// Any "error" member ends the solve with the result's own top-level
// "message" and "code", whatever "error" holds; the solutions are not read.
TEST_P(FujitsuJobErrors, MessageAndCodeOfTheResult) {
  const JobErrorCase& c = GetParam();
  std::string result = kDeleted;
  // The search text includes the opening quote, so it finds the "status" key and not the end of
  // "result_status". The members land in the same object as the status, which is where the client
  // looks for them.
  result.insert(result.find("\"status\""), c.members + ",");
  FakeService svc(JobRoutes(R"({"json":{"job_id":"job-1"}})", "job-1", result));
  try {
    SolveOn(svc);
    FAIL() << c.name;
  } catch (const client::FujitsuDAJobError& e) {
    EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    EXPECT_EQ(e.code, c.code) << c.name;
  }
  // No poll after the finished one.
  EXPECT_EQ(svc.Requests().size(), 4u);
}

// The cases vary the type of "error", including false, since its presence is what counts. The
// object case has its own code and message inside, and these must lose to the outer ones. In the
// last case the outer members have the wrong types and count as absent.
INSTANTIATE_TEST_SUITE_P(
    Members, FujitsuJobErrors,
    ::testing::Values(
        JobErrorCase{"string", R"("error":"boom","message":"it broke","code":500)", "it broke", 500},
        JobErrorCase{"number", R"("error":3,"message":"it broke","code":500)", "it broke", 500},
        JobErrorCase{"array", R"("error":[1,2],"message":"it broke","code":-7)", "it broke", -7},
        JobErrorCase{"bool", R"("error":false,"message":"it broke","code":500)", "it broke", 500},
        JobErrorCase{"object", R"("error":{"code":"E1","title":"T","message":"inner"},"message":"it broke","code":1)",
                     "it broke", 1},
        // Nothing to report but the member: an empty message and code 0.
        JobErrorCase{"alone", R"("error":"boom")", "", 0},
        JobErrorCase{"non_text_message", R"("error":"boom","message":["m"],"code":"500")", "", 0}),
    corvane_test::CaseNameOf{});

// ---- attempt and time limits, with a clock that does not wait ----------------------------------------

using corvane::testing::FakeClock;
constexpr const char* kLimit = corvane::testing::kFujitsuRequestLimit;

// Builds the connection by position, so the order must follow the members of Connection. The
// service has to outlive the calls made with it.
fj::Connection ConnectionTo(const FakeService& svc) {
  return {svc.url() + "/da", "", "tok", "X-Api-Key", std::nullopt, std::nullopt};
}

// The listing begins with a health check, and here that check gets a request limit answer from the
// route for any path. The 180 requests are therefore all health checks, and the listing itself is
// not reached.
TEST(FujitsuLimits, HealthCheckGivesUpAfter180RequestLimitAnswers) {
  FakeClock clock;
  FakeService svc(std::string(R"([{"method":"GET","path":"*","responses":[)") + kLimit + "]}]");
  rapidjson::Document answer;
  try {
    fj::GetJobs(ConnectionTo(svc), answer);
    FAIL();
  } catch (const client::FujitsuDAError& e) {
    EXPECT_STREQ(e.what(), "Health Check failed: reached the maximum number of retries.");
  }
  EXPECT_EQ(svc.Requests().size(), 180u);
  // There is a pause of 1000 after every refused attempt, the last one included, so the pauses
  // number 180 and not 179.
  EXPECT_EQ(clock.sleeps, std::vector<long long>(180, 1000));
}

// Each refused submission leads to a listing of the jobs, in order to delete one and make room.
// The list is empty here, so nothing can be deleted and the attempts run out after 60.
TEST(FujitsuLimits, JobPostGivesUpAfter60RequestLimitAnswers) {
  FakeClock clock;
  FakeService svc(std::string(R"([{"method":"GET","path":"/da/v1/healthcheck","responses":[{"json":{}}]},)"
                              R"({"method":"GET","path":"/da/v2/async/jobs","responses":[{"json":{"job_status_list":[]}}]},)"
                              R"({"method":"POST","path":"*","responses":[)") +
                  kLimit + "]}]");
  rapidjson::Document answer;
  try {
    fj::PostAsyncQuboSolve(ConnectionTo(svc), "{}", answer);
    FAIL();
  } catch (const client::FujitsuDAError& e) {
    EXPECT_STREQ(e.what(), "Exceeded the maximum number of retries in PostAsyncQuboSolve.");
  }
  int posts = 0, lists = 0;
  for (const auto& r : svc.Requests()) {
    posts += r.method == "POST";
    lists += r.path == "/da/v2/async/jobs";
    if (r.method != "DELETE") continue;
    ADD_FAILURE() << "a job was deleted";
  }
  EXPECT_EQ(posts, 60);
  EXPECT_EQ(lists, 60);
  // Only a deletion that made room is followed by a second's pause; the
  // random pause before each listing is 0 on this clock.
  EXPECT_TRUE(clock.sleeps.empty()) << clock.sleeps.size();
}

TEST(FujitsuLimits, V1PostGivesUpAfter60RequestLimitAnswers) {
  FakeClock clock;
  FakeService svc(std::string(R"([{"method":"GET","path":"*","responses":[{"json":{}}]},)"
                              R"({"method":"POST","path":"*","responses":[)") +
                  kLimit + "]}]");
  rapidjson::Document answer;
  fj::Connection c = ConnectionTo(svc);
  // This call is tested with the other spelling of the key header; the rest of the connection is
  // the same.
  c.key_header = "X-API-Key";
  EXPECT_THROW(fj::PostQuboSolve(c, "{}", answer), client::FujitsuDARequestLimitError);
  // One health check, which succeeds, and then 60 submissions.
  EXPECT_EQ(svc.Requests().size(), 61u);
  // Here the pauses lie between attempts, so 60 attempts make 59. The last refusal is thrown on as
  // the request limit error itself, not as a general message about retries.
  EXPECT_EQ(clock.sleeps, std::vector<long long>(59, 1000));
}

TEST(FujitsuLimits, PollingGoesOnForAsLongAsTheJobRuns) {
  // A job still running after more than two hours (ten minutes a pause) is
  // still waited for: the wait once gave up there, and the job's result was
  // left on the service, to be deleted to make room.
  FakeClock clock;
  // Each recorded sleep moves the clock ten minutes further, so 15 pauses amount to at least 150
  // minutes without the test waiting.
  clock.extra_per_sleep = std::chrono::minutes(10);
  FakeService svc(R"([{"method":"GET","path":"*","responses":[{"json":{}}]},)"
                  R"({"method":"DELETE","path":"*","responses":[)" +
                  corvane::testing::RunningJobAnswers(15) + R"({"json":{"status":"Deleted","late":true}}]}])");
  rapidjson::Document answer;
  fj::WaitJob(ConnectionTo(svc), "j", 10, 1000, answer);
  // The member "late" occurs just in the final answer, which shows that the caller gets that one
  // and not an earlier "running" reply.
  EXPECT_TRUE(answer["late"].GetBool());
  EXPECT_EQ(clock.sleeps, corvane::testing::PollPauses(15));
  int polls = 0;
  for (const auto& r : svc.Requests()) polls += r.method == "DELETE";
  // Fifteen polls find the job running and the sixteenth finds it finished. Polls are DELETE
  // requests, so counting these leaves out the health check.
  EXPECT_EQ(polls, 16);
  // The first interval must not exceed the second: 10 with 5 is refused.
  EXPECT_THROW(fj::WaitJob(ConnectionTo(svc), "j", 10, 5, answer), std::invalid_argument);
}

TEST(FujitsuLimits, EqualIntervalsPauseThatLongAtEveryPoll) {
  // The job runs through three polls; with the two intervals equal every
  // pause has that length, and with both 0 the polls follow at once.
  for (long long interval : {250LL, 0LL}) {
    // A new clock and service for each interval, so that the recorded pauses and the scripted
    // answers start afresh.
    FakeClock clock;
    FakeService svc(R"([{"method":"GET","path":"*","responses":[{"json":{}}]},)"
                    R"({"method":"DELETE","path":"*","responses":[)" +
                    corvane::testing::RunningJobAnswers(3) + R"({"json":{"status":"Deleted"}}]}])");
    rapidjson::Document answer;
    fj::WaitJob(ConnectionTo(svc), "j", interval, interval, answer);
    EXPECT_STREQ(answer["status"].GetString(), "Deleted");
    // An interval of 0 means that no sleep is made at all, so the record is empty rather than
    // three zeros; 250 gives three pauses of 250, one after each running answer.
    EXPECT_EQ(clock.sleeps, interval == 0 ? std::vector<long long>{} : std::vector<long long>(3, interval));
  }
}

}  // namespace
