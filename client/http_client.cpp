#include "client/http_client.h"

#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/c_locale.h"
#include "client/interrupt.h"

namespace liborv::client {

namespace {

constexpr int kMaxAttempts = 4;
constexpr int kMaxRedirects = 20;
constexpr time_t kReadTimeoutSeconds = 86400;
constexpr time_t kWriteTimeoutSeconds = 3600;
constexpr int kKeepAliveSeconds = 60;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool HasControl(std::string_view text) {
  for (unsigned char c : text)
    if (IsControl(c)) return true;
  return false;
}

// A text for a message: control characters written as \xNN.
std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (IsControl(c)) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A URL for a message: its user information (UrlUserInfo) is masked.
std::string MaskedUrl(const std::string& url) {
  const auto [start, at] = UrlUserInfo(url);
  if (start == at) return Printable(url);
  return Printable(url.substr(0, start) + "***" + url.substr(at));
}

[[noreturn]] void ThrowInvalidUrl(const std::string& url) { throw std::invalid_argument("Invalid URL: " + MaskedUrl(url)); }

// The standard library's regex matcher recurses once or twice per character
// it repeats: a text of some tens of thousands of characters overflows the
// stack and ends the process. A URL or Location longer than this (far above
// any that names a service) is refused before it is matched.
constexpr std::size_t kLongestUrl = 8192;

const std::regex& UrlGrammar() {
  static const std::regex grammar(
      R"(^(?:([a-z]+)://)?(?:([^:@]+?):([^:@]+?)@)?([^:/?#]+)(?::(\d+))?(/[^:?#]*[^:/?#])?/?)", std::regex::ECMAScript);
  return grammar;
}

void CheckHeader(const std::string& name, const std::string& value) {
  if (name.empty() || HasControl(name) || name.find(':') != std::string::npos)
    throw std::invalid_argument("Invalid HTTP header name: " + Printable(name));
  if (!IsSafeHeaderText(value))
    throw std::invalid_argument("HTTP header value contains a control character: " + Printable(name));
}

void CheckRequest(const HttpRequest& request) {
  if (request.method.empty() || HasControl(request.method) || request.method.find(' ') != std::string::npos)
    throw std::invalid_argument("Invalid HTTP method: " + Printable(request.method));
  if (HasControl(request.path)) throw std::invalid_argument("Invalid request path: " + Printable(request.path));
  for (const auto& [name, value] : request.headers) CheckHeader(name, value);
  CheckHeader("Content-Type", request.content_type);
  for (const MultipartItem& item : request.multipart) {
    if (!IsSafeHeaderText(item.name) || !IsSafeHeaderText(item.filename) || !IsSafeHeaderText(item.content_type))
      throw std::invalid_argument("multipart item contains a control character: " + Printable(item.name));
  }
}

// Newer releases of the HTTP library add error kinds; they are looked up only
// where they exist.
template <class E, class = void>
struct HasHostnameVerificationError : std::false_type {};
template <class E>
struct HasHostnameVerificationError<E, std::void_t<decltype(E::SSLServerHostnameVerification)>> : std::true_type {};
template <class E, class = void>
struct HasProxyConnectionError : std::false_type {};
template <class E>
struct HasProxyConnectionError<E, std::void_t<decltype(E::ProxyConnection)>> : std::true_type {};

template <class E>
HttpError MapNewerError(E error) {
  if constexpr (HasHostnameVerificationError<E>::value) {
    if (error == E::SSLServerHostnameVerification) return HttpError::SSLServerVerification;
  }
  if constexpr (HasProxyConnectionError<E>::value) {
    if (error == E::ProxyConnection) return HttpError::Connection;
  }
  return HttpError::Unknown;
}

// Newer versions of the HTTP library add an "Accept-Encoding" header, naming
// every compression they were built with (brotli among them), to each request
// without a content receiver, although decompression is off here: a service
// could then answer in an encoding that no handler reads. With such a library
// the headers are written without it unless the request carries one of its own
// (a GET with the gzip flag). Older versions add none and take no header
// writer.
template <class Client>
void KeepOnlyAskedAcceptEncoding(Client& c, bool asked) {
  using Writer = std::function<ssize_t(httplib::Stream&, httplib::Headers&)>;
  if constexpr (requires(Writer w) { c.set_header_writer(w); }) {
    c.set_header_writer(Writer([asked](auto& stream, auto& headers) -> ssize_t {
      if (!asked) headers.erase("Accept-Encoding");
      // As the library writes them: one line per header, then an empty line.
      ssize_t written = 0;
      for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value + "\r\n";
        const ssize_t n = stream.write(line.data(), line.size());
        if (n < 0) return n;
        written += n;
      }
      const ssize_t n = stream.write("\r\n", 2);
      return n < 0 ? n : written + n;
    }));
  } else {
    (void)c;
    (void)asked;
  }
}

HttpError MapError(httplib::Error error) {
  using E = httplib::Error;
  switch (error) {
    case E::Success: return HttpError::Success;
    case E::Unknown: return HttpError::Unknown;
    case E::Connection: return HttpError::Connection;
    // A connect that times out is a failed connection.
    case E::ConnectionTimeout: return HttpError::Connection;
    case E::BindIPAddress: return HttpError::BindIPAddress;
    case E::Read: return HttpError::Read;
    case E::Write: return HttpError::Write;
    case E::ExceedRedirectCount: return HttpError::ExceedRedirectCount;
    case E::Canceled: return HttpError::Canceled;
    case E::SSLConnection: return HttpError::SSLConnection;
    case E::SSLLoadingCerts: return HttpError::SSLLoadingCerts;
    case E::SSLServerVerification: return HttpError::SSLServerVerification;
    case E::UnsupportedMultipartBoundaryChars: return HttpError::UnsupportedMultipartBoundaryChars;
    case E::Compression: return HttpError::Compression;
    default: return MapNewerError(error);
  }
}

HttpResult Convert(httplib::Result& result) {
  HttpResult out;
  out.error = MapError(result.error());
  if (result) {
    HttpResponse response;
    response.status = result->status;
    for (const auto& [name, value] : result->headers) response.headers.emplace(name, value);
    response.body = std::move(result->body);
    out.response = std::move(response);
  }
  return out;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// Where a redirect leads: its origin and its path (with query), resolved
// against the current one. False when the Location cannot be followed.
bool ResolveLocation(const std::string& location, const Origin& current, const std::string& current_path,
                     Origin& next, std::string& next_path) {
  if (location.empty() || location.size() > kLongestUrl || HasControl(location)) return false;
  static const std::regex form(R"(^(?:([A-Za-z][A-Za-z0-9+.\-]*):)?(?://([^/?#:@\[\]]*)(?::(\d*))?)?([^#]*)(?:#.*)?$)");
  std::smatch m;
  if (!std::regex_match(location, m, form)) return false;
  std::string scheme = m[1].matched ? m[1].str() : current.scheme;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  std::string path = m[4].str();
  if (m[2].matched) {
    if (m[2].length() == 0) return false;
    if (!path.empty() && path[0] != '/' && path[0] != '?') return false;
    next.host = m[2].str();
    next.port = m[3].matched && m[3].length() > 0 ? m[3].str() : (scheme == "https" ? "443" : "80");
    if (next.port.size() > 5 || std::stoi(next.port) > 65535) return false;
  } else {
    if (m[1].matched) return false;  // "http:path" names no host
    next.host = current.host;
    next.port = current.port;
  }
  next.scheme = scheme;
  if (path.empty() || path[0] == '?') {
    const std::string base = current_path.substr(0, current_path.find('?'));
    path = (m[2].matched ? "/" : (base.empty() ? "/" : base)) + path;
  } else if (path[0] != '/') {
    std::string base = current_path.substr(0, current_path.find('?'));
    base = base.substr(0, base.rfind('/') + 1);
    path = (base.empty() ? "/" : base) + path;
  }
  next_path = path;
  return true;
}

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool IsIdempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" || method == "DELETE";
}

}  // namespace

