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

namespace detail {

template <class E, class Mask>
[[noreturn]] void ThrowMaskedAs(const E& e, Mask& mask) {
  std::string shown = mask(std::string(e.what()));
  if (shown == e.what()) throw;
  throw E(shown);
}

}  // namespace detail

// Rethrows the exception in flight (call it inside a handler) with
// mask(message) as its message, for an error on its way out of an exchange
// whose messages may quote what a service answered, a credential it was
// sent included. A client error keeps its object; the standard errors that
// such messages come in are thrown anew as the same class when the mask
// changes their text. Anything else goes as it came.
template <class Mask>
[[noreturn]] void RethrowMasked(Mask&& mask) {
  try {
    throw;
  } catch (ClientError& e) {
    e.ReplaceMessage(mask(std::string(e.what())));
    throw;
  } catch (const std::invalid_argument& e) {
    detail::ThrowMaskedAs(e, mask);
  } catch (const std::out_of_range& e) {
    detail::ThrowMaskedAs(e, mask);
  } catch (const std::overflow_error& e) {
    detail::ThrowMaskedAs(e, mask);
  }
}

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
