/*
 * Installs a per-thread flag for the life of a scope, restoring the enclosing flag on exit so that
 * scopes nest; checks read false until one is installed.
 */
#include "ventaro_routing/cancellation.hpp"

namespace ventaro_routing {
namespace {

thread_local const std::atomic<bool>* current_flag = nullptr;

}  // namespace

CancellationScope::CancellationScope(const std::atomic<bool>& flag) : previous_(current_flag) {
  current_flag = &flag;
}

CancellationScope::~CancellationScope() { current_flag = previous_; }

bool cancellation_requested() {
  return current_flag != nullptr && current_flag->load(std::memory_order_relaxed);
}

void throw_if_cancelled() {
  if (cancellation_requested()) throw SearchCancelled();
}

}  // namespace ventaro_routing