bool IsSafeHeaderText(std::string_view text) {
  for (unsigned char c : text)
    if (IsControl(c) && c != '\t') return false;
  return true;
}

std::pair<std::size_t, std::size_t> UrlUserInfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const bool has_scheme = scheme_end != std::string_view::npos && scheme_end > 0 &&
                          std::all_of(url.begin(), url.begin() + scheme_end,
                                      [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  const std::size_t start = has_scheme ? scheme_end + 3 : 0;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return {start, start};
  return {start, at};
}

std::vector<std::pair<std::size_t, std::size_t>> MergedSpans(std::vector<std::pair<std::size_t, std::size_t>> spans) {
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& [begin, end] : spans) {
    if (!merged.empty() && begin <= merged.back().second)
      merged.back().second = std::max(merged.back().second, end);
    else
      merged.emplace_back(begin, end);
  }
  return merged;
}

// ASCII letters only, as header names are compared: strcasecmp follows the
// locale, and under a Turkish one "LOCATION" is not "Location".
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  const auto lower = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

UrlParts ParseUrl(const std::string& url) {
  if (url.size() > kLongestUrl || HasControl(url)) ThrowInvalidUrl(url);
  std::smatch m;
  if (!std::regex_match(url, m, UrlGrammar())) ThrowInvalidUrl(url);
  UrlParts parts;
  parts.scheme = m[1].matched ? m[1].str() : "http";
  if (parts.scheme != "http" && parts.scheme != "https") ThrowInvalidUrl(url);
  parts.user = m[2].str();
  parts.password = m[3].str();
  parts.host = m[4].str();
  parts.port = m[5].matched ? m[5].str() : (parts.scheme == "https" ? "443" : "80");
  parts.path = m[6].str();
  return parts;
}

