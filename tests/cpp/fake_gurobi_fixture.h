// The stand-in Gurobi library (tests/fake_gurobi) as a test fixture: it is
// loaded once for the whole test binary (a successful load is final for a
// process) and logs every call it receives to a file that each test starts
// empty. Shared by the Gurobi test files; each derives its own suite from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "client/gurobi/gurobi_client.h"
#include "core/constraint.h"
#include "core/poly.h"
#include "poly_test_helpers.h"
#include "scoped_env.h"

namespace gurobi_test {

using liborv::Binary;
using liborv::ConstraintTerm;
using liborv::Poly;
using liborv::client::GurobiClient;

using corvane_test::Make;

using corvane_test::ScopedEnv;

class FakeGurobiLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_path_ = ::testing::TempDir() + "fake_gurobi_" + std::to_string(getpid()) + ".log";
    setenv("FAKEGRB_LOG", log_path_.c_str(), 1);
    GurobiClient::GurobiPath() = CORVANE_FAKE_GUROBI;
    GurobiClient::SharedEnv();
  }

  // The log goes with the suite; the next suite's tests make it again.
  static void TearDownTestSuite() { std::remove(log_path_.c_str()); }

  void SetUp() override {
    std::ofstream(log_path_, std::ios::trunc).flush();
    for (const char* name : {"FAKEGRB_FAIL", "FAKEGRB_OPT_SLEEP_MS", "FAKEGRB_TUNE_SLEEP_MS", "FAKEGRB_STATUS",
                             "FAKEGRB_NOSOL", "FAKEGRB_X", "FAKEGRB_RUNTIME", "FAKEGRB_OBJVAL",
                             "FAKEGRB_TUNE_RESULTS"}) {
      unsetenv(name);
    }
  }

  static std::vector<std::string> Log() {
    std::ifstream in(log_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The logged lines that begin with one of the prefixes, in order.
  static std::vector<std::string> LogOf(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const auto& line : Log()) {
      for (const char* p : prefixes) {
        if (line.rfind(p, 0) == 0) {
          out.push_back(line);
          break;
        }
      }
    }
    return out;
  }

  static int Count(const std::string& prefix) { return static_cast<int>(LogOf({prefix.c_str()}).size()); }

  // The constraint rows that a model with these terms (and no objective) gets.
  template <class C, class W>
  static std::vector<std::string> Rows(std::vector<ConstraintTerm<Binary, C, W>> terms) {
    GurobiClient client;
    auto model = client.BuildModel(Poly<Binary, C>(), terms);
    return LogOf({"row ", "GRBaddqconstr", "GRBaddconstrs"});
  }
  static std::vector<std::string> RealRows(std::vector<ConstraintTerm<Binary, double, double>> terms) {
    return Rows(std::move(terms));
  }
  static std::vector<std::string> IntRows(std::vector<ConstraintTerm<Binary, int, int>> terms) {
    return Rows(std::move(terms));
  }

  inline static std::string log_path_;
};

}  // namespace gurobi_test
