// The connection object of every client that talks to a web service: URL and
// proxy parsing, the library client configured for that endpoint (identity,
// authentication, proxy, time-outs, redirects, TLS verification), one-attempt
// operations, and the request loop with its retry rule. The HTTP library
// stays behind this header.
//
// Every exchange is interruptible: Ctrl-C while a request waits ends the call
// with std::runtime_error "KeyboardInterrupt" (client/interrupt.h) and no
// further attempt is made.
//
// Safety rules kept here for every client: header values and URLs holding
// control characters are refused with std::invalid_argument before anything
// is sent; credentials never follow a redirect to another scheme, host or
// port, and an https -> http redirect is not followed; a POST is retried only
// when it failed before any of it was sent; secrets never appear in messages.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/client_error.h"

namespace liborv::client {

// Sent as "User-Agent" on every request.
inline constexpr const char* kUserAgent = "VeltrineCorvane/0.7.0";

// The parts of a service or proxy URL. Scheme and port get defaults ("http";
// "80", or "443" for https); the others are empty when absent.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  std::string user;
  std::string password;

  // A user and a password both given: only then are they sent.
  bool has_credentials() const { return !user.empty() && !password.empty(); }
};

// Whether a text may stand in a header value: horizontal tabs, nothing else
// below 0x20, no DEL.
bool IsSafeHeaderText(std::string_view text);

// Where the user information (user and password) of a URL stands: from the
// end of its scheme's "://" to its last "@", an empty span when it has none.
// A "://" ends the scheme only after letters alone: a URL written without
// one may hold "://" in its password or further on, and its credentials then
// start the text.
std::pair<std::size_t, std::size_t> UrlUserInfo(std::string_view url);

// The spans [begin, end) of a text to mask, sorted, those that overlap or
// touch merged into one: secrets that overlap in a text are masked whole.
std::vector<std::pair<std::size_t, std::size_t>> MergedSpans(std::vector<std::pair<std::size_t, std::size_t>> spans);

// Splits a URL by the grammar
//   [scheme "://"] [user ":" password "@"] host [":" port] [path] ["/"]
// (no query, fragment or colon in the path; one trailing "/" is dropped).
// Throws std::invalid_argument "Invalid URL: " + the text (with any user and
// password masked) when it does not match, when the scheme is neither "http"
// nor "https", or when it holds a control character.
UrlParts ParseUrl(const std::string& url);

// Transport errors, numbered as the service clients report them.
enum class HttpError : int {
  Success = 0,
  Unknown = 1,
  Connection = 2,
  BindIPAddress = 3,
  Read = 4,
  Write = 5,
  ExceedRedirectCount = 6,
  Canceled = 7,
  SSLConnection = 8,
  SSLLoadingCerts = 9,
  SSLServerVerification = 10,
  UnsupportedMultipartBoundaryChars = 11,
  Compression = 12,
};

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct HttpResponse {
  int status = -1;
  HttpHeaders headers;
  std::string body;

  bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string GetHeaderValue(const std::string& name, const std::string& fallback = "") const {
    auto it = headers.find(name);
    return it == headers.end() ? fallback : it->second;
  }
};

// The outcome of one attempt: an answer or none, and the transport error.
struct HttpResult {
  std::optional<HttpResponse> response;
  HttpError error = HttpError::Unknown;

  // An answer arrived and the transport reported no error.
  bool ok() const { return response.has_value() && error == HttpError::Success; }
  explicit operator bool() const { return ok(); }
};

// The text that reports a failed transport: "" for success with an answer,
// "Connection failed", "Response error", ... and "Unknown error" for success
// without an answer and for unknown codes.
std::string HttpErrorMessage(const HttpResult& result);
std::string HttpErrorMessage(HttpError error, bool has_response);
inline std::string TransportErrorText(const HttpResult& result) { return HttpErrorMessage(result); }
inline std::string RequestErrorText(const HttpResult& result) { return HttpErrorMessage(result); }

