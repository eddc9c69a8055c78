/*
 * Checks the DA3 client at three levels: the JSON text of parameters and request bodies, the
 * reading of answers and errors, and whole Solve calls against a local HTTP service. The Solve
 * tests pair a FakeService, which answers from a route table and logs each request, with a
 * FakeClock, which records pauses instead of waiting. A solve runs from health check to job post
 * to polling by DELETE, and the tests read the request log and the recorded pauses to see how
 * often and in what order that happened. Bodies and messages are mostly compared as exact text, so
 * a change of key order or number format shows up here.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "client/fujitsu/fujitsu_da3.h"
#include "core/poly.h"
#include "tests/cpp/fake_clock.h"
#include "tests/cpp/fake_service.h"
#include "tests/cpp/fujitsu_answers.h"

namespace {

using corvane::testing::FakeService;
using liborv::Binary;
using liborv::Ising;
using liborv::Poly;
using liborv::TermKey;
namespace client = liborv::client;
namespace fj = liborv::client::fujitsu;
using Client = client::FujitsuDA3SolverClient;

// The parse result is not checked, so a typo in a literal would reach the code under test as a
// document without the intended content. Pass valid JSON only.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return d;
}

// Each pair is a list of variable indices and its coefficient; an empty index list makes the
// constant term. {{{}, 2.0}, {{0, 1}, 4.0}} stands for 2 + 4 x0 x1.
template <class Kind, class T>
Poly<Kind, T> MakePoly(std::initializer_list<std::pair<std::vector<liborv::Index>, T>> terms) {
  Poly<Kind, T> p;
  for (const auto& [indices, c] : terms) p.AddTerm(TermKey<Kind>(indices), c);
  return p;
}

// Puts a finished penalty straight into the constraint and leaves its other fields at their
// defaults, so the body tests work with known coefficients instead of ones derived from a
// condition.
template <class Kind, class C>
liborv::Constraint<Kind, C> WithPenalty(Poly<Kind, C> penalty) {
  liborv::Constraint<Kind, C> c;
  c.penalty_ = std::move(penalty);
  return c;
}

// ---- parameters and the client object -------------------------------------------------------

TEST(FujitsuDA3Parameters, TableOrderWhateverTheOrderOfSetting) {
  client::DA3SolverClientParameters p;
  EXPECT_EQ(p.ToJsonObject().Dump(), "{}");
  // fixed_config is set first but must come out last, and num_run and the other settings left
  // alone must not appear in the body at all.
  p.fixed_config.set({{"1", false}});
  p.max_penalty_coef.set(std::numeric_limits<std::int64_t>::max());
  // Negative zero is accepted but must be written as 0.0, without its sign.
  p.target_energy.set(-0.0);
  // The setter has no lower bound: a negative time limit is kept and sent as given.
  p.time_limit_sec.set(-3);
  p.guidance_config.set({{"a\"b", true}});
  EXPECT_EQ(p.ToJsonObject().Dump(),
            R"({"time_limit_sec":-3,"target_energy":0.0,"max_penalty_coef":9223372036854775807,)"
            R"("guidance_config":{"a\"b":true},"fixed_config":{"1":false}})");
  // JSON has no way to write NaN or infinity, so the setter refuses them before they can reach a
  // body.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(p.target_energy.set(bad), std::invalid_argument);
  // The refused values left the earlier setting in place. This comparison does not see the sign of
  // zero, since -0.0 == 0.0; the text compared above does.
  EXPECT_EQ(*p.target_energy.get(), 0.0);
  // A copy owns its values: setting num_run on it must leave the source unset.
  client::DA3SolverClientParameters copy = p;
  copy.num_run.set(4);
  EXPECT_FALSE(p.num_run.get().has_value());
  EXPECT_EQ(*copy.num_run.get(), 4);
}

// Every parameter, set in the reverse of the table's order: the body lists
// each in the table's order, and every way of copying the record keeps all.
TEST(FujitsuDA3Parameters, EveryParameterSentAndKeptByCopies) {
  client::DA3SolverClientParameters p;
  // The whole numbers equal the setting's position in the table (time_limit_sec 1, num_run 3,
  // max_penalty_coef 11), so two settings swapped or read from the wrong slot would change the
  // text.
  p.fixed_config.set({{"2", true}});
  p.guidance_config.set({{"0", false}});
  p.max_penalty_coef.set(11);
  p.penalty_inc_rate.set(10);
  p.penalty_coef.set(9);
  p.penalty_auto_mode.set(8);
  p.gs_cutoff.set(7);
  p.gs_level.set(6);
  p.num_output_solution.set(5);
  p.num_group.set(4);
  p.num_run.set(3);
  p.target_energy.set(2.5);
  p.time_limit_sec.set(1);
  const std::string want =
      R"({"time_limit_sec":1,"target_energy":2.5,"num_run":3,"num_group":4,"num_output_solution":5,)"
      R"("gs_level":6,"gs_cutoff":7,"penalty_auto_mode":8,"penalty_coef":9,"penalty_inc_rate":10,)"
      R"("max_penalty_coef":11,"guidance_config":{"0":false},"fixed_config":{"2":true}})";
  EXPECT_EQ(p.ToJsonObject().Dump(), want);
  client::DA3SolverClientParameters copied(p);
  // The move takes from a separate copy, because p is still needed for the two assignments below.
  client::DA3SolverClientParameters source(p);
  client::DA3SolverClientParameters moved(std::move(source));
  client::DA3SolverClientParameters assigned;
  assigned = p;
  client::DA3SolverClientParameters move_assigned;
  // The temporary makes this a move assignment, where the line for assigned is a copy assignment.
  // Comparing the full text for the four records catches a setting left out of a single one of
  // them.
  move_assigned = client::DA3SolverClientParameters(p);
  for (const auto* held : {&copied, &moved, &assigned, &move_assigned}) EXPECT_EQ(held->ToJsonObject().Dump(), want);
}

TEST(FujitsuDA3Client, SettingsAndCopies) {
  // An empty address given to the constructor means the default one, whereas setting an empty
  // address later is an error.
  Client empty("", "", "");
  EXPECT_EQ(empty.url.get(), "https://api.digital-annealer.example/da");
  EXPECT_FALSE(empty.proxy.get().has_value());
  EXPECT_FALSE(empty.set_penalty_binary_polynomial.get());
  EXPECT_TRUE(empty.health_check_enabled);
  // The exception is caught by hand because its text is checked too. FAIL() leaves the test if
  // nothing was thrown.
  try {
    empty.url.set("");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "url is empty");
  }
  // An empty proxy text is a value of its own and differs from a proxy that was never set.
  empty.proxy.set("");
  EXPECT_EQ(empty.proxy.get(), std::optional<std::string>(""));
  empty.health_check_enabled = false;
  empty.set_penalty_binary_polynomial.set(true);
  Client copy = empty;
  // The health check switch is not carried over: the copy starts with it on although the source
  // has it off. The penalty switch set just before is carried over.
  EXPECT_TRUE(copy.health_check_enabled);
  EXPECT_TRUE(copy.set_penalty_binary_polynomial.get());
  // Changing the copy's address must not reach the client it was copied from.
  copy.url.set("x");
  EXPECT_EQ(empty.url.get(), "https://api.digital-annealer.example/da");
}

// ---- request bodies ---------------------------------------------------------------------------

constexpr const char* kFolded =
    R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"coefficient":4.0},{"coefficient":1.0,"polynomials":[0]},)"
    R"({"coefficient":-3.5,"polynomials":[1]},{"coefficient":8.0,"polynomials":[0,1]}]}})";
// With the switch on, the objective keeps its own coefficients and the weighted penalty goes into
// a second list: (1, -1, -1, 2) times the weight 2 gives (2, -2, -2, 4).
constexpr const char* kApart =
    R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"coefficient":2.0},{"coefficient":3.0,"polynomials":[0]},)"
    R"({"coefficient":-1.5,"polynomials":[1]},{"coefficient":4.0,"polynomials":[0,1]}]},)"
    R"("penalty_binary_polynomial":{"terms":[{"coefficient":2.0},{"coefficient":-2.0,"polynomials":[0]},)"
    R"({"coefficient":-2.0,"polynomials":[1]},{"coefficient":4.0,"polynomials":[0,1]}]}})";

// One objective and one weighted penalty are serialized in both modes, so the two expected texts
// can be checked against each other: adding the lists of kApart term by term gives the single list
// of kFolded.
TEST(FujitsuDA3Body, WorkedExampleFoldedAndApart) {
  const auto objective = MakePoly<Binary, double>({{{}, 2.0}, {{0}, 3.0}, {{1}, -1.5}, {{0, 1}, 4.0}});
  std::vector<liborv::ConstraintTerm<Binary, double, double>> terms{
      {WithPenalty(MakePoly<Binary, double>({{{}, 1.0}, {{0}, -1.0}, {{1}, -1.0}, {{0, 1}, 2.0}})), 2.0}};
  Client c;
  // By default the weighted penalty is added into the objective: 2 + 2*1 = 4, 3 + 2*(-1) = 1, -1.5
  // + 2*(-1) = -3.5 and 4 + 2*2 = 8.
  EXPECT_EQ(c.SerializeRequest(objective, terms), kFolded);
  c.set_penalty_binary_polynomial.set(true);
  EXPECT_EQ(c.SerializeRequest(objective, terms), kApart);
  // Without terms the switch is not read.
  EXPECT_EQ(c.SerializeRequest(objective).find("penalty"), std::string::npos);
  // Nothing to add: an empty penalty list.
  terms[0].second = 0.0;
  // A weight of zero drops the terms but not the key: the penalty polynomial is still sent, with
  // an empty list.
  const std::string body = c.SerializeRequest(objective, terms);
  EXPECT_NE(body.find(R"("penalty_binary_polynomial":{"terms":[]}})"), std::string::npos) << body;
  // A real weight the zero rule calls nothing adds nothing, however large
  // the penalty it weights.
  terms[0] = {WithPenalty(MakePoly<Binary, double>({{{0}, 1e12}})), 1e-11};
  // The product would be 1e12 * 1e-11 = 10, far from zero. The list is empty all the same, so the
  // zero rule is applied to the weight and not to the weighted coefficient.
  const std::string tiny = c.SerializeRequest(objective, terms);
  EXPECT_NE(tiny.find(R"("penalty_binary_polynomial":{"terms":[]}})"), std::string::npos) << tiny;
}

TEST(FujitsuDA3Body, IntegerAndIsingForms) {
  Client c;
  // An int polynomial writes its coefficients as integers, 5 and not 5.0.
  EXPECT_EQ(c.SerializeRequest(MakePoly<Binary, int>({{{}, 5}})),
            R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[{"coefficient":5}]}})");
  // The zero polynomial is a valid request with an empty term list, not an error.
  EXPECT_EQ(c.SerializeRequest(Poly<Binary, double>()), R"({"fujitsuDA3":{},"binary_polynomial":{"terms":[]}})");
  // s0 s1 with no constraint: (2q0 - 1)(2q1 - 1) = 4 q0 q1 - 2 q0 - 2 q1 + 1.
  std::vector<liborv::ConstraintTerm<Ising, int, int>> none;
  // The pieces are looked up one at a time, so this check does not depend on the order in which
  // the converted terms are written.
  const std::string body = c.SerializeRequest(MakePoly<Ising, int>({{{0, 1}, 1}}), none);
  for (const char* piece : {R"({"coefficient":4,"polynomials":[0,1]})", R"({"coefficient":-2,"polynomials":[0]})",
                            R"({"coefficient":-2,"polynomials":[1]})", R"({"coefficient":1})"})
    EXPECT_NE(body.find(piece), std::string::npos) << body;
  // Integer weighting is checked, never wrapped.
  std::vector<liborv::ConstraintTerm<Binary, int, int>> big{
      {WithPenalty(MakePoly<Binary, int>({{{0}, 1 << 20}})), 1 << 20}};
  // The weighted coefficient would be 2^20 * 2^20 = 2^40, which does not fit a 32-bit int.
  EXPECT_THROW(c.SerializeRequest(MakePoly<Binary, int>({{{0}, 1}}), big), std::overflow_error);
}

TEST(FujitsuDA3Body, RefusedBodies) {
  Client c;
  // Degree 3 is more than a request can carry, and this is reported with a different exception
  // class than a coefficient that is not a number.
  auto cubic = MakePoly<Binary, double>({{{0, 1, 2}, 1.0}});
  EXPECT_THROW(c.SerializeRequest(cubic), std::out_of_range);
  auto nan = MakePoly<Binary, double>({{{0}, std::nan("")}});
  EXPECT_THROW(c.SerializeRequest(nan), std::invalid_argument);
  // A constraint whose penalty cannot be built, in both modes.
  liborv::Constraint<Binary, double> unbuildable;
  unbuildable.poly_ = cubic;
  // The penalty function hands the cubic polynomial back unchanged, so what it builds is still of
  // degree 3 and the constraint yields no usable penalty.
  unbuildable.penalty_func_ = [](const Poly<Binary, double>& p, liborv::Quadratizer&) { return p; };
  std::vector<liborv::ConstraintTerm<Binary, double, double>> terms{{unbuildable, 1.0}};
  // The objective is linear and valid by itself, so the error can only come from the constraint.
  EXPECT_THROW(c.SerializeRequest(MakePoly<Binary, double>({{{0}, 1.0}}), terms), std::runtime_error);
  c.set_penalty_binary_polynomial.set(true);
  EXPECT_THROW(c.SerializeRequest(MakePoly<Binary, double>({{{0}, 1.0}}), terms), std::runtime_error);
}

// ---- answers and errors ---------------------------------------------------------------------------

TEST(FujitsuDA3Answers, PenaltyEnergiesProgressAndTexts) {
  // This version's timing has no cpu, queue or anneal time: malformed ones
  // are not read.
  const auto r = Client::ParseQuboResponse(
      Parse(R"({"status":"Deleted","qubo_solution":{"result_status":true,"timing":{"solve_time":"12","cpu_time":"x",)"
            R"("total_elapsed_time":30,"detailed":{"anneal_time":"y"}},"solutions":[{"energy":5,"frequency":1,"penalty_energy":0.5,)"
            R"("configuration":{"1":true}},{"energy":1,"frequency":2,"configuration":{}}],)"
            R"("progress":[{"energy":3,"time":0.25,"penalty_energy":1},{"energy":2,"time":1}]}})"),
      1.5);
  ASSERT_EQ(r.solutions.size(), 2u);
  // The second argument of ParseQuboResponse is added to each solution's energy: 5 + 1.5 = 6.5.
  // The progress energies below stay as the service sent them.
  EXPECT_EQ(r.solutions[0].energy, 6.5);
  // The list runs parallel to the solutions: a solution without a penalty energy gets an empty
  // entry, so index i means the same solution in both.
  EXPECT_EQ(r.penalty_energy, (std::vector<std::optional<double>>{0.5, std::nullopt}));
  ASSERT_EQ(r.progress.size(), 2u);
  EXPECT_EQ(*r.progress[0].energy, 3.0);
  EXPECT_EQ(r.progress[0].time->count(), 0.25);
  EXPECT_FALSE(r.progress[1].penalty_energy.has_value());
  // The solve time arrives as the text "12" and the total as the number 30; both forms are read as
  // numbers.
  EXPECT_EQ(r.timing.solve_time, 12);
  EXPECT_EQ(r.timing.total_elapsed_time, 30);
  EXPECT_EQ(r.status, fj::JobResultStatus::Deleted);

  // Each answer breaks one rule and is paired with the exact text the caller sees. In the progress
  // cases the result status is true, since without a result the progress is not read.
  const struct {
    const char* answer;
    const char* message;
  } cases[] = {
      {R"({"qubo_solution":{}})", "QuboResponse does not have \"status\" key"},
      {R"({"status":"Running","qubo_solution":{}})", "QuboResponse[\"status\"] has neither Done nor Deleted: Running"},
      {R"({"status":"Done","qubo_solution":{"result_status":true,"solutions":[],"progress":[{"energy":1}]}})",
       "\"time\" is missing from an element in the progress array."},
      {R"({"status":"Done","qubo_solution":{"result_status":true,"solutions":[],"progress":[{"time":1}]}})",
       "\"energy\" is missing from an element in the progress array."},
  };
  for (const auto& c : cases) {
    try {
      Client::ParseQuboResponse(Parse(c.answer), 0.0);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would end the test at
      // the first bad one.
      ADD_FAILURE() << c.answer;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An answer that is not a JSON object is reported as the client's own error class, unlike the
  // malformed objects above, which raise std::invalid_argument.
  EXPECT_THROW(Client::ParseQuboResponse(Parse("[]"), 0.0), client::FujitsuDA3Error);
  // No result: no lists, no error.
  const auto none = Client::ParseQuboResponse(
      Parse(R"({"status":"Done","qubo_solution":{"result_status":"true","progress":[{}]}})"), 0.0);
  // The text "true" does not count as the boolean true. The empty progress element would otherwise
  // have raised the missing-key error tested above.
  EXPECT_TRUE(none.solutions.empty() && none.penalty_energy.empty() && none.progress.empty());
  // A progress that is no list is no progress; the solutions are still read.
  for (const char* progress : {R"({"energy":1,"time":2})", R"("x")", "null", "3"}) {
    const auto odd = Client::ParseQuboResponse(
        Parse(std::string(R"({"status":"Done","qubo_solution":{"result_status":true,"solutions":[{"energy":5,)"
                          R"("frequency":1,"configuration":{"0":true}}],"progress":)") +
              progress + "}}"),
        0.0);
    EXPECT_EQ(odd.solutions.size(), 1u) << progress;
    EXPECT_TRUE(odd.progress.empty()) << progress;
  }
}

TEST(FujitsuDA3Errors, ResponsesRaiseTheV3Classes) {
  // The dialect passed in selects the error classes, so these calls must raise the FujitsuDA3
  // ones.
  const auto& d = fj::kDialectV3;
  EXPECT_THROW(fj::RaiseResponseError(429, "", R"({"message":[{"message":"Exceed limit of number of request."}]})", d),
               client::FujitsuDA3RequestLimitError);
  EXPECT_THROW(fj::RaiseResponseError(400, "", R"({"message":[{"message":"Invalid job ID."}]})", d),
               client::FujitsuDA3InvalidJobIdError);
  try {
    // The body is not JSON, so the message is made from the status code and the reason phrase, and
    // the code is also kept as a number for the caller.
    fj::RaiseResponseError(503, "Service Unavailable", "down", d);
    FAIL();
  } catch (const client::FujitsuDA3Error& e) {
    EXPECT_STREQ(e.what(), "503: Service Unavailable");
    EXPECT_EQ(e.code, 503);
  }
  // The job ID becomes a segment of the request path, where ".." would name the parent, so it is
  // refused instead of encoded.
  EXPECT_THROW(fj::EncodeJobId("..", d), client::FujitsuDA3Error);
}

// ---- attempt and time limits, with a clock that does not wait ----------------------------------------

using corvane::testing::FakeClock;
// One response entry as JSON text, to be spliced into the "responses" array of a route.
constexpr const char* kLimit = corvane::testing::kFujitsuRequestLimit;

Client ClientOf(const FakeService& svc) { return Client("tok", svc.url() + "/da", ""); }

TEST(FujitsuDA3Limits, HealthCheckGivesUpAfter180RequestLimitAnswers) {
  FakeClock clock;
  // One route answers every GET, and its single response is given again for each further request.
  FakeService svc(std::string(R"([{"method":"GET","path":"*","responses":[)") + kLimit + "]}]");
  Client c = ClientOf(svc);
  try {
    c.Solve("{}");
    FAIL();
  } catch (const client::FujitsuDA3Error& e) {
    EXPECT_STREQ(e.what(), "Health Check failed: reached the maximum number of retries.");
  }
  EXPECT_EQ(svc.Requests().size(), 180u);
  // A pause of 1000 follows each refused check, the last one included: 180 requests and 180
  // pauses.
  EXPECT_EQ(clock.sleeps, std::vector<long long>(180, 1000));
  EXPECT_TRUE(c.health_check_enabled);
}

TEST(FujitsuDA3Limits, JobPostGivesUpAfter60RequestLimitAnswers) {
  FakeClock clock;
  // The health check passes and the job list holds one finished job, so the solve gets as far as
  // the post, which is refused each time.
  FakeService svc(std::string(R"([{"method":"GET","path":"/da/v1/healthcheck","responses":[{"json":{}}]},)"
                              R"({"method":"GET","path":"/da/v3/async/jobs","responses":[{"json":{"job_status_list":)"
                              R"([{"job_id":"other","job_status":"Done","start_time":"0"}]}}]},)"
                              R"({"method":"POST","path":"/da/v3/async/qubo/solve","responses":[)") +
                  kLimit + "]}]");
  Client c = ClientOf(svc);
  try {
    c.Solve("{}");
    FAIL();
  } catch (const client::FujitsuDA3Error& e) {
    EXPECT_STREQ(e.what(), "Exceeded the maximum number of retries in PostAsyncQuboSolve.");
  }
  int posts = 0, lists = 0;
  for (const auto& r : svc.Requests()) {
    // The comparison is a bool and adds 0 or 1 to the count.
    posts += r.method == "POST";
    lists += r.path == "/da/v3/async/jobs";
    // A finished job this process did not give up on is never deleted.
    EXPECT_NE(r.method, "DELETE");
  }
  // Each refused post is followed by one look at the job list for a job to remove, hence equal
  // counts.
  EXPECT_EQ(posts, 60);
  EXPECT_EQ(lists, 60);
}

TEST(FujitsuDA3Limits, PollingGoesOnPastTwoHoursWithoutHealthChecks) {
  FakeClock clock;
  // Each pause moves the clock ten more minutes, so 15 pauses cover at least 150 minutes without
  // the test waiting.
  clock.extra_per_sleep = std::chrono::minutes(10);
  FakeService svc(R"([{"method":"GET","path":"*","responses":[{"json":{}}]},)"
                  R"({"method":"POST","path":"*","responses":[{"json":{"job_id":"j/1"}}]},)"
                  R"({"method":"DELETE","path":"*","responses":[)" +
                  corvane::testing::RunningJobAnswers(15) +  // running for more than two hours, then ended
                  R"({"json":{"status":"Deleted","message":"finished late"}}]}])");
  Client c = ClientOf(svc);
  try {
    c.Solve("{}");
    FAIL();
  } catch (const client::FujitsuDA3Error& e) {
    EXPECT_STREQ(e.what(), "finished late");  // the job's own last answer, read
    EXPECT_EQ(e.code, 0);
  }
  // The polling requests below have no health check between them, yet the switch reads as on again
  // even though the solve ended with an exception.
  EXPECT_TRUE(c.health_check_enabled);
  const auto requests = svc.Requests();
  // One health check, one post, 15 answers of a running job and the final one: 1 + 1 + 16 = 18.
  ASSERT_EQ(requests.size(), 18u);
  EXPECT_EQ(requests[0].path, "/da/v1/healthcheck");
  EXPECT_EQ(requests[1].path, "/da/v3/async/qubo/solve");
  for (std::size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "DELETE");
    // The target is the path as sent. The slash in the job ID "j/1" has to travel as %2F, or it
    // would split the ID into two segments.
    EXPECT_EQ(requests[i].target, "/da/v3/async/jobs/result/j%2F1");
    EXPECT_EQ(requests[i].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[i].Header("X-Api-Key"), "tok");
  }
  EXPECT_EQ(clock.sleeps, corvane::testing::PollPauses(15));
  rapidjson::Document answer;
  try {
    // A shortest pause of 10 with a longest pause of 5 cannot be met and is refused as a wrong
    // argument.
    fj::WaitJob(c.connection(), "j", 10, 5, answer);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "min_interval <= max_interval must be satisfied.");
  }
}

TEST(FujitsuDA3Jobs, AbandonedJobIsDeletedToMakeRoomAndJobErrorsRaise) {
  FakeClock clock;
  // First solve: the job is abandoned (a poll answer without status).
  FakeService svc(R"([{"method":"GET","path":"/da/v1/healthcheck","responses":[{"json":{}}]},)"
                  R"({"method":"POST","path":"*","responses":[{"json":{"job_id":"mine"}}]},)"
                  R"({"method":"DELETE","path":"*","responses":[{"json":{}}]}])");
  Client c = ClientOf(svc);
  EXPECT_THROW(c.Solve("{}"), client::FujitsuDA3JobMissingError);
  // The log keeps growing across both solves, so this count marks where the requests of the second
  // one begin.
  const std::size_t first = svc.Requests().size();
  // The post is refused once and then accepted. The list offers two ended jobs, but only "mine"
  // was given up by the first solve, so only that one may be deleted to make room.
  svc.SetRoutes(std::string(R"([{"method":"GET","path":"/da/v1/healthcheck","responses":[{"json":{}}]},)"
                            R"({"method":"GET","path":"/da/v3/async/jobs","responses":[{"json":{"job_status_list":[)"
                            R"({"job_id":"theirs","job_status":"Done","start_time":"0"},)"
                            R"({"job_id":"mine","job_status":"Error","start_time":"1"}]}}]},)"
                            R"({"method":"POST","path":"*","responses":[)") +
                kLimit +
                R"(,{"json":{"job_id":"next"}}]},)"
                R"({"method":"DELETE","path":"/da/v3/async/jobs/result/mine","responses":[{"json":{"status":"Deleted"}}]},)"
                R"({"method":"DELETE","path":"*","responses":[{"json":{"status":"Deleted","message":"bad job"}}]}])");
  try {
    c.Solve("{}");
    FAIL();
  } catch (const client::FujitsuDA3Error& e) {
    EXPECT_STREQ(e.what(), "bad job");
    EXPECT_EQ(e.code, 0);
  }
  std::vector<std::string> deleted;
  for (const auto& r : svc.Requests())
    if (r.method == "DELETE") deleted.push_back(r.path);
  ASSERT_GE(deleted.size(), 2u);
  // The removal of the abandoned job comes just before the poll of the new one, which is itself a
  // DELETE and ends the second solve.
  EXPECT_EQ(deleted[deleted.size() - 2], "/da/v3/async/jobs/result/mine");
  EXPECT_EQ(deleted.back(), "/da/v3/async/jobs/result/next");
  EXPECT_TRUE(c.health_check_enabled);

  // The second solve, request by request, and whether each names the JSON
  // content type: a health check sends the headers of the operation it
  // precedes, so the one before the recovery's DELETE names it too.
  struct Sent {
    const char* method;
    const char* path;
    bool content_type;
  };
  const std::vector<Sent> expected = {
      {"GET", "/da/v1/healthcheck", false},        {"POST", "/da/v3/async/qubo/solve", true},
      {"GET", "/da/v1/healthcheck", false},        {"GET", "/da/v3/async/jobs", false},
      {"GET", "/da/v1/healthcheck", true},         {"DELETE", "/da/v3/async/jobs/result/mine", true},
      {"POST", "/da/v3/async/qubo/solve", true},   {"DELETE", "/da/v3/async/jobs/result/next", true},
  };
  const auto log = svc.Requests();
  // The exact count also rules out extra requests, such as a health check before the repeated
  // post.
  ASSERT_EQ(log.size(), first + expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& r = log[first + i];
    EXPECT_EQ(r.method, expected[i].method) << i;
    EXPECT_EQ(r.path, expected[i].path) << i;
    EXPECT_EQ(r.Header("Accept"), "application/json") << i;
    EXPECT_EQ(r.Header("X-Api-Key"), "tok") << i;
    // An entry marked false expects the header to read as empty text.
    EXPECT_EQ(r.Header("Content-Type"), expected[i].content_type ? "application/json" : "") << i;
  }
}

}  // namespace
