#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace ventaro_routing {

// A failure with a chain of messages, the outermost first and then each cause in
// order. Operations that can fail throw it (or a type derived from it); callers add
// context as the error passes up.
class Error : public std::exception {
 public:
  explicit Error(std::string message) : chain_{std::move(message)} {}

  // A new error whose outermost message is `outer` and whose causes are this chain.
  [[nodiscard]] Error context(std::string outer) const {
    Error wrapped(std::move(outer));
    wrapped.chain_.insert(wrapped.chain_.end(), chain_.begin(), chain_.end());
    return wrapped;
  }

  [[nodiscard]] const std::string& message() const { return chain_.front(); }
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

  // One line: the outer message followed by each cause after ": ".
  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] const char* what() const noexcept override { return chain_.front().c_str(); }

 private:
  std::vector<std::string> chain_;
};

// Runs `body`; an `Error` leaving it gets `outer` as its new outermost message.
template <class Body>
decltype(auto) with_context(const std::string& outer, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const Error& error) {
    throw error.context(outer);
  }
}

}  // namespace ventaro_routing