// The reason phrase of an HTTP status ("Not Found", "Gateway Time-out"), or
// "" for a status outside the table.
std::string HttpStatusMessage(int status);
inline std::string StatusReasonText(int status) { return HttpStatusMessage(status); }
inline std::string StatusText(int status) { return HttpStatusMessage(status); }

// Whether a failed attempt may be made again: never after an answer with a
// non-2xx status or a final transport error (redirect count, certificates,
// multipart boundary, compression); for a method that is not idempotent
// (POST, PATCH) only when nothing of the request can have been sent.
bool IsRetryable(const HttpResult& result, std::string_view method);

struct MultipartItem {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};

// One request as a client builds it. `path` is complete: the caller puts the
// path prefix in front (the *Request templates do it themselves).
struct HttpRequest {
  std::string method = "GET";
  std::string path;
  HttpHeaders headers;
  // Not copied: the text must outlive the call.
  std::string_view body;
  std::string content_type;
  // When not empty, the request is a multipart/form-data POST of these items
  // and `body` is ignored.
  std::vector<MultipartItem> multipart;
  // Send "Accept-Encoding: gzip".
  bool accept_gzip = false;
  // Names of caller headers that carry credentials (an API key header, say):
  // like "Authorization", they are dropped when a redirect leaves the origin.
  std::vector<std::string> credential_headers;
};

class HttpClient {
 public:
  // Builds the client for `url`, through `proxy` unless it is empty. Throws
  // what ParseUrl throws (for the proxy with the proxy text) and
  // std::out_of_range "stoi" for a port beyond a 32-bit int. Credentials in
  // the URL turn on basic authentication; in the proxy URL, proxy basic
  // authentication.
  HttpClient(const std::string& url, const std::string& proxy = "");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // scheme://host:port, always with the port.
  const std::string& base() const;
  // The URL's path without a trailing "/"; "" when it has none.
  const std::string& path_prefix() const;

  // Settings for the requests that follow.
  void SetBearerToken(const std::string& token);  // "" sends no bearer token
  // Basic authentication; an empty user or password sends none.
  void SetBasicAuth(const std::string& user, const std::string& password);
  void SetCompress(bool on);    // gzip request bodies ("Content-Encoding: gzip")
  void SetDecompress(bool on);  // gunzip answers before the handlers see them
  // Trust this CA bundle instead of the platform's (for tests with a
  // throw-away certificate authority).
  void SetCaCertPath(const std::string& file);

  // One attempt each, redirects followed. `path` is complete.
  HttpResult Get(const std::string& path, bool accept_gzip = false);
  HttpResult Send(const HttpRequest& request);

  // The request loop: at most four attempts, one at once after the other,
  // while IsRetryable allows; returns the last result.
  HttpResult SendWithRetries(const HttpRequest& request);

  // `text`, the message of an error that quotes a service's answer, with
  // every credential this client sends written "***": the bearer token, the
  // passwords of the service and the proxy with their encoded forms, and the
  // values of the request's credential headers. A service may quote what it
  // was sent ("rejected Bearer ..."), and the error goes wherever it is
  // logged. The message is masked, not the answer: the answer is read as it
  // came (its codes, its escapes), and what it decodes to is what the message
  // shows. Overlapping occurrences are masked as one. A credential of fewer
  // than kShortestHiddenCredential characters is left: replacing it would
  // garble every message, and no service issues one so short.
  static constexpr std::size_t kShortestHiddenCredential = 8;
  std::string WithoutCredentials(const std::string& text, const HttpRequest& request) const;
  // Rethrows the client error in flight with its message masked as above.
  [[noreturn]] void RethrowWithoutCredentials(ClientError& e, const HttpRequest& request) const {
    e.ReplaceMessage(WithoutCredentials(e.what(), request));
    throw;
  }

