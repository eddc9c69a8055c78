#include "client/dwave/dwave_endpoint.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace liborv::client::dwave {

namespace {

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string ProxyTokenMarker() { return Setting("CORVANE_DWAVE_PROXY_TOKEN_MARKER", "VLT-DW"); }

std::string ProxyKey() {
  return Setting("CORVANE_DWAVE_PROXY_KEY", "5f1c9a7e02d84b6fa3c1e8d97b4a6025c7e3f9184d2b60a5e8c71f3d9b0a4e62");
}

std::string ProxyEndpoint() {
  return Setting("CORVANE_DWAVE_PROXY_ENDPOINT", "https://dwave-proxy.veltrine.example/api/dwave");
}

std::string PublicSapiEndpoint() { return Setting("CORVANE_DWAVE_SAPI_ENDPOINT", "https://sapi.dwave.example/sapi"); }

std::string ProxyToken(std::string token, std::string_view key) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) throw std::runtime_error("openssl context create failed");
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("openssl digest init failed");
  std::string text;
  text.reserve(key.size() + token.size());
  text.append(key).append(token);
  if (EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1) {
    throw std::runtime_error("openssl digest update failed");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw std::runtime_error("openssl digest final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::pair<std::optional<std::string>, std::optional<std::string>> ResolveEndpoint(
    const std::optional<std::string>& token, const std::optional<std::string>& url,
    const std::string& public_endpoint) {
  const std::string marker = ProxyTokenMarker();
  const bool proxied = token && token->size() == kProxyTokenLength && token->compare(0, marker.size(), marker) == 0;
  if (!proxied) return {token, url};
  std::optional<std::string> endpoint = url;
  if (url && *url == public_endpoint) endpoint = ProxyEndpoint();
  return {ProxyToken(*token, ProxyKey()), endpoint};
}

}  // namespace liborv::client::dwave
