#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "client/client_error.h"
#include "client/http_client.h"
#include "tests/cpp/counting_sigint.h"
#include "tests/cpp/fake_service.h"

using corvane::testing::FakeService;
using corvane::testing::FakeServiceOptions;
using liborv::client::ClientError;
using liborv::client::CodedClientError;
using liborv::client::HttpClient;
using liborv::client::HttpError;
using liborv::client::HttpErrorMessage;
using liborv::client::HttpHeaders;
using liborv::client::HttpRequest;
using liborv::client::HttpResult;
using liborv::client::HttpStatusMessage;
using liborv::client::ParseUrl;
using liborv::client::UrlParts;

namespace {

struct UrlCase {
  const char* url;
  UrlParts parts;
};

class ParseUrlAccepts : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlAccepts, SplitsTheParts) {
  const UrlCase& c = GetParam();
  const UrlParts p = ParseUrl(c.url);
  EXPECT_EQ(p.scheme, c.parts.scheme);
  EXPECT_EQ(p.host, c.parts.host);
  EXPECT_EQ(p.port, c.parts.port);
  EXPECT_EQ(p.path, c.parts.path);
  EXPECT_EQ(p.user, c.parts.user);
  EXPECT_EQ(p.password, c.parts.password);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseUrlAccepts,
    ::testing::Values(UrlCase{"example.com", {"http", "example.com", "80", "", "", ""}},
                      UrlCase{"https://example.com", {"https", "example.com", "443", "", "", ""}},
                      UrlCase{"http://example.com:8080", {"http", "example.com", "8080", "", "", ""}},
                      UrlCase{"https://example.com/", {"https", "example.com", "443", "", "", ""}},
                      UrlCase{"http://h/api/v1/", {"http", "h", "80", "/api/v1", "", ""}},
                      UrlCase{"https://u:p@h:9/x", {"https", "h", "9", "/x", "u", "p"}},
                      // "@" without a password is part of the host.
                      UrlCase{"http://u@h", {"http", "u@h", "80", "", "", ""}}));

class ParseUrlRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseUrlRejects, WithInvalidUrl) {
  try {
    ParseUrl(GetParam());
    FAIL() << GetParam();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid URL: ", 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Grammar, ParseUrlRejects,
                         ::testing::Values("", "HTTP://h", "ftp://h", "http://h/a?b=1", "http://h/#f", "http://[::1]/",
                                           "http://h/a:b", "http://h\r\nX-Injected: 1", "http://h/a\nb", "http://h\t"));

// The regex matcher recurses per character: a long enough text overflowed
// the stack. The longest accepted URL is 8192 characters.
TEST(ParseUrl, LongTextsAreRefusedNotMatched) {
  std::string longest = "http://h/";
  longest.append(8192 - longest.size(), 'a');
  EXPECT_EQ(ParseUrl(longest).path.size(), 8192u - 8u);
  for (const std::string& body : {std::string(200000, 'a'), std::string(100000, '/')}) {
    const std::string url = "http://h/" + body + "b";
    try {
      ParseUrl(url);
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid URL: " + url);
    }
  }
}

TEST(ParseUrl, MessageNamesTheUrlButNotItsSecret) {
  try {
    ParseUrl("ftp://user:s3cret@host/x");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid URL: ftp://***@host/x");
  }
  try {
    ParseUrl("gopher://host");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid URL: gopher://host");
  }
  // A "://" that does not follow a scheme of letters: the credentials start the text.
  for (const auto& [url, shown] :
       {std::pair{"user:s3cret@127.0.0.1:1/p?next=http://x", "***@127.0.0.1:1/p?next=http://x"},
        std::pair{"pu:s3cret://x@127.0.0.1:2", "***@127.0.0.1:2"},
        std::pair{"h2://u:s3cret@host/", "***@host/"}}) {
    try {
      ParseUrl(url);
      FAIL() << url;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid URL: ") + shown);
    }
  }
}

TEST(HttpClientConstruction, PortsProxiesAndPrefix) {
  EXPECT_THROW(HttpClient("http://h:99999999999", ""), std::out_of_range);
  // The service is checked before the proxy: its port fails first.
  EXPECT_THROW(HttpClient("http://h:99999999999", "ftp://p"), std::out_of_range);
  EXPECT_THROW(HttpClient("http://h", "http://p:99999999999"), std::out_of_range);
  // Ports beyond 16 bits would be cut to another port by the socket layer.
  for (const auto& [url, proxy, bad] : {std::tuple{"http://h:65536", "", "http://h:65536"},
                                        std::tuple{"http://h:131152", "http://p:1", "http://h:131152"},
                                        std::tuple{"http://h:65535", "http://u:pw@p:2147483647", "http://***@p:2147483647"}}) {
    try {
      HttpClient(url, proxy);
      FAIL() << url;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid URL: ") + bad);
    }
  }
  EXPECT_NO_THROW(HttpClient("http://h:65535", "http://p:65535"));
  // A proxy is reached without TLS: the credentials of one written with https are not sent in clear.
  for (const char* url : {"http://h", "https://h"}) {
    try {
      HttpClient(url, "https://u:s3cret@p:3128");
      FAIL() << url;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Invalid URL: https://***@p:3128 (a proxy is reached without TLS", 0), 0u)
          << e.what();
    }
    EXPECT_NO_THROW(HttpClient(url, "https://p:3128"));
    EXPECT_NO_THROW(HttpClient(url, "http://u:s3cret@p:3128"));
  }
  try {
    HttpClient("http://h", "socks5://p:1080");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid URL: socks5://p:1080");
  }
  HttpClient c("https://h/api/", "http://u:p@proxy:3128");
  EXPECT_EQ(c.base(), "https://h:443");
  EXPECT_EQ(c.path_prefix(), "/api");
}

TEST(HttpErrorMessage, TextsByCode) {
  const std::pair<HttpError, const char*> table[] = {
      {HttpError::Unknown, "Unknown error"},
      {HttpError::Connection, "Connection failed"},
      {HttpError::BindIPAddress, "Socket bind error"},
      {HttpError::Read, "Response error"},
      {HttpError::Write, "Request error"},
      {HttpError::ExceedRedirectCount, "Redirect count exceeded"},
      {HttpError::Canceled, "Request canceled"},
      {HttpError::SSLConnection, "SSL connection failed"},
      {HttpError::SSLLoadingCerts, "SSL certificate error"},
      {HttpError::SSLServerVerification, "SSL certificate verification failed"},
      {HttpError::UnsupportedMultipartBoundaryChars, "Unsupported multipart/form-data"},
      {HttpError::Compression, "Compression error"},
      {static_cast<HttpError>(13), "Unknown error"},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(HttpErrorMessage(code, false), text);
  EXPECT_EQ(HttpErrorMessage(HttpError::Success, true), "");
  EXPECT_EQ(HttpErrorMessage(HttpError::Success, false), "Unknown error");
}

TEST(HttpStatusMessage, KnowsSixtyCodes) {
  int known = 0;
  for (int s = 0; s < 1000; ++s) known += HttpStatusMessage(s).empty() ? 0 : 1;
  EXPECT_EQ(known, 60);
  EXPECT_EQ(HttpStatusMessage(504), "Gateway Time-out");
  EXPECT_EQ(HttpStatusMessage(418), "I'm a teapot");
  EXPECT_EQ(HttpStatusMessage(404), "Not Found");
  EXPECT_EQ(HttpStatusMessage(599), "");
}

// ---- against the fake service --------------------------------------------

FakeServiceOptions TlsOptions() {
  FakeServiceOptions o;
  o.tls = true;
  return o;
}

FakeServiceOptions ProxyOptions(const std::string& auth) {
  FakeServiceOptions o;
  o.proxy = true;
  o.proxy_auth = auth;
  return o;
}

std::string Echo(const std::string& body) { return body; }

[[noreturn]] void ThrowStatus(int status, const std::string& reason, const std::string& body) {
  throw CodedClientError(reason + ": " + body, status);
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

using corvane_test::CountingSigInt;

TEST(HttpClientLive, PostCarriesIdentityTokenAndBodyBelowThePrefix) {
  FakeService svc(R"([{"method": "POST", "path": "/api/solve", "responses": [{"json": {"ok": 1}}]}])");
  HttpClient http(svc.url() + "/api/", "");
  const std::string body = R"({"x":[1,2,3]})";
  const std::string answer = http.PostRequest("/solve", body, "application/json", Echo, ThrowStatus, "tok-123");
  EXPECT_EQ(answer, R"({"ok":1})");
  const auto log = svc.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, body);
  EXPECT_FALSE(log[0].gzip);
  EXPECT_EQ(log[0].Header("User-Agent"), "VeltrineCorvane/0.7.0");
  EXPECT_EQ(log[0].Header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(log[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(log[0].Header("Connection"), "close");
  EXPECT_FALSE(log[0].HasHeader("Accept-Encoding"));
}

TEST(HttpClientLive, CompressedPostAndRawGzipAnswer) {
  FakeService svc(R"([{"path": "/p", "responses": [{"body": "answer", "gzip": true}]}])");
  HttpClient http(svc.url(), "");
  std::string big(100000, 'a');
  const std::string raw = http.PostRequest("/p", big, "text/plain", Echo, ThrowStatus, "", /*compress=*/true);
  // Answers reach the handlers exactly as they arrived.
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);
  auto log = svc.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].gzip);
  EXPECT_EQ(log[0].Header("Content-Encoding"), "gzip");
  EXPECT_EQ(log[0].body, big);
  EXPECT_LT(log[0].raw_body.size(), big.size());

  const std::string plain = http.PostRequest("/p", big, "text/plain", Echo, ThrowStatus, "", false, /*decompress=*/true);
  EXPECT_EQ(plain, "answer");
}

TEST(HttpClientLive, BasicAuthFromTheUrlAndAcceptEncodingOnRequest) {
  FakeService svc(R"([{"path": "*", "responses": [{"body": "x"}]}])");
  HttpClient http("http://user:pw@127.0.0.1:" + std::to_string(svc.port()), "");
  ASSERT_TRUE(http.Get("/a", /*accept_gzip=*/true).ok());
  const auto log = svc.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Header("Authorization"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(log[0].Header("Accept-Encoding"), "gzip");

  // Credentials can be replaced and dropped.
  http.SetBasicAuth("", "");
  http.SetBearerToken("t1");
  http.SetBearerToken("t2");
  ASSERT_TRUE(http.Get("/b").ok());
  EXPECT_EQ(svc.Requests().back().Header("Authorization"), "Bearer t2");
  http.SetBearerToken("");
  ASSERT_TRUE(http.Get("/c").ok());
  EXPECT_FALSE(svc.Requests().back().HasHeader("Authorization"));
}

TEST(HttpClientLive, ErrorStatusGoesToTheHandlerOnce) {
  FakeService svc(R"([{"path": "/s", "responses": [{"status": 503, "body": "busy"}]}])");
  HttpClient http(svc.url(), "");
  try {
    http.PostRequest("/s", "{}", "application/json", Echo, ThrowStatus);
    FAIL();
  } catch (const CodedClientError& e) {
    EXPECT_EQ(e.code, 503);
    EXPECT_STREQ(e.what(), "Service Unavailable: busy");
  }
  EXPECT_EQ(svc.Requests().size(), 1u);
  // A handler that returns gives the request's result.
  const int status = http.GetRequest(
      "/s", [](const std::string&) { return 0; }, [](int s, const std::string&, const std::string&) { return s; });
  EXPECT_EQ(status, 503);
}

TEST(HttpClientLive, GetIsTriedFourTimes) {
  FakeService svc(
      R"([{"path": "/g", "responses": [{"action": "drop"}, {"action": "drop"}, {"action": "drop"}, {"body": "late"}]}])");
  HttpClient http(svc.url(), "");
  EXPECT_EQ(http.GetRequest("/g", Echo, ThrowStatus), "late");
  EXPECT_EQ(svc.Requests().size(), 4u);

  svc.SetRoutes(R"([{"path": "/g", "responses": [{"action": "drop"}]}])");
  try {
    http.GetRequest<CodedClientError>("/g", Echo, ThrowStatus);
    FAIL();
  } catch (const CodedClientError& e) {
    EXPECT_STREQ(e.what(), "Response error");
    EXPECT_EQ(e.code, -1);
  }
  EXPECT_EQ(svc.Requests().size(), 8u);
}

TEST(HttpClientLive, PostThatReachedTheServiceIsNotRepeated) {
  FakeService svc(R"([{"path": "/job", "responses": [{"action": "drop"}, {"body": "second"}]}])");
  HttpClient http(svc.url(), "");
  try {
    http.PostRequest("/job", "{}", "application/json", Echo, ThrowStatus);
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_STREQ(e.what(), "Response error");
  }
  EXPECT_EQ(svc.Requests().size(), 1u);
}

TEST(HttpClientLive, ConnectionFailureUsesTheClientsErrorAndCode) {
  HttpClient http("http://127.0.0.1:" + std::to_string(ClosedPort()), "");
  try {
    http.PostRequest<CodedClientError, 0>("/x", "{}", "application/json", Echo, ThrowStatus);
    FAIL();
  } catch (const CodedClientError& e) {
    EXPECT_STREQ(e.what(), "Connection failed");
    EXPECT_EQ(e.code, 0);
  }
}

TEST(HttpClientLive, UnansweredConnectGivesUpAfterOneSecondPerAttempt) {
  // A listener whose accept queue is full drops further connection attempts,
  // so they time out as they would against a silent host.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  HttpClient http("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "");
  // Should a kernel accept the connection after all, the request would wait
  // for an answer for a day: a watchdog interrupts it instead.
  CountingSigInt previous;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) kill(getpid(), SIGINT);
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    http.PostRequest("/x", "{}", "application/json", Echo, ThrowStatus);
    ADD_FAILURE();
  } catch (const ClientError& e) {
    EXPECT_STREQ(e.what(), "Connection failed");
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(3500));
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  for (int fd : fillers) close(fd);
  close(listener);
}

TEST(HttpClientLive, RedirectsKeepCredentialsOnlyAtTheirOrigin) {
  FakeService other(R"([{"path": "*", "responses": [{"body": "elsewhere"}]}])");
  FakeService svc(R"([
    {"path": "/same", "responses": [{"redirect": "/final"}]},
    {"path": "/final", "responses": [{"body": "here"}]},
    {"path": "/away", "responses": [{"status": 307, "redirect": ")" + other.url() + R"(/landed?q=1"}]},
    {"method": "POST", "path": "/see-other", "responses": [{"status": 303, "redirect": "/final"}]}])");
  HttpClient http(svc.url(), "");
  http.SetBearerToken("secret-token");
  EXPECT_EQ(http.GetRequest("/same", Echo, ThrowStatus), "here");
  auto log = svc.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Header("Authorization"), "Bearer secret-token");

  HttpRequest request;
  request.method = "POST";
  request.path = "/away";
  request.body = "{}";
  request.content_type = "application/json";
  request.headers.emplace("X-Api-Key", "key-1");
  request.credential_headers = {"X-Api-Key"};
  const HttpResult away = http.Send(request);
  ASSERT_TRUE(away.ok());
  EXPECT_EQ(away.response->body, "elsewhere");
  const auto landed = other.Requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].method, "POST");
  EXPECT_EQ(landed[0].path, "/landed");
  EXPECT_EQ(landed[0].query, "q=1");
  EXPECT_EQ(landed[0].body, "{}");
  EXPECT_FALSE(landed[0].HasHeader("Authorization"));
  EXPECT_FALSE(landed[0].HasHeader("X-Api-Key"));

  request.path = "/see-other";
  ASSERT_TRUE(http.Send(request).ok());
  log = svc.Requests();
  EXPECT_EQ(log.back().method, "GET");
  EXPECT_EQ(log.back().path, "/final");
  EXPECT_EQ(log.back().body, "");
}

