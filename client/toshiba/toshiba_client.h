// The client of a Toshiba Simulated Bifurcation Machine (SBM) instance: its
// settings (URL, proxy, solver name, dump files, calculation parameters), the
// MatrixMarket request bodies, the query string, the probe and solve
// exchange, and the result record.
//
// A record is a plain value. Every setting is a property member
// (client/property.h): copying or moving a record builds a fresh one (so that
// its properties are bound to itself) and copies the stored values only.
//
//   ToshibaSbmClient client;
//   client.url.set("http://sbm.example:8000/");
//   client.parameters.timeout.set(1.0);
//   auto result = client.Solve(poly);   // probe POST, then the solve POST
//
// RapidJSON and the HTTP library stay behind this header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/web_client.h"

namespace liborv::client {

class HttpClient;

// The error of every failed exchange: the HTTP status of an answer outside
// 2xx (or of a failed probe), or -1 for a transport failure and an answer
// that is not JSON or not an object.
class ToshibaSbmClientError : public CodedClientError {
 public:
  ToshibaSbmClientError(const std::string& message, int code) : CodedClientError(message, code) {}
};

namespace toshiba {

// The strategy of the calculation.
enum class Prefer : std::int32_t { auto_ = 0, speed = 1 };
// Which statistics the answer carries.
enum class Stats : std::int32_t { none = 0, summary = 1, full = 2 };
// Why the calculation ended, as the service reports it.
enum class Message : std::int32_t { finished = 0, timeout = 1, reached = 2 };

// Problem data of the service's special solvers, sent exactly as given.
struct TSPData {
  std::string data;
};
struct QAPData {
  std::string data;
};
struct ShiftData {
  std::string data;
};

struct StatisticalInformation {
  double avg = 0.0;
  double stddev = 0.0;
  std::int32_t histogram_width = 1;
  // (energy value, occurrences)
  std::vector<std::pair<std::int32_t, std::int32_t>> histogram;
  // How often the best value was found.
  double hits = 0.0;
};

}  // namespace toshiba

class ToshibaSbmClient;

// Times reported by the service, in seconds.
template <>
struct Timing<ToshibaSbmClient, std::nullptr_t> : TimingBase<Timing<ToshibaSbmClient, std::nullptr_t>> {
  double wait = 0.0;  // in the queue behind earlier requests
  double time = 0.0;  // net calculation time
};

template <>
struct ClientResult<ToshibaSbmClient, std::nullptr_t> : ClientResultBase<ToshibaSbmClient> {
  Timing<ToshibaSbmClient> timing;
  std::string id;
  std::int32_t runs = 0;
  toshiba::Message message = toshiba::Message::finished;
  // The best objective value as reported, without the model's constant.
  double value = 0.0;
  // The solutions other than the best, by ascending energy; unset when the
  // answer had no "others".
  std::optional<std::vector<ClientSolution<double>>> others;
  std::optional<std::string> NAME;
  std::optional<double> dt;
  std::optional<std::int32_t> deeper;
  std::optional<std::int32_t> algo;
  std::optional<std::int32_t> steps;
  std::optional<double> C;
  std::optional<toshiba::StatisticalInformation> stats;
  // The answer written back as compact JSON.
  std::string response_json;
};

using ToshibaSbmClientResult = ClientResult<ToshibaSbmClient>;

class ToshibaSbmClient : public IClient<ToshibaSbmClient>, public ServiceSettings {
 public:
  static constexpr const char* version = "1_40";
  static constexpr int num_bits = 100000;

  // The five solver names the service offers.
  static bool IsSolverName(const std::string& name);

  // The calculation parameters; each one that is set travels in the query
  // string of the solve request.
  class Parameters {
   public:
    Parameters();
    Parameters(const Parameters& other);
    Parameters(Parameters&& other);
    Parameters& operator=(const Parameters& other);
    Parameters& operator=(Parameters&& other);

   private:
    friend class ToshibaSbmClient;
    void CopyValues(const Parameters& other);

    std::optional<std::int32_t> steps_;
    std::optional<std::int32_t> loops_;
    std::optional<double> timeout_;
    std::optional<double> maxwait_;
    std::optional<std::int32_t> target_;
    std::optional<toshiba::Prefer> prefer_;
    std::optional<toshiba::Stats> stats_;
    std::optional<float> C_;
    std::optional<float> dt_;
    std::optional<std::int32_t> maxout_;
    std::optional<std::int32_t> deeper_;
    std::optional<float> algo_;

   public:
    OptionalProperty<std::int32_t> steps;
    OptionalProperty<std::int32_t> loops;
    OptionalProperty<double> timeout;  // finite, >= 0
    OptionalProperty<double> maxwait;  // finite, >= 0
    OptionalProperty<std::int32_t> target;
    OptionalProperty<toshiba::Prefer> prefer;
    OptionalProperty<toshiba::Stats> stats;
    // Kept in single precision; the setters take a double so that a value
    // that is not finite, or becomes infinite when narrowed, is refused.
    OptionalProperty<float, double> C;
    OptionalProperty<float, double> dt;
    OptionalProperty<std::int32_t> deeper;
    OptionalProperty<float, double> algo;
    OptionalProperty<std::int32_t> maxout;
  };

  Parameters parameters;

 private:
  std::string solver_ = "ising";

 public:
  // url (not empty, no default; "/" appended when missing), proxy and the
  // dump paths: ServiceSettings.
  Property<const std::string&, const std::string&> solver;  // one of IsSolverName

