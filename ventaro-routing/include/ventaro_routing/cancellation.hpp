#pragma once

// Abandoning searches whose caller has gone. A caller that may lose interest in a result
// (a gRPC call that the client cancelled, say) installs its flag for the calling thread;
// the searches that thread runs look at it every few thousand steps and give up once it is
// set. Without a flag installed nothing changes: results never depend on the check.

#include <atomic>
#include <cstdint>
#include <exception>

namespace ventaro_routing {

// Thrown by a search that found its thread's flag set. It is no `Error` on purpose: nothing
// may turn it into an answer, it only unwinds to whoever installed the flag.
class SearchCancelled : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "search cancelled"; }
};

// Installs `flag` as the calling thread's cancel flag for the scope's lifetime, restoring
// the previous one (scopes nest) when it ends. The flag must outlive the scope.
class CancellationScope {
 public:
  explicit CancellationScope(const std::atomic<bool>& flag);
  ~CancellationScope();

  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// Steps between two looks at the flag: a power of two, so the test is a mask.
inline constexpr std::uint64_t kCancelCheckInterval = 4096;

// True when the calling thread has a flag installed and it is set.
[[nodiscard]] bool cancellation_requested();

// Throws SearchCancelled when the calling thread's flag is set.
void throw_if_cancelled();

// The check a search loop makes once per step: looks at the flag every
// kCancelCheckInterval steps only.
inline void check_cancelled_every_interval(std::uint64_t steps) {
  if ((steps & (kCancelCheckInterval - 1)) == 0) throw_if_cancelled();
}

}  // namespace ventaro_routing