std::string HttpErrorMessage(HttpError error, bool has_response) {
  switch (error) {
    case HttpError::Success: return has_response ? "" : "Unknown error";
    case HttpError::Unknown: return "Unknown error";
    case HttpError::Connection: return "Connection failed";
    case HttpError::BindIPAddress: return "Socket bind error";
    case HttpError::Read: return "Response error";
    case HttpError::Write: return "Request error";
    case HttpError::ExceedRedirectCount: return "Redirect count exceeded";
    case HttpError::Canceled: return "Request canceled";
    case HttpError::SSLConnection: return "SSL connection failed";
    case HttpError::SSLLoadingCerts: return "SSL certificate error";
    case HttpError::SSLServerVerification: return "SSL certificate verification failed";
    case HttpError::UnsupportedMultipartBoundaryChars: return "Unsupported multipart/form-data";
    case HttpError::Compression: return "Compression error";
  }
  return "Unknown error";
}

std::string HttpErrorMessage(const HttpResult& result) {
  return HttpErrorMessage(result.error, result.response.has_value());
}

std::string HttpStatusMessage(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

bool IsRetryable(const HttpResult& result, std::string_view method) {
  if (result.ok()) return false;
  switch (result.error) {
    case HttpError::ExceedRedirectCount:
    case HttpError::SSLLoadingCerts:
    case HttpError::SSLServerVerification:
    case HttpError::UnsupportedMultipartBoundaryChars:
    case HttpError::Compression:
      return false;
    default:
      break;
  }
  if (IsIdempotent(method)) return true;
  // A request that is not idempotent (a paid job) must never run twice: only
  // failures before any byte of it went out are tried again.
  return result.error == HttpError::Connection || result.error == HttpError::BindIPAddress ||
         result.error == HttpError::SSLConnection;
}

// Sets the keep-alive probes of every connection.
void SetKeepAlive(socket_t fd) {
  if (fd == -1) return;
  int on = 1;
  int seconds = kKeepAliveSeconds;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// The socket of the exchange running on this thread, held by a descriptor of
// our own as the library makes it, so that Ctrl-C can shut it down. The
// library connects, asks a proxy for its tunnel and shakes hands while it
// holds the lock that its own stop() takes: a peer that sent a byte now and
// then, each inside the time-out, or a proxy that never answered, held
// Ctrl-C off for as long as it went on. A shut-down socket ends each of those
// waits at once. The descriptor is a duplicate, so it names the socket until
// we close it, whatever the library has closed meanwhile.
class ExchangeSocket {
 public:
  ExchangeSocket() = default;
  ExchangeSocket(const ExchangeSocket&) = delete;
  ExchangeSocket& operator=(const ExchangeSocket&) = delete;
  ~ExchangeSocket() { Forget(); }

  void Note(socket_t fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseHeld();
    if (fd != INVALID_SOCKET) held_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (cancelled_) ShutDownHeld();
  }
  void ShutDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    ShutDownHeld();
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseHeld();
  }

 private:
  void ShutDownHeld() {
    if (held_ != -1) ::shutdown(held_, SHUT_RDWR);
  }
  void CloseHeld() {
    if (held_ != -1) ::close(held_);
    held_ = -1;
  }

  std::mutex mutex_;
  int held_ = -1;
  bool cancelled_ = false;
};

thread_local ExchangeSocket* t_exchange_socket = nullptr;

// Marks the sockets the library makes on this thread as those of `socket`
// for the scope's life.
class ExchangeSocketScope {
 public:
  explicit ExchangeSocketScope(ExchangeSocket& socket) : socket_(socket), previous_(t_exchange_socket) {
    t_exchange_socket = &socket;
  }
  ~ExchangeSocketScope() {
    t_exchange_socket = previous_;
    socket_.Forget();
  }
  ExchangeSocketScope(const ExchangeSocketScope&) = delete;
  ExchangeSocketScope& operator=(const ExchangeSocketScope&) = delete;

 private:
  ExchangeSocket& socket_;
  ExchangeSocket* previous_;
};

// What every new socket of the library gets.
void OnNewSocket(socket_t fd) {
  SetKeepAlive(fd);
  if (t_exchange_socket != nullptr) t_exchange_socket->Note(fd);
}

// The library's own name check of a server certificate falls back to the
// subject's common name even where the certificate lists its names, and
// matches a wildcard common name against an IP address. OpenSSL is told the
// host as well, and checks it the standard way (the common name only where
// the certificate names no DNS host; an IP address only against the IP
// addresses it names); both checks must pass.
void CheckServerName(SSL_CTX* ctx, const std::string& host) {
  if (ctx == nullptr) return;  // the library refuses to connect without one
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return;
  if (X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) != 1) throw std::bad_alloc();
}

int TunnelClientIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The library writes a client's credentials into every request it sends,
// the tunnel request (CONNECT) to the proxy included, and the proxy's into
// the requests inside the tunnel too: the proxy would receive the service's
// token or password in plain text, and the service the proxy's password. So
// an https client through a proxy holds the proxy's credentials alone while
// a connection is made and the tunnel asked for, and the service's alone
// from the moment the TLS handshake inside the tunnel starts, before the
// request to the service is written.
struct TunnelCredentials {
  httplib::ClientImpl* client;
  std::string proxy_user, proxy_password;
  std::string bearer_token, basic_user, basic_password;

  void ForTheProxy() const {
    client->set_bearer_token_auth("");
    client->set_basic_auth("", "");
    client->set_proxy_basic_auth(proxy_user, proxy_password);
  }
  // The service's credentials set. A request carries one Authorization
  // header, and the library writes the URL's basic credentials in preference
  // to a bearer token: the token, when there is one, is what the service is
  // to receive.
  void SetServiceCredentials() const {
    if (!bearer_token.empty()) {
      client->set_bearer_token_auth(bearer_token);
    } else if (!basic_user.empty() && !basic_password.empty()) {
      client->set_basic_auth(basic_user, basic_password);
    }
  }
};

void HandToTheService(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  const auto* credentials =
      static_cast<const TunnelCredentials*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TunnelClientIndex()));
  if (!credentials) return;
  credentials->client->set_proxy_basic_auth("", "");
  credentials->SetServiceCredentials();
}

