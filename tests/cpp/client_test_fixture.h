// What the client tests share: the table row and check of a setter that
// refuses or accepts a value, the table row and run of an exchange that fails
// against the fake service, the URL of a port nothing listens on, and the
// names of table-driven cases.
//
//   class MySetters : public ::testing::TestWithParam<SetterCase<MyClient>> {};
//   TEST_P(MySetters, CheckBeforeStoring) {
//     MyClient client;
//     if (RunSetterCase(GetParam(), client)) { /* refused: nothing changed */ }
//   }
//   INSTANTIATE_TEST_SUITE_P(Bounds, MySetters, ::testing::Values(...), CaseNameOf{});
//
//   TEST_P(MyExchangeErrors, CodeAndText) {
//     RunExchangeErrorCase<MyError>(GetParam(), [](const FakeService& svc) { MyClient(svc.url()).Solve(poly); });
//   }
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/cpp/fake_service.h"

namespace corvane_test {

// A setter call with the std::invalid_argument message it must raise, or
// nullptr when the value is accepted.
template <class Client>
struct SetterCase {
  const char* name;
  std::function<void(Client&)> set;
  const char* message;  // nullptr: accepted
};

// Runs the case's setter on `client` and checks its outcome; returns whether
// the value was (to be) refused, so that the caller can check that the
// refusal left everything as it was.
template <class Client>
bool RunSetterCase(const SetterCase<Client>& c, Client& client) {
  if (c.message == nullptr) {
    EXPECT_NO_THROW(c.set(client)) << c.name;
    return false;
  }
  try {
    c.set(client);
    ADD_FAILURE() << c.name << ": accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), c.message) << c.name;
  }
  return true;
}

// An exchange against the fake service with `routes` that fails: the code
// of the client's error (0: an error of another class), its text, and how
// many requests reached the service.
struct ExchangeErrorCase {
  const char* name;
  std::string routes;
  int code;
  std::string message;
  std::size_t requests;
};

// Starts the fake service with the case's routes, runs solve(service), and
// checks the error it raises and the number of requests; returns the error's
// text ("" when nothing was raised).
template <class Error>
std::string RunExchangeErrorCase(const ExchangeErrorCase& c,
                                 const std::function<void(const corvane::testing::FakeService&)>& solve) {
  corvane::testing::FakeService svc(c.routes);
  std::string text;
  try {
    solve(svc);
    ADD_FAILURE() << c.name << ": nothing raised";
  } catch (const Error& e) {
    text = e.what();
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(text, c.message) << c.name;
  } catch (const std::exception& e) {
    text = e.what();
    EXPECT_EQ(c.code, 0) << c.name << ": " << text;
    EXPECT_EQ(text, c.message) << c.name;
  }
  EXPECT_EQ(svc.Requests().size(), c.requests) << c.name;
  return text;
}

// For each dump path in turn (request, then response), a fresh client from
// make() with that path set to `bad` fails solve(client) with
// "Failed to write file: <bad>".
template <class Client>
void ExpectUnwritableDumpPathsRefused(const std::string& bad, const std::function<Client()>& make,
                                      const std::function<void(Client&)>& solve) {
  for (int which = 0; which < 2; ++which) {
    Client client = make();
    (which == 0 ? client.write_request_data : client.write_response_data).set(bad);
    try {
      solve(client);
      ADD_FAILURE() << "solved with the dump path " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to write file: " + bad);
    }
  }
}

// The URL of a local port nothing listens on: a fake service's, after it
// stopped.
inline std::string ClosedPortUrl() {
  corvane::testing::FakeService gone("[]");
  return gone.url();
}

// A case name as gtest takes it: every character but letters and digits
// becomes '_'.
inline std::string CaseName(std::string name) {
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// The name generator of a table whose rows have a `name`.
struct CaseNameOf {
  template <class Info>
  std::string operator()(const Info& info) const {
    return CaseName(info.param.name);
  }
};

}  // namespace corvane_test