// An Authorization header that the caller put into the request itself stays
// at its origin too.
TEST(HttpClientLive, ACallersAuthorizationHeaderStaysAtItsOrigin) {
  FakeService other(R"([{"path": "*", "responses": [{"body": "elsewhere"}]}])");
  FakeService svc(R"([{"path": "/away", "responses": [{"status": 307, "redirect": ")" + other.url() +
                  R"(/landed"}]}])");
  HttpClient http(svc.url(), "");
  HttpRequest request;
  request.method = "GET";
  request.path = "/away";
  request.headers.emplace("Authorization", "Bearer caller-secret");
  const HttpResult away = http.Send(request);
  ASSERT_TRUE(away.ok());
  EXPECT_EQ(away.response->body, "elsewhere");
  ASSERT_EQ(svc.Requests().size(), 1u);
  EXPECT_EQ(svc.Requests()[0].Header("Authorization"), "Bearer caller-secret");
  const auto landed = other.Requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_FALSE(landed[0].HasHeader("Authorization"));
}

TEST(HttpClientLive, RedirectLoopEndsAfterTwentyWithoutRetry) {
  FakeService svc(R"([{"path": "/loop", "responses": [{"redirect": "/loop"}]}])");
  HttpClient http(svc.url(), "");
  try {
    http.GetRequest("/loop", Echo, ThrowStatus);
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_STREQ(e.what(), "Redirect count exceeded");
  }
  EXPECT_EQ(svc.Requests().size(), 21u);
}