// `credentials` live as long as the client: its socket option holds them.
void KeepCredentialsApartInTheTunnel(httplib::SSLClient& c, TunnelCredentials credentials) {
  credentials.client = &c;
  const auto held = std::make_shared<const TunnelCredentials>(std::move(credentials));
  held->ForTheProxy();
  c.set_socket_options([held](socket_t fd) {
    OnNewSocket(fd);
    held->ForTheProxy();
  });
  SSL_CTX* ctx = c.ssl_context();
  if (ctx == nullptr) return;  // the library refuses to connect without one
  auto* data = const_cast<TunnelCredentials*>(held.get());
  if (TunnelClientIndex() < 0 || SSL_CTX_set_ex_data(ctx, TunnelClientIndex(), data) != 1) throw std::bad_alloc();
  SSL_CTX_set_info_callback(ctx, HandToTheService);
}

struct HttpClient::Impl {
  UrlParts url;
  std::string base;
  std::optional<UrlParts> proxy;
  std::string bearer_token;
  std::string basic_user;
  std::string basic_password;
  bool compress = false;
  bool decompress = false;
  std::string ca_cert_path;
  std::chrono::milliseconds connection_timeout{1000};
  std::unique_ptr<httplib::ClientImpl> client;

  // A library client for `origin` with every setting; the credentials only
  // for the service's own origin.
  // The connection settings of every library client: sockets, time-outs,
  // the user agent, one request per connection and no redirect followed.
  void SetUpConnection(httplib::ClientImpl& c) const {
    c.set_tcp_nodelay(true);
    c.set_socket_options(OnNewSocket);
    c.set_default_headers({{"User-Agent", kUserAgent}});
    c.set_keep_alive(false);
    // Redirects are followed here, not by the library, so that credentials
    // stay with their origin and https is never downgraded.
    c.set_follow_location(false);
    const auto connect_us = std::chrono::duration_cast<std::chrono::microseconds>(connection_timeout).count();
    c.set_connection_timeout(static_cast<time_t>(connect_us / 1000000), static_cast<time_t>(connect_us % 1000000));
    c.set_read_timeout(kReadTimeoutSeconds, 0);
    c.set_write_timeout(kWriteTimeoutSeconds, 0);
  }

  std::unique_ptr<httplib::ClientImpl> MakeClient(const Origin& origin, bool with_credentials) const {
    const int port = std::stoi(origin.port);
    std::unique_ptr<httplib::ClientImpl> c;
    httplib::SSLClient* tls = nullptr;
    if (origin.scheme == "https") {
      auto made = std::make_unique<httplib::SSLClient>(origin.host, port);
      tls = made.get();
      c = std::move(made);
    } else {
      c = std::make_unique<httplib::ClientImpl>(origin.host, port);
    }
    SetUpConnection(*c);
    if (tls) CheckServerName(tls->ssl_context(), origin.host);
    c->set_compress(compress);
    c->set_decompress(decompress);
    c->enable_server_certificate_verification(true);
    if (!ca_cert_path.empty()) c->set_ca_cert_path(ca_cert_path);
    TunnelCredentials credentials{c.get(), "", "", "", "", ""};
    if (proxy) {
      c->set_proxy(proxy->host, std::stoi(proxy->port));
      if (proxy->has_credentials()) {
        credentials.proxy_user = proxy->user;
        credentials.proxy_password = proxy->password;
      }
    }
    if (with_credentials) {
      credentials.bearer_token = bearer_token;
      credentials.basic_user = basic_user;
      credentials.basic_password = basic_password;
    }
    if (tls && proxy) {
      KeepCredentialsApartInTheTunnel(*tls, std::move(credentials));
    } else {
      // Without a tunnel a request goes to the one it is meant for: a plain
      // proxy forwards it, Authorization and all, to the service.
      if (!credentials.proxy_user.empty()) c->set_proxy_basic_auth(credentials.proxy_user, credentials.proxy_password);
      credentials.SetServiceCredentials();
    }
    return c;
  }

