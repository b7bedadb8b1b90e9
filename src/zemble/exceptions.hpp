#pragma once
// The program's exception kinds. Each carries a message built where the failure happened and may
// carry its cause (find_cause walks the chain, e.g. to find an HTTP 402 under an LLM failure).
#include <exception>
#include <stdexcept>
#include <string>

namespace zemble {

class ZembleError : public std::runtime_error {
 public:
  explicit ZembleError(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

class ZembleAbortChat : public ZembleError { using ZembleError::ZembleError; };
class ZembleTimeoutError : public ZembleError { using ZembleError::ZembleError; };
class ZembleInvalidResponseError : public ZembleError { using ZembleError::ZembleError; };
class ZembleToolCallRepeatError : public ZembleError { using ZembleError::ZembleError; };
class ZembleFinalAnswerError : public ZembleError { using ZembleError::ZembleError; };

// Returns a pointer to the first exception of type E in the chain of `e` (itself, its ZembleError
// causes and std::nested_exception parents), or null. The pointer lives as long as `e`.
template <class E>
const E* find_cause(const std::exception& e);

// "what()" of the exception held by `e`, or "unknown error".
std::string describe(std::exception_ptr e);

}  // namespace zemble

#include "zemble/exceptions_impl.hpp"