TEST(HttpClientLive, AnAnswerWithALongStatusLineIsRead) {
  // The library matches the status line with a regular expression that
  // recurses once per character: 30,000 of them overflowed the default stack
  // of the thread that runs the exchange, and the process ended. Later
  // versions of the library refuse a line longer than their limit, a failed
  // read; earlier ones read any.
#ifdef CPPHTTPLIB_MAX_LINE_LENGTH
  const std::size_t longest = CPPHTTPLIB_MAX_LINE_LENGTH - 64;
  const std::vector<std::size_t> lengths = {30000, longest, longest + 100};
#else
  const std::size_t longest = 300000;
  const std::vector<std::size_t> lengths = {30000, longest};
#endif
  for (const std::size_t length : lengths) {
    const std::string reason(length, 'A');
    for (const bool tls : {false, true}) {
      FakeService svc(R"([{"path": "*", "responses": [{"body": "read", "reason": ")" + reason + R"("}]}])",
                      tls ? TlsOptions() : FakeServiceOptions{});
      HttpClient http(svc.url(), "");
      if (tls) http.SetCaCertPath(svc.cert_path());
#ifdef CPPHTTPLIB_MAX_LINE_LENGTH
      if (length > longest) {
        try {
          http.GetRequest("/x", Echo, ThrowStatus);
          ADD_FAILURE() << tls;
        } catch (const ClientError& e) {
          EXPECT_STREQ(e.what(), "Response error") << tls;
        }
        continue;
      }
#endif
      EXPECT_EQ(http.GetRequest("/x", Echo, ThrowStatus), "read") << length << tls;
    }
  }
}