  // The library opens an https tunnel through the proxy while it holds its
  // connection lock, and a refusal of the tunnel that closes the connection
  // (a 407 or a 502, as proxies answer) makes it take that lock again: the
  // call never returned, and Ctrl-C, whose cancel takes the same lock, could
  // not end it. So the tunnel is asked for first on a connection of our own,
  // where the library takes its lock only around the connect: a refusal (or
  // a failure to reach the proxy) is the answer, and only a proxy that grants
  // the tunnel sees the library's own request for it.
  std::optional<HttpResult> RefusedTunnel(const Origin& origin) const {
    if (!proxy || origin.scheme != "https") return std::nullopt;
    httplib::ClientImpl probe(proxy->host, std::stoi(proxy->port));
    SetUpConnection(probe);
    httplib::Request connect;
    connect.method = "CONNECT";
    connect.path = origin.host + ":" + origin.port;
    connect.headers.emplace("Host", connect.path);
    if (proxy->has_credentials())
      connect.headers.insert(httplib::make_basic_authentication_header(proxy->user, proxy->password, true));
    std::optional<httplib::Result> result;
    ExchangeSocket socket;
    RunInterruptibly(
        [&] {
          const CLocaleScope worker_locale;
          const ExchangeSocketScope noted(socket);
          result.emplace(probe.send(connect));
        },
        [&] {
          socket.ShutDown();
          probe.stop();
        });
    if (*result && (*result)->status == 200) {
      if (!LibraryClosesTheTunnel(**result)) return std::nullopt;
      HttpResult unusable;
      unusable.error = HttpError::Connection;
      return unusable;
    }
    return Convert(*result);
  }

  // Whether the library, given this grant of a tunnel, would close the
  // connection itself: it does so for an answer that asks for it, or for an
  // HTTP/1.0 answer without the usual reason, under the lock it already holds
  // while it opens the tunnel, and then waits on itself for good, Ctrl-C or
  // not. A proxy answers the library's request as it answered ours, so such
  // a grant is a failure to connect.
  static bool LibraryClosesTheTunnel(const httplib::Response& grant) {
    return grant.get_header_value("Connection") == "close" ||
           (grant.version == "HTTP/1.0" && grant.reason != "Connection established");
  }

