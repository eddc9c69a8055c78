// The settings every web-service client has: the endpoint URL, the proxy and
// the two dump paths, and (for the services that take one) the token. They
// are property members (client/property.h); what tells the clients apart is
// data: the default URL and what the URL and token setters refuse.
//
//   class MyClient : public IClient<MyClient>, public TokenServiceSettings {
//    public:
//     MyClient() : TokenServiceSettings(kUrlRule, kTokenRule) {}
//     MyClient(const MyClient& other) : MyClient() { CopySettings(other); ... }
//   };
//
// A client copies or moves by building fresh properties bound to itself and
// copying the stored values only (CopySettings); the settings themselves are
// never copied whole.
#pragma once

#include <optional>
#include <string>

#include "client/property.h"

namespace liborv::client {

// What the URL setter does with a text, and the URL a client starts with.
struct UrlRule {
  const char* default_url;
  // The std::invalid_argument message an empty text raises; nullptr: an empty
  // text is ignored.
  const char* empty_message;
  // Whether a "/" is appended to a URL that does not end with one.
  bool trailing_slash = false;
};

class ServiceSettings {
 protected:
  std::string url_;
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;

 public:
  Property<const std::string&, const std::string&> url;
  OptionalProperty<std::string> proxy;
  OptionalProperty<std::string> write_request_data;
  OptionalProperty<std::string> write_response_data;

  ServiceSettings(const ServiceSettings&) = delete;
  ServiceSettings& operator=(const ServiceSettings&) = delete;

  // The proxy as the HTTP client takes it: "" for none.
  std::string ProxyText() const { return proxy_.value_or(std::string()); }

 protected:
  explicit ServiceSettings(const UrlRule& rule);
  ~ServiceSettings() = default;

  void CopySettings(const ServiceSettings& other);
};

// The token setter's rule: the std::invalid_argument message an empty token
// raises; nullptr: any text is stored.
struct TokenRule {
  const char* empty_message = nullptr;
};

class TokenServiceSettings : public ServiceSettings {
 protected:
  std::string token_;

 public:
  Property<const std::string&, const std::string&> token;

 protected:
  TokenServiceSettings(const UrlRule& url_rule, TokenRule token_rule);

  void CopySettings(const TokenServiceSettings& other);
  // As the Python constructors build a client: each non-empty text goes
  // through its setter, in this order; an empty one keeps the initial value.
  void SetGivenTexts(const std::string& token_text, const std::string& url_text, const std::string& proxy_text);
};

}  // namespace liborv::client
