// The exception base of every solver client, and the coded variant most of
// them build on.
#pragma once

#include <stdexcept>
#include <string>

namespace liborv::client {

// Base of every client error. It holds its message only; the binding layer
// turns it, like any std::runtime_error, into Python's RuntimeError.
class ClientError : public std::runtime_error {
 public:
  explicit ClientError(const std::string& message) : std::runtime_error(message) {}
  explicit ClientError(const char* message) : std::runtime_error(message) {}
};

// A client error that also records a code: the HTTP status of an answer
// outside 2xx, or the transport-failure code the client chose. An empty
// message is replaced by the decimal text of the code, so the error never
// reads blank.
class CodedClientError : public ClientError {
 public:
  CodedClientError(const std::string& message, int code)
      : ClientError(message.empty() ? std::to_string(code) : message), code(code) {}

  int code;
};

}  // namespace liborv::client