  // One exchange with one library client, no redirect followed.
  static HttpResult Attempt(httplib::ClientImpl& c, const HttpRequest& request) {
    // The library's header map orders names with the C library's tolower,
    // which follows the locale: the map is built here and used on the worker
    // thread, both in the C locale, so that it is one order throughout.
    const CLocaleScope c_locale;
    httplib::Headers headers;
    for (const auto& [name, value] : request.headers) headers.emplace(name, value);
    if (request.accept_gzip && headers.find("Accept-Encoding") == headers.end()) headers.emplace("Accept-Encoding", "gzip");
    KeepOnlyAskedAcceptEncoding(c, headers.find("Accept-Encoding") != headers.end());
    const std::string_view body = request.body;
    // The body is handed over in place from the asked offset on, never copied.
    httplib::ContentProvider provider = [body](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset < body.size()) return sink.write(body.data() + offset, body.size() - offset);
      return true;
    };
    const std::string& m = request.method;
    std::optional<httplib::Result> result;
    ExchangeSocket socket;
    RunInterruptibly(
        [&] {
          // Here too: the library matches the answer's header names
          // ("Transfer-Encoding") the same way.
          const CLocaleScope worker_locale;
          const ExchangeSocketScope noted(socket);
          if (m == "GET") {
            result.emplace(c.Get(request.path, headers));
          } else if (m == "POST" && !request.multipart.empty()) {
            httplib::MultipartFormDataItems items;
            for (const auto& it : request.multipart) items.push_back({it.name, it.content, it.filename, it.content_type});
            result.emplace(c.Post(request.path, headers, items));
          } else if (m == "POST") {
            result.emplace(c.Post(request.path, headers, body.size(), provider, request.content_type));
          } else if (m == "DELETE") {
            if (body.empty())
              result.emplace(c.Delete(request.path, headers));
            else
              result.emplace(c.Delete(request.path, headers, body.data(), body.size(), request.content_type));
          } else {
            throw std::invalid_argument("Unsupported HTTP method: " + m);
          }
        },
        [&] {
          socket.ShutDown();
          c.stop();
        });
    return Convert(*result);
  }
};

HttpClient::HttpClient(const std::string& url, const std::string& proxy) : impl_(std::make_unique<Impl>()) {
  impl_->url = ParseUrl(url);
  if (impl_->url.path == "/") impl_->url.path.clear();
  impl_->base = impl_->url.scheme + "://" + impl_->url.host + ":" + impl_->url.port;
  if (impl_->url.has_credentials()) {
    impl_->basic_user = impl_->url.user;
    impl_->basic_password = impl_->url.password;
  }
  // Ports are checked before anything is built: std::stoi throws
  // std::out_of_range "stoi" for one beyond a 32-bit int. One beyond 65535
  // would reach the socket layer cut to 16 bits, a port other than the one
  // written (with the token). The service comes first: its port is checked
  // before the proxy text is read.
  if (std::stoi(impl_->url.port) > 65535) ThrowInvalidUrl(url);
  if (!proxy.empty()) impl_->proxy = ParseUrl(proxy);
  if (impl_->proxy && std::stoi(impl_->proxy->port) > 65535) ThrowInvalidUrl(proxy);
  // The library reaches a proxy over plain TCP, whatever its scheme: the
  // user and password of a proxy written with https, which its writer
  // expects to be reached over TLS, would go out in clear.
  if (impl_->proxy && impl_->proxy->scheme == "https" && impl_->proxy->has_credentials()) {
    throw std::invalid_argument("Invalid URL: " + MaskedUrl(proxy) +
                                " (a proxy is reached without TLS, so the user and password of one written with "
                                "https would be sent in clear)");
  }
  impl_->client = impl_->MakeClient({impl_->url.scheme, impl_->url.host, impl_->url.port}, true);
}

HttpClient::~HttpClient() = default;

const std::string& HttpClient::base() const { return impl_->base; }
const std::string& HttpClient::path_prefix() const { return impl_->url.path; }

void HttpClient::SetBearerToken(const std::string& token) {
  if (!IsSafeHeaderText(token)) throw std::invalid_argument("bearer token contains a control character");
  impl_->bearer_token = token;
  // The library cannot forget credentials: a fresh client holds exactly the
  // ones set now.
  impl_->client = impl_->MakeClient({impl_->url.scheme, impl_->url.host, impl_->url.port}, true);
}

std::string HttpClient::WithoutCredentials(const std::string& text, const HttpRequest& request) const {
  std::vector<std::string> secrets;
  const auto add = [&secrets](std::string secret) {
    if (secret.size() >= kShortestHiddenCredential) secrets.push_back(std::move(secret));
  };
  const auto add_basic = [&add](const std::string& user, const std::string& password) {
    if (password.empty()) return;
    add(password);
    const std::string header = httplib::make_basic_authentication_header(user, password).second;  // "Basic <code>"
    add(header.substr(header.find(' ') + 1));
  };
  add(impl_->bearer_token);
  add_basic(impl_->basic_user, impl_->basic_password);
  if (impl_->proxy) add_basic(impl_->proxy->user, impl_->proxy->password);
  for (const std::string& name : request.credential_headers) {
    const auto [first, last] = request.headers.equal_range(name);
    for (auto it = first; it != last; ++it) add(it->second);
  }
  return MaskedText(text, secrets);
}

