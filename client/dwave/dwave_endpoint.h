// Where the D-Wave clients send their token: straight to D-Wave's SAPI
// service with the user's own token, or through Veltrine's proxy with a proxy
// token. A proxy token (kProxyTokenLength characters beginning with the
// marker) is replaced by SHA-256(proxy key + token), and the public SAPI
// endpoint by the proxy's. The key itself never leaves the process and never
// appears in a message.
//
// The marker, the key and both endpoints are deployment settings read from
// the environment each time they are used, each with a built-in default:
//   CORVANE_DWAVE_PROXY_TOKEN_MARKER  six characters
//   CORVANE_DWAVE_PROXY_KEY           64 hexadecimal characters
//   CORVANE_DWAVE_PROXY_ENDPOINT      the proxy's URL (path /api/dwave)
//   CORVANE_DWAVE_SAPI_ENDPOINT       the public endpoint (path /sapi), a new
//                                     client's url
//
//   auto [token, endpoint] = ResolveEndpoint(client_token, client_url, PublicSapiEndpoint());
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace liborv::client::dwave {

inline constexpr std::size_t kProxyTokenLength = 38;

// The settings, environment first.
std::string ProxyTokenMarker();
std::string ProxyKey();
std::string ProxyEndpoint();
std::string PublicSapiEndpoint();

// 64 lowercase hexadecimal digits of SHA-256(key + token). std::runtime_error
// "openssl ... failed" when the digest cannot be computed.
std::string ProxyToken(std::string token, std::string_view key);

// (token, endpoint) to hand to the Ocean packages for a client's token and
// url: unchanged unless the token has the proxy form; then the digest, and the
// proxy endpoint in place of `public_endpoint` (any other url unchanged, an
// unset one unset).
std::pair<std::optional<std::string>, std::optional<std::string>> ResolveEndpoint(
    const std::optional<std::string>& token, const std::optional<std::string>& url,
    const std::string& public_endpoint);

}  // namespace liborv::client::dwave
