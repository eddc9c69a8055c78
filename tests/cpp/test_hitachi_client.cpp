// The averages of a Hitachi answer, which Python cannot read: they carry the
// model's constant as the solutions' energies do, and each averaged spin
// lands at its vertex.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <string>

#include "client/hitachi/hitachi_client.h"

namespace {

using liborv::client::HitachiClient;
using liborv::client::HitachiClientResult;

HitachiClientResult ParseHitachi(const std::string& text, double constant) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return HitachiClient::ParseResponse(d, constant);
}

TEST(HitachiParse, AveragedEnergyIncludesTheConstantLikeTheEnergies) {
  const auto r = ParseHitachi(
      R"({"result": {"energies": [-2.0], "spins": [[[0, 0, 1]]], "averaged_energy": -1.25}, "status": 0})", 2.5);
  ASSERT_EQ(r.solutions.size(), 1u);
  EXPECT_EQ(r.solutions[0].energy, 0.5);
  EXPECT_EQ(r.averaged_energy, 1.25);
}

TEST(HitachiParse, AveragedEnergyMissingIsNaN) {
  const auto r = ParseHitachi(R"({"result": {"energies": [1.0]}})", 2.5);
  EXPECT_TRUE(std::isnan(r.averaged_energy));
}

TEST(HitachiParse, AveragedSpinsAreWrittenAtTheirVertex) {
  const auto r = ParseHitachi(R"({"result": {"averaged_spins": [[0, 1, -0.5], [1, 0, 0.25]]}})", 0.0);
  ASSERT_EQ(r.averaged_spins.size(), 513u);  // vertex 1 * 512 + 0 is the last one written
  EXPECT_EQ(r.averaged_spins[0], 0.0);
  EXPECT_EQ(r.averaged_spins[1], -0.5);
  EXPECT_EQ(r.averaged_spins[512], 0.25);
}

}  // namespace