std::string MaskedText(const std::string& text, const std::vector<std::string>& secrets) {
  // Every occurrence of every secret in the text as given, overlapping ones
  // merged, then one pass that writes the text with each span masked.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string& secret : secrets) {
    if (secret.size() < HttpClient::kShortestHiddenCredential) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1))
      spans.emplace_back(at, at + secret.size());
  }
  if (spans.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const auto& [begin, end] : MergedSpans(std::move(spans))) {
    out.append(text, done, begin - done).append("***");
    done = end;
  }
  out.append(text, done, std::string::npos);
  return out;
}

void HttpClient::SetBasicAuth(const std::string& user, const std::string& password) {
  if (!IsSafeHeaderText(user) || !IsSafeHeaderText(password))
    throw std::invalid_argument("basic authentication contains a control character");
  impl_->basic_user = user;
  impl_->basic_password = password;
  impl_->client = impl_->MakeClient({impl_->url.scheme, impl_->url.host, impl_->url.port}, true);
}

void HttpClient::SetCompress(bool on) {
  impl_->compress = on;
  impl_->client->set_compress(on);
}

void HttpClient::SetDecompress(bool on) {
  impl_->decompress = on;
  impl_->client->set_decompress(on);
}

void HttpClient::SetCaCertPath(const std::string& file) {
  impl_->ca_cert_path = file;
  impl_->client->set_ca_cert_path(file);
}

HttpResult HttpClient::Get(const std::string& path, bool accept_gzip) {
  HttpRequest request;
  request.method = "GET";
  request.path = path;
  request.accept_gzip = accept_gzip;
  return Send(request);
}

HttpResult HttpClient::Send(const HttpRequest& request) {
  CheckRequest(request);
  HttpRequest hop = request;
  if (hop.path.empty()) hop.path = "/";
  Origin origin{impl_->url.scheme, impl_->url.host, impl_->url.port};
  httplib::ClientImpl* current = impl_->client.get();
  std::unique_ptr<httplib::ClientImpl> foreign;
  for (int redirects = 0;; ++redirects) {
    if (std::optional<HttpResult> refused = impl_->RefusedTunnel(origin)) return std::move(*refused);
    HttpResult result = Impl::Attempt(*current, hop);
    if (!result.ok() || !IsRedirect(result.response->status)) return result;
    if (redirects == kMaxRedirects) {
      result.error = HttpError::ExceedRedirectCount;
      return result;
    }
    Origin next;
    std::string next_path;
    // A redirect that cannot be followed safely is handed back as the answer.
    if (!ResolveLocation(result.response->GetHeaderValue("Location"), origin, hop.path, next, next_path)) return result;
    if (origin.scheme == "https" && next.scheme == "http") return result;
    if (result.response->status == 303 && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.body = {};
      hop.content_type.clear();
      hop.multipart.clear();
    }
    hop.path = next_path;
    if (!(next == origin)) {
      // Leaving the origin: the credentials stay behind, for good.
      hop.headers.erase("Authorization");
      for (const std::string& name : hop.credential_headers) hop.headers.erase(name);
      auto fresh = impl_->MakeClient(next, false);
      current = fresh.get();
      foreign = std::move(fresh);
      origin = next;
    }
  }
}

HttpResult HttpClient::SendWithRetries(const HttpRequest& request) {
  HttpResult result;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    result = Send(request);
    if (!IsRetryable(result, request.method)) break;
  }
  return result;
}

}  // namespace liborv::client
