/*
 * Runs a fixed pool of worker threads that share one FIFO task queue guarded by a mutex and a
 * condition variable. post always enqueues a task, while try_post refuses once max_waiting tasks
 * are queued. Each worker runs one task at a time and logs any exception a task throws.
 * stop_and_join sets the stop flag, wakes every worker and joins them; workers drain the queue
 * first.
 */
#include "torvi_router/runtime.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

std::size_t default_worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown; one worker is used then.
  return cores == 0 ? 1 : cores;
}

}  // namespace

Runtime::Runtime(std::size_t workers) {
  const std::size_t count = workers == 0 ? default_worker_count() : workers;
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error& error) {
    // The destructor does not run for a constructor that throws, and joining here stops the
    // started threads; destroying a joinable std::thread would call std::terminate.
    stop_and_join();
    throw ventaro_routing::Error(error.what())
        .context("failed to start worker thread " + std::to_string(workers_.size() + 1));
  }
}

Runtime::~Runtime() { stop_and_join(); }

void Runtime::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool Runtime::try_post(Task task, std::size_t max_waiting) {
  {
    std::lock_guard lock(mutex_);
    // A refused task is not queued, and the caller learns of it from false.
    if (queue_.size() >= max_waiting) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void Runtime::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tasks queued before stopping still run; a worker exits only once the queue is empty.
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& error) {
      ventaro_routing::log::error("torvi_router::runtime", "task failed: {}", error.what());
    } catch (...) {
      ventaro_routing::log::error("torvi_router::runtime", "task failed with an unknown exception");
    }
  }
}

void Runtime::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

}  // namespace torvi_router