  ToshibaSbmClient();
  // As the Python constructor builds it: the URL, the solver and the proxy
  // are set in this order when their text is not empty.
  ToshibaSbmClient(const std::string& solver, const std::string& url, const std::string& proxy);
  ToshibaSbmClient(const ToshibaSbmClient& other);
  ToshibaSbmClient(ToshibaSbmClient&& other);
  ToshibaSbmClient& operator=(const ToshibaSbmClient& other);
  ToshibaSbmClient& operator=(ToshibaSbmClient&& other);

  // ---- request body ------------------------------------------------------
  // "%%MatrixMarket matrix coordinate real symmetric", the size line "n n
  // count" and one entry "row column value" per coefficient in the lower
  // triangle (1-based), values in "%f" form, no newline at the end. Large
  // bodies are written in parallel chunks; the text does not depend on the
  // number of threads. A coefficient (or polynomial constant) that is not
  // finite is refused with std::invalid_argument.

  // Entries in the polynomial's term order; the constant term is returned
  // beside the text. A term of three or more variables raises
  // std::invalid_argument "argument poly must be quadratic equation".
  static std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, double>& poly);
  static std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, int>& poly);
  // Entries ordered by row, then column; an all-zero matrix raises
  // std::invalid_argument "matrix MUST contain non-zero elements.".
  static std::string ToMatrixMarket(const QuboMatrix<double>& matrix);
  static std::string ToMatrixMarket(const QuboMatrix<int>& matrix);

  // ---- query string --------------------------------------------------------
  using Query = std::multimap<std::string, std::string>;

  // One pair per parameter that is set, ordered by key bytes ("C" first).
  static Query MakeQuery(const Parameters& parameters);
  // key=value pairs joined by "&", each value percent-encoded.
  static std::string QueryString(const Query& query);
  // Letters, digits and - _ . ! ~ * ' ( ) unchanged, every other byte %XX.
  static std::string PercentEncode(std::string_view text);
  // A number as the query shows it: "%f", then trailing zeros and a
  // trailing "." dropped (2.0 -> "2", 0.25 -> "0.25"); a value that text
  // would not read back as goes in the shortest fixed text of its own type
  // that does (1e-7 -> "0.0000001").
  static std::string QueryNumber(double value);
  static std::string QueryNumber(float value);

  // ---- exchange ----------------------------------------------------------

  // The probe: POST of an empty body to <url path>/solver/ising. A status of
  // 407 or 500 and above raises ToshibaSbmClientError("health check: ..."),
  // any other status counts as a healthy service.
  static std::string HealthCheck(HttpClient& http, const std::string& path);
  // A POST whose 2xx answer body is returned; any other status raises
  // ToshibaSbmClientError "<status> <reason>\n<body>".
  static std::string Post(HttpClient& http, const std::string& path, const std::string& body,
                          const std::string& content_type);
  // Probe, dumps, and the solve POST of `body` to /solver/<solver>?<query>
  // with the content type "application/octet-stream" or "application/json";
  // returns the parsed answer.
  static rapidjson::Document PostMatrixMarket(const ToshibaSbmClient& client, const std::string& body,
                                              const std::string& solver, const Query& query);
  static rapidjson::Document PostJson(const ToshibaSbmClient& client, const std::string& body,
                                      const std::string& solver, const Query& query);

  // The answer as a result record, `constant` added to every energy. Only an
  // answer that is not an object is refused (ToshibaSbmClientError, -1);
  // missing or mistyped members take their defaults.
  static ToshibaSbmClientResult ParseResponse(const rapidjson::Value& document, double constant);

  // ---- solves --------------------------------------------------------------
  // The models go to the solver named by `solver`; Ising models go as their
  // binary image (s = 2x - 1) and come back as spins (0 -> -1), in the
  // solutions and in the others alike. Every energy includes the model's
  // constant.
  ToshibaSbmClientResult Solve(const Poly<Binary, double>& poly) const;
  ToshibaSbmClientResult Solve(const Poly<Binary, int>& poly) const;
  ToshibaSbmClientResult Solve(const Poly<Ising, double>& poly) const;
  ToshibaSbmClientResult Solve(const Poly<Ising, int>& poly) const;
  ToshibaSbmClientResult Solve(const QuboMatrix<double>& matrix, double constant) const;
  ToshibaSbmClientResult Solve(const QuboMatrix<int>& matrix, int constant) const;
  ToshibaSbmClientResult Solve(const IsingMatrix<double>& matrix, double constant) const;
  ToshibaSbmClientResult Solve(const IsingMatrix<int>& matrix, int constant) const;
  // The special solvers, whatever `solver` names: "tsp" and "qap" as
  // application/octet-stream, "shift" as application/json.
  ToshibaSbmClientResult Solve(const toshiba::TSPData& data) const;
  ToshibaSbmClientResult Solve(const toshiba::QAPData& data) const;
  ToshibaSbmClientResult Solve(const toshiba::ShiftData& data) const;

 private:
  void CopyValues(const ToshibaSbmClient& other);
  ToshibaSbmClientResult SolveText(const std::string& body, double constant) const;
};

// The text of an enumeration value on the wire ("auto"/"speed";
// "none"/"summary"/"full", "" for any other value; "finished"/"timeout"/
// "reached").
const char* PreferText(toshiba::Prefer prefer);
const char* StatsText(toshiba::Stats stats);
const char* MessageText(toshiba::Message message);

}  // namespace liborv::client
