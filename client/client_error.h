// The exception base of every solver client, and the coded variant most of
// them build on.
#pragma once

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace liborv::client {

// Base of every client error. It holds its message only; the binding layer
// turns it, like any std::runtime_error, into Python's RuntimeError.
class ClientError : public std::runtime_error {
 public:
  explicit ClientError(const std::string& message) : std::runtime_error(message) {}
  explicit ClientError(const char* message) : std::runtime_error(message) {}

  const char* what() const noexcept override { return shown_ ? shown_->c_str() : std::runtime_error::what(); }
  // Replaces the message, for an error on its way out that quotes what a
  // service answered: the same error with the credentials in it masked. The
  // text is shared, so that copies of the error stay copyable without
  // allocating.
  void ReplaceMessage(std::string message) { shown_ = std::make_shared<const std::string>(std::move(message)); }

 private:
  std::shared_ptr<const std::string> shown_;
};

// The constant added to every energy of an answer: one that is not finite
// would make every energy so, solved or not.
inline void CheckFiniteConstant(double constant) {
  if (!std::isfinite(constant)) throw std::invalid_argument("the constant of the model must be finite");
}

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
