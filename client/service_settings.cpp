#include "client/service_settings.h"

#include <stdexcept>
#include <utility>

namespace liborv::client {

ServiceSettings::ServiceSettings(const UrlRule& rule)
    : url_(rule.default_url),
      url{[this]() -> const std::string& { return url_; },
          [this, rule](const std::string& v) {
            if (v.empty()) {
              if (rule.empty_message != nullptr) throw std::invalid_argument(rule.empty_message);
              return;
            }
            if (rule.trailing_slash && v.back() != '/') {
              url_ = v + '/';
            } else {
              url_ = v;
            }
          }},
      proxy{OptionalGetter(proxy_), PlainSetter(proxy_)},
      write_request_data{OptionalGetter(write_request_data_), PathSetter(write_request_data_, "write_request_data")},
      write_response_data{OptionalGetter(write_response_data_),
                          PathSetter(write_response_data_, "write_response_data")} {}

void ServiceSettings::CopySettings(const ServiceSettings& other) {
  if (this == &other) return;
  url_ = other.url_;
  proxy_ = other.proxy_;
  write_request_data_ = other.write_request_data_;
  write_response_data_ = other.write_response_data_;
}

TokenServiceSettings::TokenServiceSettings(const UrlRule& url_rule, TokenRule token_rule)
    : ServiceSettings(url_rule),
      token{[this]() -> const std::string& { return token_; },
            [this, token_rule](const std::string& v) {
              if (v.empty() && token_rule.empty_message != nullptr) throw std::invalid_argument(token_rule.empty_message);
              token_ = v;
            }} {}

void TokenServiceSettings::CopySettings(const TokenServiceSettings& other) {
  if (this == &other) return;
  ServiceSettings::CopySettings(other);
  token_ = other.token_;
}

void TokenServiceSettings::SetGivenTexts(const std::string& token_text, const std::string& url_text,
                                         const std::string& proxy_text) {
  if (!token_text.empty()) token.set(token_text);
  if (!url_text.empty()) url.set(url_text);
  if (!proxy_text.empty()) proxy.set(proxy_text);
}

}  // namespace liborv::client
