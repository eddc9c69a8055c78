// The exchanges of the Digital Annealer clients: error answers, the health
// check, the v1 solve, the v2 job requests and the reading of answers.
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "client/c_locale.h"
#include "client/fujitsu/fujitsu_client.h"
#include "client/http_client.h"
#include "client/interrupt.h"
#include "client/json_reader.h"
#include "client/pauses.h"
#include "client/utf8_text.h"
#include "client/write_file.h"

namespace liborv::client {

namespace json = utility::json;

namespace {

std::string Text(const rapidjson::Value& object, const char* name) {
  return MessageUtf8(json::GetString(object, name, ""));
}

// A time: an integer within 32 bits, or a number written as a string (as
// std::stoi reads it); anything else 0.
std::int64_t GetInt(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* v = json::Member(object, name);
  if (!v) return 0;
  if (v->IsInt()) return v->GetInt();
  if (v->IsString()) return std::stoi(std::string(v->GetString(), v->GetStringLength()));
  return 0;
}

bool IsInterrupt(const std::exception& e) {
  return dynamic_cast<const ClientError*>(&e) == nullptr && std::string(e.what()) == kKeyboardInterrupt;
}

}  // namespace

// ---- errors -------------------------------------------------------------------------------

namespace fujitsu {

std::string ErrorBodyText(const rapidjson::Value& body) {
  if (!body.IsObject()) return "";
  if (const rapidjson::Value* error = json::Member(body, "error"); error && error->IsObject())
    return Text(*error, "code") + " " + Text(*error, "title") + ": " + Text(*error, "message");
  const rapidjson::Value* message = json::Member(body, "message");
  if (!message) return "no error message";
  if (message->IsArray()) {
    std::string text;
    for (const auto& e : message->GetArray()) {
      text += "message: " + Text(e, "message") + ", method: " + Text(e, "method") + ", detail: " + Text(e, "detail") +
              ", time: " + Text(e, "time") + "\n";
    }
    return text;
  }
  return Text(body, "message");
}

namespace {

std::string FirstMessage(const rapidjson::Value& body) {
  const rapidjson::Value* message = json::Member(body, "message");
  if (!message || !message->IsArray() || message->Empty() || !(*message)[0].IsObject()) return {};
  return json::GetString((*message)[0], "message", "");
}

}  // namespace

bool IsRequestLimitError(const rapidjson::Value& body) {
  return FirstMessage(body) == "Exceed limit of number of request.";
}

bool IsInvalidJobIdError(const rapidjson::Value& body) {
  return FirstMessage(body).find("Invalid job ID.") != std::string::npos;
}

namespace {

[[noreturn]] void Fail(const Dialect& d, const std::string& message, int code) {
  d.raise(message, code);
  std::abort();  // a raiser always throws
}

}  // namespace

[[noreturn]] void RaiseResponseError(int status, const std::string& reason, const std::string& body,
                                     const Dialect& d) {
  rapidjson::Document document;
  if (!json::ParseAnswer(document, body)) Fail(d, std::to_string(status) + ": " + reason, status);
  if (IsRequestLimitError(document)) d.raise_request_limit();
  if (IsInvalidJobIdError(document)) d.raise_invalid_job_id();
  d.raise_from_body(document, status);
  std::abort();
}

const Dialect kDialectV2{
    "/v2",
    false,
    false,
    true,
    "Must be min_interval <= max_interval.",
    "QuboResponse does not have \"status\" key.",
    "QuboResponse[\"status\"] has neither Done nor Delete; ",
    [](const std::string& message, int code) { throw FujitsuDAError(message, code); },
    [](const rapidjson::Value& body, int code) { throw FujitsuDAError::FromBody(body, code); },
    [] { throw FujitsuDARequestLimitError(); },
    [] { throw FujitsuDAInvalidJobIdError(); },
    [] { throw FujitsuDAJobMissingError(); },
};

}  // namespace fujitsu

FujitsuDAError FujitsuDAError::FromBody(const rapidjson::Value& body, int code) {
  return FujitsuDAError(Verbatim{}, fujitsu::ErrorBodyText(body), code);
}

FujitsuDAJobError::FujitsuDAJobError(const rapidjson::Value& job_result)
    : FujitsuDAJobError(Text(job_result, "message"), [&] {
        const rapidjson::Value* code = json::Member(job_result, "code");
        return code && code->IsInt() ? code->GetInt() : 0;
      }()) {}

namespace fujitsu {

// ---- pauses ----------------------------------------------------------------------------------

namespace {

void Pause(const Pauses& p, std::chrono::milliseconds d) {
  if (d.count() > 0) p.sleep(d);
}

}  // namespace

// ---- jobs this process gave up on -------------------------------------------------------------

namespace {

// Per url and token: the ids of jobs whose wait ended without their result.
// Only these may be deleted to make room, never a job of another program.
// The most recent kMostAbandoned are kept, the oldest let go first: a process
// that met a failing service again and again kept one for every failed wait,
// for ever. A job given up that long ago has finished and been listed under
// the request limit many times over; forgetting one only leaves it to the
// service.
constexpr std::size_t kMostAbandoned = 64;
std::mutex g_abandoned_mutex;
std::set<std::string> g_abandoned;
std::deque<std::string> g_abandoned_order;  // as marked, oldest first; may name forgotten ones

std::string AbandonedKey(const Connection& c, const std::string& job_id) {
  return c.url + '\n' + c.token + '\n' + job_id;
}

void MarkAbandoned(const Connection& c, const std::string& job_id) {
  std::string key = AbandonedKey(c, job_id);
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  if (g_abandoned.count(key) != 0) return;
  g_abandoned_order.push_back(key);
  try {
    g_abandoned.insert(std::move(key));
  } catch (...) {
    g_abandoned_order.pop_back();
    throw;
  }
  while (g_abandoned_order.size() > kMostAbandoned) {
    g_abandoned.erase(g_abandoned_order.front());
    g_abandoned_order.pop_front();
  }
}

bool IsAbandoned(const Connection& c, const std::string& job_id) {
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  return g_abandoned.count(AbandonedKey(c, job_id)) != 0;
}

void Forget(const Connection& c, const std::string& job_id) {
  std::lock_guard<std::mutex> lock(g_abandoned_mutex);
  g_abandoned.erase(AbandonedKey(c, job_id));
}

}  // namespace

// ---- requests ----------------------------------------------------------------------------------

namespace {

// The header set of an operation that sends `method`: "Accept" and the key,
// and for a result fetch (a DELETE without a body) the JSON content type when
// the interface asks for it. The operation's health check sends the same set.
HttpHeaders Headers(const Connection& c, std::string_view method) {
  HttpHeaders headers;
  headers.emplace("Accept", "application/json");
  headers.emplace(c.key_header, c.token);
  if (c.dialect->delete_names_content_type && method == "DELETE") headers.emplace("Content-Type", "application/json");
  return headers;
}

// One request through the transport loop (a POST is sent again only when
// none of it went out); returns the body of a 2xx answer and throws the
// error an answer or a failure stands for.
std::string Send(HttpClient& http, const Connection& c, const HttpHeaders& headers, const char* method,
                 const std::string& path, const std::string* body = nullptr) {
  HttpRequest request;
  request.method = method;
  request.path = http.path_prefix() + path;
  request.headers = headers;
  request.credential_headers = {c.key_header};
  if (body) {
    request.body = *body;
    request.content_type = "application/json";
  }
  http.SetCompress(false);
  http.SetDecompress(false);
  const HttpResult result = http.SendWithRetries(request);
  if (!result.ok()) Fail(*c.dialect, HttpErrorMessage(result), 0);
  const HttpResponse& response = *result.response;
  if (response.status < 200 || response.status > 299) {
    try {
      RaiseResponseError(response.status, HttpStatusMessage(response.status), response.body, *c.dialect);
    } catch (ClientError& e) {
      http.RethrowWithoutCredentials(e, request);
    }
  }
  return response.body;
}

void ParseAnswer(const Connection& c, const std::string& body, rapidjson::Document& document) {
  if (const auto parsed = json::ParseAnswer(document, body); !parsed) Fail(*c.dialect, json::ParseFailedMessage(parsed), -1);
}

std::string JobPath(const Connection& c, const char* rest) { return std::string(c.dialect->version_path) + rest; }

constexpr int kHealthCheckAttempts = 180;
constexpr int kPostAttempts = 60;
constexpr auto kOneSecond = std::chrono::milliseconds(1000);

void HealthCheck(HttpClient& http, const Connection& c, const HttpHeaders& headers, const Pauses& pauses) {
  for (int attempt = 1; attempt <= kHealthCheckAttempts; ++attempt) {
    try {
      Send(http, c, headers, "GET", "/v1/healthcheck");
      return;
    } catch (const FujitsuDARequestLimitError&) {
      Pause(pauses, kOneSecond);
    } catch (const std::exception& e) {
      // Ctrl-C ends the call as it is.
      if (IsInterrupt(e)) throw;
      Fail(*c.dialect, std::string("Health Check failed: ") + e.what(), 0);
    }
  }
  Fail(*c.dialect, "Health Check failed: reached the maximum number of retries.", 0);
}

}  // namespace

void PostQuboSolve(const Connection& c, const std::string& body, rapidjson::Document& answer) {
  const Pauses pauses = CurrentPauses();
  HttpClient http(c.url, c.proxy);
  const HttpHeaders headers = Headers(c, "POST");
  HealthCheck(http, c, headers, pauses);
  // Both dump files are dealt with before the solve goes out, so that the
  // answer of a solve that ran is never lost to a path that cannot be
  // written.
  WriteRequestDump(c.write_request_data, body, c.write_response_data);
  for (int attempt = 1;; ++attempt) {
    try {
      const std::string text = Send(http, c, headers, "POST", "/v1/qubo/solve", &body);
      WriteResponseDump(c.write_response_data, text);
      ParseAnswer(c, text, answer);
      return;
    } catch (const FujitsuDARequestLimitError&) {
      if (attempt >= kPostAttempts) throw;
      Pause(pauses, kOneSecond);
    }
  }
}

void GetJobs(const Connection& c, rapidjson::Document& answer) {
  const Pauses pauses = CurrentPauses();
  HttpClient http(c.url, c.proxy);
  const HttpHeaders headers = Headers(c, "GET");
  if (c.health_checks) HealthCheck(http, c, headers, pauses);
  ParseAnswer(c, Send(http, c, headers, "GET", JobPath(c, "/async/jobs")), answer);
}

std::string EncodeJobId(const std::string& job_id, const Dialect& dialect) {
  if (job_id == "." || job_id == "..") Fail(dialect, "Invalid job ID: " + job_id, -1);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(job_id.size());
  for (unsigned char ch : job_id) {
    if (std::isalnum(ch) && ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else if (ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 15]);
    }
  }
  return out;
}

void DeleteJob(const Connection& c, const std::string& job_id, rapidjson::Document& answer) {
  const std::string path = JobPath(c, "/async/jobs/result/") + EncodeJobId(job_id, *c.dialect);
  const Pauses pauses = CurrentPauses();
  HttpClient http(c.url, c.proxy);
  const HttpHeaders headers = Headers(c, "DELETE");
  if (c.health_checks) HealthCheck(http, c, headers, pauses);
  const std::string text = Send(http, c, headers, "DELETE", path);
  WriteResponseDump(c.write_response_data, text);
  ParseAnswer(c, text, answer);
}

std::vector<JobStatusListEntry> ParseJobStatusList(const rapidjson::Value& document) {
  std::vector<JobStatusListEntry> entries;
  const rapidjson::Value* list = json::Member(document, "job_status_list");
  if (!list || !list->IsArray()) return entries;
  entries.reserve(list->Size());
  for (const auto& element : list->GetArray()) {
    const rapidjson::Value* id = json::Member(element, "job_id");
    const rapidjson::Value* status = json::Member(element, "job_status");
    const rapidjson::Value* start = json::Member(element, "start_time");
    if (!id || !status || !start) continue;
    const auto text = [](const rapidjson::Value& v) {
      return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
    };
    const std::string s = text(*status);
    JobStatus flag;
    if (s == "Done") flag = JobStatus::Done;
    else if (s == "Running") flag = JobStatus::Running;
    else if (s == "Waiting") flag = JobStatus::Waiting;
    else if (s == "Canceled") flag = JobStatus::Canceled;
    else if (s == "Error") flag = JobStatus::Error;
    else
      throw std::invalid_argument("JobStatusList[\"job_status\"] doesn't have valid status; The result ->" +
                                  MessageUtf8(s));
    entries.push_back({text(*id), flag, text(*start)});
  }
  return entries;
}

int HandleRequestLimitError(const Connection& c) {
  const Pauses pauses = CurrentPauses();
  Pause(pauses, std::chrono::seconds(pauses.random_seconds()));
  rapidjson::Document jobs;
  GetJobs(c, jobs);
  const std::vector<JobStatusListEntry> entries = ParseJobStatusList(jobs);
  // The earliest finished job among those this process gave up on.
  const JobStatusListEntry* candidate = nullptr;
  for (const auto& e : entries) {
    if (!(static_cast<std::int32_t>(e.job_status) & kFinishedJobMask)) continue;
    if (!IsAbandoned(c, e.job_id)) continue;
    if (!candidate || e.start_time < candidate->start_time) candidate = &e;
  }
  if (!candidate) return 1;
  try {
    rapidjson::Document answer;
    DeleteJob(c, candidate->job_id, answer);
    Forget(c, candidate->job_id);
    return 0;
  } catch (const FujitsuDAInvalidJobIdError&) {
    Forget(c, candidate->job_id);
    if (c.dialect->recovery_passes_errors) throw;
    return 1;
  } catch (const std::exception& e) {
    if (IsInterrupt(e) || c.dialect->recovery_passes_errors) throw;
    return 2;
  }
}

std::string WithoutCredentials(const Connection& c, const std::string& text) {
  HttpRequest request;
  request.headers = Headers(c, "GET");
  request.credential_headers = {c.key_header};
  return HttpClient(c.url, c.proxy).WithoutCredentials(text, request);
}

void WaitJob(const Connection& c, const std::string& job_id, std::int64_t min_interval, std::int64_t max_interval,
             rapidjson::Document& answer) {
  if (max_interval < min_interval) throw std::invalid_argument(c.dialect->interval_error);
  const Pauses pauses = CurrentPauses();
  // An id that no path can name is refused here, and not remembered as a job
  // to delete later: no deletion could reach it, and one chosen to make room
  // would fail every post after it.
  EncodeJobId(job_id, *c.dialect);
  try {
    std::int64_t interval = min_interval;
    while (true) {
      DeleteJob(c, job_id, answer);
      const rapidjson::Value* status = json::Member(answer, "status");
      if (!status) c.dialect->raise_job_missing();
      if (status->IsString() && std::string(status->GetString(), status->GetStringLength()) == "Deleted") return;
      Pause(pauses, std::chrono::milliseconds(interval));
      if (interval > max_interval) {
        interval = max_interval;
      } else if (interval < max_interval) {
        interval = 2 * interval;
      }
    }
  } catch (...) {
    // Its result was not fetched: the job may still be on the service. An
    // answer without an id names none (its deletion went to the collection).
    if (!job_id.empty()) MarkAbandoned(c, job_id);
    throw;
  }
}

void PostAsyncQuboSolve(const Connection& c, const std::string& body, rapidjson::Document& answer) {
  const Pauses pauses = CurrentPauses();
  HttpClient http(c.url, c.proxy);
  const HttpHeaders headers = Headers(c, "POST");
  if (c.health_checks) HealthCheck(http, c, headers, pauses);
  for (int attempt = 1; attempt <= kPostAttempts; ++attempt) {
    int handled;
    try {
      if (attempt == 1) WriteRequestDump(c.write_request_data, body, c.write_response_data);
      ParseAnswer(c, Send(http, c, headers, "POST", JobPath(c, "/async/qubo/solve"), &body), answer);
      return;
    } catch (const FujitsuDARequestLimitError&) {
      handled = -1;
    } catch (const std::exception& e) {
      if (IsInterrupt(e)) throw;
      Fail(*c.dialect, std::string("Failed to post a job in PostAsyncQuboSolve. Reason: ") + e.what(), 0);
    }
    (void)handled;
    const int r = HandleRequestLimitError(c);
    if (r == 2) Fail(*c.dialect, "Failed to delete a job.", 0);
    if (r == 0) Pause(pauses, kOneSecond);
  }
  Fail(*c.dialect, "Exceeded the maximum number of retries in PostAsyncQuboSolve.", 0);
}

// ---- answers ----------------------------------------------------------------------------------

QuboResponse ParseQuboResponse(const rapidjson::Value& response, double constant, std::uint64_t max_variables,
                               const Dialect& d) {
  if (!response.IsObject()) Fail(d, "response json is not in the object form.", 0);
  const rapidjson::Value* qubo_solution = json::Member(response, "qubo_solution");
  if (!qubo_solution) throw std::invalid_argument("QuboResponse does not have \"qubo_solution\" key.");
  if (!qubo_solution->IsObject())
    throw std::invalid_argument("QuboResponse[\"qubo_solution\"] is not in the object form.");

  QuboResponse r;
  if (const rapidjson::Value* t = json::Member(*qubo_solution, "timing"); t && t->IsObject()) {
    // In the answer's order: with two bad times, the first one's error is
    // the one the caller sees.
    if (d.cpu_queue_anneal_times) {
      r.cpu_time = GetInt(*t, "cpu_time");
      r.queue_time = GetInt(*t, "queue_time");
    }
    r.solve_time = GetInt(*t, "solve_time");
    r.total_elapsed_time = GetInt(*t, "total_elapsed_time");
    if (d.cpu_queue_anneal_times) {
      if (const rapidjson::Value* detailed = json::Member(*t, "detailed"); detailed && detailed->IsObject())
        r.anneal_time = GetInt(*detailed, "anneal_time");
    }
  }

  const rapidjson::Value* result_status = json::Member(*qubo_solution, "result_status");
  if (result_status && result_status->IsTrue()) {
    const rapidjson::Value* solutions = json::Member(*qubo_solution, "solutions");
    if (!solutions) throw std::invalid_argument("QuboResponse[\"qubo_solution\"] does not have \"solutions\" key.");
    if (!solutions->IsArray())
      throw std::invalid_argument("QuboResponse[\"qubo_solution\"][\"solutions\"] is not in the array form.");
    r.solutions.reserve(solutions->Size());
    for (const auto& s : solutions->GetArray()) {
      const rapidjson::Value* energy = json::Member(s, "energy");
      if (!energy || !energy->IsNumber()) throw std::invalid_argument("QuboResponse[\"energy\"] is missing");
      const rapidjson::Value* frequency = json::Member(s, "frequency");
      if (!frequency || !frequency->IsNumber()) throw std::invalid_argument("QuboResponse[\"frequency\"] is missing");
      const rapidjson::Value* configuration = json::Member(s, "configuration");
      if (!configuration || !configuration->IsObject())
        throw std::invalid_argument("QuboResponse[\"configuration\"] is missing");

      const double f = std::trunc(frequency->GetDouble());
      if (!(f >= 0 && f <= 2147483647.0))
        throw std::invalid_argument("QuboResponse[\"frequency\"] is out of range: " +
                                    CLocaleToString(frequency->GetDouble()));

      std::vector<int> values;
      const auto members = configuration->GetObject();
      for (auto it = members.end(); it != members.begin();) {
        --it;
        if (!it->value.IsBool()) continue;
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        // A name that is no index, is negative, or lies beyond every
        // variable the service could have been sent is refused: it would
        // otherwise become a value of a variable that does not exist (or a
        // list of billions of zeros).
        const std::size_t first = name.find_first_not_of(" \t\n\v\f\r");
        if (first != std::string::npos && name[first] == '-')
          throw std::invalid_argument("QuboResponse[\"configuration\"] holds an invalid variable index: " +
                                      MessageUtf8(name));
        const unsigned long index = std::stoul(name);
        if (index >= max_variables)
          throw std::invalid_argument("QuboResponse[\"configuration\"] holds an invalid variable index: " +
                                      MessageUtf8(name));
        if (values.size() < index + 1) values.resize(index + 1, 0);
        values[index] = it->value.IsTrue() ? 1 : 0;
      }
      r.solutions.emplace_back(std::move(values), energy->GetDouble() + constant, static_cast<std::int64_t>(f));
    }
  }

  const rapidjson::Value* status = json::Member(response, "status");
  if (!status) throw std::invalid_argument(d.missing_status_error);
  const std::string text = status->IsString() ? std::string(status->GetString(), status->GetStringLength()) : "";
  if (text == "Done") {
    r.status = JobResultStatus::Done;
  } else if (text == "Deleted") {
    r.status = JobResultStatus::Deleted;
  } else {
    throw std::invalid_argument(d.bad_status_error + MessageUtf8(text));
  }

  if (const rapidjson::Value* p = json::Member(response, "solver_input_parameters"); p && p->IsObject()) {
    for (const auto& m : p->GetObject()) {
      if (!m.value.IsString()) continue;
      r.solver_input_parameters.try_emplace(ValidUtf8(std::string(m.name.GetString(), m.name.GetStringLength())),
                                            ValidUtf8(std::string(m.value.GetString(), m.value.GetStringLength())));
    }
  }
  return r;
}

}  // namespace fujitsu

}  // namespace liborv::client