  // POST of path_prefix() + path through the request loop. A 2xx answer goes
  // to on_success(body), whose result is returned; another status to
  // on_error(status, reason phrase, body), which throws the client's error
  // (or returns the result). A transport failure throws Error(message,
  // kTransportCode), or Error(message) when Error takes no code.
  template <class Error = ClientError, int kTransportCode = -1, class OnSuccess, class OnError>
    requires std::invocable<OnSuccess&, const std::string&>
  auto PostRequest(const std::string& path, const std::string& body, const std::string& content_type,
                   OnSuccess&& on_success, OnError&& on_error, const std::string& bearer_token = "",
                   bool compress = false, bool decompress = false) {
    return Exchange<Error, kTransportCode>(MakePost(path, body, content_type, {}), on_success, on_error, bearer_token,
                                           compress, decompress);
  }

  // The same with extra headers instead of a bearer token.
  template <class Error = ClientError, int kTransportCode = -1, class OnSuccess, class OnError>
    requires std::invocable<OnSuccess&, const std::string&>
  auto PostRequest(const std::string& path, const std::string& body, const std::string& content_type,
                   const HttpHeaders& headers, OnSuccess&& on_success, OnError&& on_error, bool compress = false,
                   bool decompress = false) {
    return Exchange<Error, kTransportCode>(MakePost(path, body, content_type, headers), on_success, on_error, "",
                                           compress, decompress);
  }

  // GET of path_prefix() + path through the request loop, handled as above.
  template <class Error = ClientError, int kTransportCode = -1, class OnSuccess, class OnError>
    requires std::invocable<OnSuccess&, const std::string&>
  auto GetRequest(const std::string& path, OnSuccess&& on_success, OnError&& on_error,
                  const std::string& bearer_token = "", bool decompress = false) {
    HttpRequest request;
    request.method = "GET";
    request.path = path_prefix() + path;
    return Exchange<Error, kTransportCode>(request, on_success, on_error, bearer_token, false, decompress);
  }

  // Throws the transport failure of `result` as Error.
  template <class Error = ClientError, int kTransportCode = -1>
  [[noreturn]] static void ThrowTransportFailure(const HttpResult& result) {
    if constexpr (std::is_constructible_v<Error, std::string, int>)
      throw Error(HttpErrorMessage(result), kTransportCode);
    else
      throw Error(HttpErrorMessage(result));
  }

 private:
  HttpRequest MakePost(const std::string& path, const std::string& body, const std::string& content_type,
                       const HttpHeaders& headers) const {
    HttpRequest request;
    request.method = "POST";
    request.path = path_prefix() + path;
    request.body = body;
    request.content_type = content_type;
    request.headers = headers;
    return request;
  }

  template <class Error, int kTransportCode, class OnSuccess, class OnError>
  auto Exchange(const HttpRequest& request, OnSuccess& on_success, OnError& on_error, const std::string& bearer_token,
                bool compress, bool decompress) {
    if (!bearer_token.empty()) SetBearerToken(bearer_token);
    SetCompress(compress);
    SetDecompress(decompress);
    const HttpResult result = SendWithRetries(request);
    using Value = decltype(on_success(std::string()));
    if (!result.ok()) ThrowTransportFailure<Error, kTransportCode>(result);
    const HttpResponse& response = *result.response;
    if (response.status >= 200 && response.status <= 299) return static_cast<Value>(on_success(response.body));
    try {
      if constexpr (std::is_void_v<decltype(on_error(response.status, std::string(), response.body))>) {
        on_error(response.status, HttpStatusMessage(response.status), response.body);
        // An error handler that does not throw must not turn a failure into
        // success.
        throw ClientError(std::to_string(response.status) + " " + HttpStatusMessage(response.status));
      } else {
        return static_cast<Value>(on_error(response.status, HttpStatusMessage(response.status), response.body));
      }
    } catch (ClientError& e) {
      RethrowWithoutCredentials(e, request);
    }
  }

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `text` with every occurrence of each of `secrets` written "***",
// overlapping ones as one; a secret of fewer than
// HttpClient::kShortestHiddenCredential characters is left, as above.
std::string MaskedText(const std::string& text, const std::vector<std::string>& secrets);

}  // namespace liborv::client
