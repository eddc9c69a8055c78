// The averages of a Hitachi answer, which Python cannot read: they carry the
// model's constant as the solutions' energies do, and each averaged spin
// lands at its vertex. The request head with every setting (the switches of
// the averages are not set from Python), in a copy too.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <string>

#include "client/hitachi/hitachi_client.h"
#include "core/poly.h"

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

TEST(HitachiParse, AveragedSpinsMissingAreAWholeGridOfZeros) {
  const auto r = ParseHitachi(R"({"result": {"energies": [1.0], "spins": [[[0, 0, 1]]]}})", 0.0);
  ASSERT_EQ(r.averaged_spins.size(), static_cast<std::size_t>(HitachiClient::num_bits));
  for (double s : r.averaged_spins) ASSERT_EQ(s, 0.0);
}

TEST(HitachiParse, AveragedSpinsAreWrittenAtTheirVertex) {
  const auto r = ParseHitachi(R"({"result": {"averaged_spins": [[0, 1, -0.5], [1, 0, 0.25]]}})", 0.0);
  ASSERT_EQ(r.averaged_spins.size(), 513u);  // vertex 1 * 512 + 0 is the last one written
  EXPECT_EQ(r.averaged_spins[0], 0.0);
  EXPECT_EQ(r.averaged_spins[1], -0.5);
  EXPECT_EQ(r.averaged_spins[512], 0.25);
}

// Every setting, each in its place and order; a client made or assigned from
// another sends the same head.
TEST(HitachiBody, EverySettingInItsPlaceAndCopiesKeepThem) {
  HitachiClient c("tok", "http://127.0.0.1:1/api", "");
  auto& p = c.parameters;
  p.num_executions.set(3);
  p.temperature_num_steps.set(10);
  p.temperature_step_length.set(2);
  p.temperature_initial.set(2.5);
  p.temperature_target.set(0.125);
  auto& o = p.outputs;
  o.energies.set(true);
  o.spins.set(false);
  o.execution_time.set(true);
  o.num_outputs.set(4);
  o.averaged_spins.set(true);
  o.averaged_energy.set(false);
  const std::string head =
      R"({"type":4,"num_executions":3,"parameters":{"temperature_num_steps":10,"temperature_step_length":2,)"
      R"("temperature_initial":2.5,"temperature_target":0.125},"outputs":{"energies":true,"spins":false,)"
      R"("execution_time":true,"num_outputs":4,"averaged_spins":true,"averaged_energy":false},"model":[]})";
  const liborv::Poly<liborv::Ising, int> empty;
  EXPECT_EQ(c.MakeRequestBody(empty).first, head);
  const HitachiClient made(c);
  HitachiClient assigned;
  assigned = c;
  EXPECT_EQ(made.MakeRequestBody(empty).first, head);
  EXPECT_EQ(assigned.MakeRequestBody(empty).first, head);
}

}  // namespace
