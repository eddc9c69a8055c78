// Starts tests/fake_service/fake_service.py as a child process (127.0.0.1,
// a free port) and reads back what it received. The routes are the same JSON
// the Python fixture takes; see the docstring of fake_service.py.
//
//   corvane::testing::FakeService svc(R"([{"method": "POST", "path": "/solve",
//                                         "responses": [{"json": {"ok": true}}]}])");
//   liborv::client::HttpClient http(svc.url(), "");
//   ...
//   auto requests = svc.Requests();   // method, path, query, headers, body
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace corvane::testing {

struct FakeServiceOptions {
  bool tls = false;
  // The names of a TLS service's certificate (an empty cert_san: none).
  std::string cert_subject = "/CN=localhost";
  std::string cert_san = "IP:127.0.0.1,DNS:localhost";
  bool proxy = false;
  std::string proxy_auth;  // required Proxy-Authorization value, if any
};

struct LoggedRequest {
  std::string method;
  std::string target;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;      // gunzipped when the request was gzip-encoded
  std::string raw_body;  // as received
  bool gzip = false;
  bool proxied = false;
  int route = -1;

  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;  // "" when absent
};

class FakeService {
 public:
  explicit FakeService(const std::string& routes_json, FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https with options.tls).
  std::string url() const;
  // The throw-away certificate of a TLS service.
  const std::string& cert_path() const { return cert_path_; }

  void SetRoutes(const std::string& routes_json);
  std::vector<LoggedRequest> Requests() const;

 private:
  void Shutdown();

  std::string dir_;
  std::string script_;
  std::string log_;
  std::string cert_path_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace corvane::testing