TEST(HttpClientLive, SelfSignedCertificateIsRefusedOnce) {
  FakeService tls(R"([{"path": "*", "responses": [{"body": "secure"}]}])", TlsOptions());
  HttpClient http(tls.url(), "");
  try {
    http.GetRequest("/x", Echo, ThrowStatus);
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_STREQ(e.what(), "SSL certificate verification failed");
  }
  EXPECT_EQ(tls.Requests().size(), 0u);

  HttpClient trusting(tls.url(), "");
  trusting.SetCaCertPath(tls.cert_path());
  EXPECT_EQ(trusting.GetRequest("/x", Echo, ThrowStatus), "secure");
}

// Which names of a trusted certificate let the token go to a host.
struct CertificateNames {
  const char* name;
  const char* subject;
  const char* san;  // "" for none
  const char* host;
  bool accepted;
};

void PrintTo(const CertificateNames& c, std::ostream* os) { *os << c.name; }

class ServerCertificateNames : public ::testing::TestWithParam<CertificateNames> {};

TEST_P(ServerCertificateNames, OnlyAHostTheCertificateNamesReceivesTheRequest) {
  const CertificateNames& c = GetParam();
  FakeServiceOptions o = TlsOptions();
  o.cert_subject = c.subject;
  o.cert_san = c.san;
  FakeService tls(R"([{"path": "*", "responses": [{"body": "named"}]}])", o);
  HttpClient http(std::string("https://") + c.host + ":" + std::to_string(tls.port()), "");
  http.SetCaCertPath(tls.cert_path());
  http.SetBearerToken("tok");
  if (c.accepted) {
    EXPECT_EQ(http.GetRequest("/x", Echo, ThrowStatus), "named");
    return;
  }
  try {
    http.GetRequest("/x", Echo, ThrowStatus);
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_STREQ(e.what(), "SSL certificate verification failed");
  }
  EXPECT_TRUE(tls.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    HttpClientLive, ServerCertificateNames,
    ::testing::Values(CertificateNames{"DnsNameListed", "/CN=other", "DNS:localhost", "localhost", true},
                      CertificateNames{"AddressListed", "/CN=other", "IP:127.0.0.1", "127.0.0.1", true},
                      CertificateNames{"CommonNameOfACertificateListingNone", "/CN=localhost", "", "localhost", true},
                      // Where a certificate lists its names, its common name is no name of it.
                      CertificateNames{"CommonNameBesideAnotherListedName", "/CN=localhost", "DNS:other.example",
                                       "localhost", false},
                      CertificateNames{"AddressAsCommonNameBesideAListedName", "/CN=127.0.0.1", "DNS:localhost",
                                       "127.0.0.1", false},
                      // A wildcard never stands for an address.
                      CertificateNames{"WildcardCommonNameForAnAddress", "/CN=*.*.*.*", "", "127.0.0.1", false}),
    [](const ::testing::TestParamInfo<CertificateNames>& info) { return std::string(info.param.name); });

TEST(HttpClientLive, HttpsIsNeverDowngradedByARedirect) {
  FakeService plain(R"([{"path": "*", "responses": [{"body": "plain"}]}])");
  FakeService tls(R"([{"path": "/r", "responses": [{"redirect": ")" + plain.url() + R"(/x"}]}])",
                  TlsOptions());
  HttpClient http(tls.url(), "");
  http.SetCaCertPath(tls.cert_path());
  http.SetBearerToken("tok");
  const int status = http.GetRequest(
      "/r", [](const std::string&) { return 200; }, [](int s, const std::string&, const std::string&) { return s; });
  EXPECT_EQ(status, 302);
  EXPECT_TRUE(plain.Requests().empty());
}

TEST(HttpClientLive, ProxyWithCredentials) {
  FakeService upstream(R"([{"path": "/via", "responses": [{"body": "proxied"}]}])");
  FakeService proxy("[]", ProxyOptions("Basic dTpw"));
  HttpClient http(upstream.url(), "http://u:p@127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(http.GetRequest("/via", Echo, ThrowStatus), "proxied");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].Header("Proxy-Authorization"), "Basic dTpw");
  ASSERT_EQ(upstream.Requests().size(), 1u);
  EXPECT_FALSE(upstream.Requests()[0].HasHeader("Proxy-Authorization"));

  // https goes through the proxy as a tunnel. The proxy's credentials are
  // for the tunnel requests, one for each connection, and never reach the
  // service at the far end.
  FakeService tls(R"([{"path": "*", "responses": [{"body": "tunnelled"}]}])", TlsOptions());
  HttpClient secure(tls.url(), "http://u:p@127.0.0.1:" + std::to_string(proxy.port()));
  secure.SetCaCertPath(tls.cert_path());
  EXPECT_EQ(secure.GetRequest("/t", Echo, ThrowStatus), "tunnelled");
  EXPECT_EQ(secure.PostRequest("/u", "{}", "application/json", Echo, ThrowStatus), "tunnelled");
  EXPECT_EQ(proxy.Requests().back().method, "CONNECT");
  EXPECT_EQ(proxy.Requests().back().Header("Proxy-Authorization"), "Basic dTpw");
  const auto received = tls.Requests();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& r : received) EXPECT_FALSE(r.HasHeader("Proxy-Authorization")) << r.path;
}

// The service's credentials (a bearer token, or the URL's user and password)
// travel inside the https tunnel only: the library wrote them into the tunnel
// request too, in plain text to the proxy.
TEST(HttpClientLive, ServiceCredentialsStayOutOfTheTunnelRequest) {
  FakeService tls(R"([{"path": "*", "responses": [{"body": "tunnelled"}]}])", TlsOptions());
  const std::string with_user = "https://alice:s3cret@" + tls.url().substr(std::string("https://").size());
  struct Case {
    std::string url, token, authorization, proxy_auth;
  };
  for (const Case& c : {Case{tls.url(), "tok", "Bearer tok", ""}, Case{with_user, "", "Basic YWxpY2U6czNjcmV0", ""},
                        Case{tls.url(), "tok", "Bearer tok", "Basic dTpw"}}) {
    FakeService proxy("[]", ProxyOptions(c.proxy_auth));
    const std::string user = c.proxy_auth.empty() ? "" : "u:p@";
    HttpClient http(c.url, "http://" + user + "127.0.0.1:" + std::to_string(proxy.port()));
    http.SetCaCertPath(tls.cert_path());
    if (!c.token.empty()) http.SetBearerToken(c.token);
    const std::size_t before = tls.Requests().size();
    EXPECT_EQ(http.GetRequest("/t", Echo, ThrowStatus), "tunnelled");
    EXPECT_EQ(http.PostRequest("/u", "{}", "application/json", Echo, ThrowStatus), "tunnelled");
    const auto tunnels = proxy.Requests();
    ASSERT_FALSE(tunnels.empty());
    for (const auto& r : tunnels) {
      EXPECT_EQ(r.method, "CONNECT");
      EXPECT_FALSE(r.HasHeader("Authorization")) << c.authorization;
      if (!c.proxy_auth.empty()) {
        EXPECT_EQ(r.Header("Proxy-Authorization"), c.proxy_auth);
      }
    }
    const auto received = tls.Requests();
    ASSERT_EQ(received.size(), before + 2);
    for (std::size_t k = before; k < received.size(); ++k) {
      EXPECT_EQ(received[k].Header("Authorization"), c.authorization) << received[k].path;
      EXPECT_FALSE(received[k].HasHeader("Proxy-Authorization")) << received[k].path;
    }
  }
}

TEST(HttpClientLive, ControlCharactersAreRefusedBeforeSending) {
  FakeService svc(R"([{"path": "*", "responses": [{"body": "x"}]}])");
  HttpClient http(svc.url(), "");
  HttpRequest request;
  request.path = "/x\r\nHost: evil";  // the request head's other texts: RequestHeadTexts below
  EXPECT_THROW(http.Send(request), std::invalid_argument);
  try {
    http.PostRequest("/x", "{}", "application/json", Echo, ThrowStatus, "tok\nen-secret");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
  EXPECT_TRUE(svc.Requests().empty());
}

// Every text that becomes part of the request head is checked, the content type and the parts of
// a multipart item included: a line break there would start a header of the caller's choosing.
struct HeadTextCase {
  const char* name;
  void (*set)(HttpRequest&, const std::string&);
};

class RequestHeadTexts : public ::testing::TestWithParam<HeadTextCase> {};

TEST_P(RequestHeadTexts, WithALineBreakAreRefusedBeforeSending) {
  FakeService svc(R"([{"path": "*", "responses": [{"body": "x"}]}])");
  HttpClient http(svc.url(), "");
  HttpRequest request;
  request.method = "POST";
  request.path = "/x";
  request.body = "{}";
  request.content_type = "application/json";
  GetParam().set(request, "a\r\nX-Injected: 1");
  EXPECT_THROW(http.Send(request), std::invalid_argument);
  EXPECT_THROW(http.SendWithRetries(request), std::invalid_argument);
  EXPECT_TRUE(svc.Requests().empty());
  // The same request with a tab in place of the line break is sent.
  GetParam().set(request, "a\tb");
  EXPECT_TRUE(http.Send(request).ok());
  EXPECT_EQ(svc.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RequestHeadTexts,
    ::testing::Values(
        HeadTextCase{"ContentType", [](HttpRequest& r, const std::string& t) { r.content_type = t; }},
        HeadTextCase{"HeaderValue", [](HttpRequest& r, const std::string& t) { r.headers = {{"X-Key", t}}; }},
        HeadTextCase{"PartName", [](HttpRequest& r, const std::string& t) { r.multipart = {{t, "1", "", ""}}; }},
        HeadTextCase{"PartFilename",
                     [](HttpRequest& r, const std::string& t) { r.multipart = {{"f", "1", t, "text/plain"}}; }},
        HeadTextCase{"PartContentType",
                     [](HttpRequest& r, const std::string& t) { r.multipart = {{"f", "1", "f.txt", t}}; }}),
    [](const ::testing::TestParamInfo<HeadTextCase>& info) { return std::string(info.param.name); });

// ---- Ctrl-C --------------------------------------------------------------

TEST(HttpClientLive, CtrlCWhileWaitingEndsTheRequestAtOnce) {
  CountingSigInt previous;
  // The service signals this process once the request has arrived, then
  // keeps it waiting.
  FakeService svc(R"([{"path": "/slow", "responses": [{"action": "sigint", "delay": 60, "body": "never"}]}])");
  HttpClient http(svc.url(), "");
  const auto start = std::chrono::steady_clock::now();
  try {
    http.PostRequest("/slow", "{}", "application/json", Echo, ThrowStatus);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KeyboardInterrupt");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(svc.Requests().size(), 1u);
  EXPECT_TRUE(CountingSigInt::InForce());
  EXPECT_EQ(CountingSigInt::Calls(), 0);

  // The next request starts from a clear flag.
  svc.SetRoutes(R"([{"path": "*", "responses": [{"body": "fine"}]}])");
  EXPECT_EQ(http.GetRequest("/ok", Echo, ThrowStatus), "fine");
}

std::atomic<int> g_usr1_calls{0};
extern "C" void CountUsr1(int) { ++g_usr1_calls; }

TEST(HttpClientLive, OtherSignalsLetTheWaitGoOn) {
  g_usr1_calls = 0;  // a repeated run (--gtest_repeat) counts afresh
  struct sigaction a {}, saved{};
  a.sa_handler = CountUsr1;
  sigemptyset(&a.sa_mask);
  sigaction(SIGUSR1, &a, &saved);
  FakeService svc(R"([{"path": "*", "responses": [{"delay": 1.0, "body": "done"}]}])");
  HttpClient http(svc.url(), "");
  std::thread poke([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), SIGUSR1);
  });
  EXPECT_EQ(http.GetRequest("/x", Echo, ThrowStatus), "done");
  poke.join();
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(g_usr1_calls.load(), 1);
  EXPECT_EQ(svc.Requests().size(), 1u);
}

}  // namespace
