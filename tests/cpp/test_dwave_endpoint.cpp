// Token and endpoint resolution of the D-Wave clients, and the range checks
// of their sampler parameters.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <optional>
#include <string>

#include "client/dwave/dwave_client.h"
#include "client/dwave/dwave_endpoint.h"
#include "error_of.h"
#include "scoped_env.h"

namespace {

using liborv::client::dwave::AnswerMode;
using liborv::client::dwave::Postprocess;
using liborv::client::dwave::ProxyKey;
using liborv::client::dwave::ProxyToken;
using liborv::client::dwave::QuantumSolverParametersOcean;
using liborv::client::dwave::ResolveEndpoint;
using corvane_test::ErrorOf;
using Opt = std::optional<std::string>;

const std::string kPublic = "https://sapi.public.example/sapi/";
const std::string kProxy = "https://proxy.test.example/api/dwave";

// Calls OpenSSL directly, so the client's digest is checked against an independent one. The 32
// digest bytes come out as 64 lowercase hex characters.
std::string Sha256Hex(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  std::string out;
  // Two hex digits and the terminating zero. The %02x below keeps a leading zero, so a byte of 10
  // becomes "0a" and the length stays 64.
  char buf[3];
  for (unsigned char c : d) {
    snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// One row of the resolution table: token and url go in, endpoint must come out. A proxied row
// needs a token, because the test dereferences it to build the expected digest.
struct Case {
  const char* name;
  Opt token;
  Opt url;
  bool proxied;      // the token becomes the digest
  Opt endpoint;      // expected endpoint
};

class ResolveEndpointTest : public ::testing::TestWithParam<Case> {};

const std::string kProxyToken = "TSTMRK" + std::string(32, 'a');  // 38 characters

TEST_P(ResolveEndpointTest, TokenAndEndpoint) {
  // Both settings must be in place before ResolveEndpoint runs. The marker is the prefix that the
  // proxy tokens of the table carry.
  corvane_test::ScopedEnv marker("CORVANE_DWAVE_PROXY_TOKEN_MARKER", "TSTMRK");
  corvane_test::ScopedEnv endpoint("CORVANE_DWAVE_PROXY_ENDPOINT", kProxy.c_str());
  const Case& c = GetParam();
  const auto [token, url] = ResolveEndpoint(c.token, c.url, kPublic);
  if (c.proxied) {
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(*token, Sha256Hex(ProxyKey() + *c.token));
  } else {
    // Comparing the optionals themselves tells an unset token from an empty one: nullopt does not
    // equal an empty string.
    EXPECT_EQ(token, c.token);
  }
  EXPECT_EQ(url, c.endpoint);
}

// A token becomes a digest when it starts with the marker and has 38 characters; 37 or 39 leave it
// as given. The endpoint changes to the proxy if, in addition, the URL equals the public one
// exactly: an appended "x" or upper case keeps the URL, and an unset URL stays unset. The row name
// becomes part of the test name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveEndpointTest,
    ::testing::Values(Case{"proxy_token_public_url", kProxyToken, kPublic, true, kProxy},
                      Case{"proxy_token_other_url", kProxyToken, kPublic + "x", true, kPublic + "x"},
                      Case{"proxy_token_upper_url", kProxyToken, "HTTPS://SAPI.PUBLIC.EXAMPLE/SAPI/", true,
                           "HTTPS://SAPI.PUBLIC.EXAMPLE/SAPI/"},
                      Case{"proxy_token_no_url", kProxyToken, std::nullopt, true, std::nullopt},
                      Case{"no_marker", "XXXXXX" + std::string(32, 'a'), kPublic, false, kPublic},
                      Case{"short", "TSTMRK" + std::string(31, 'a'), kPublic, false, kPublic},
                      Case{"long", "TSTMRK" + std::string(33, 'a'), kPublic, false, kPublic},
                      Case{"unset_token", std::nullopt, kPublic, false, kPublic},
                      Case{"empty_token", std::string(), kPublic, false, kPublic}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyToken, DigestOfKeyThenToken) {
  const std::string key(64, 'f');
  const std::string digest = ProxyToken(kProxyToken, key);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(digest, Sha256Hex(key + kProxyToken));
  // Fails if the key were left out of the digest.
  EXPECT_NE(digest, Sha256Hex(kProxyToken));
  EXPECT_EQ(digest, ProxyToken(kProxyToken, key));
}

TEST(ProxyToken, KeyIsASetting) {
  corvane_test::ScopedEnv key("CORVANE_DWAVE_PROXY_KEY", "0123");
  EXPECT_EQ(ProxyKey(), "0123");
}

// One past the largest value of each enumeration is refused with its message
// and the value set before stays; the largest value itself is taken.
TEST(DWaveParameters, EnumerationsRefuseValuesPastTheirLastMember) {
  QuantumSolverParametersOcean p;
  p.answer_mode.set(AnswerMode::RAW);
  EXPECT_EQ(ErrorOf([&] { p.answer_mode.set(static_cast<AnswerMode>(2)); }), "answer_mode is out of range");
  // Values below zero are refused with the same message as those past the end.
  EXPECT_EQ(ErrorOf([&] { p.answer_mode.set(static_cast<AnswerMode>(-1)); }), "answer_mode is out of range");
  EXPECT_EQ(p.answer_mode.get(), AnswerMode::RAW);

  p.postprocess.set(Postprocess::OPTIMIZATION);
  EXPECT_EQ(ErrorOf([&] { p.postprocess.set(static_cast<Postprocess>(3)); }), "postprocess is out of range");
  EXPECT_EQ(ErrorOf([&] { p.postprocess.set(static_cast<Postprocess>(-1)); }), "postprocess is out of range");
  EXPECT_EQ(p.postprocess.get(), Postprocess::OPTIMIZATION);

  // Refused calls leave the parameter usable: a later valid value still replaces OPTIMIZATION.
  p.postprocess.set(Postprocess::NONE);
  EXPECT_EQ(p.postprocess.get(), Postprocess::NONE);
}

}  // namespace
