#pragma once

// The process-wide pool of worker threads. Start-up creates it first; connections' work,
// planning calls and background tasks run on it, so the program starts no threads elsewhere.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace torvi_router {

class Runtime {
 public:
  using Task = std::function<void()>;

  // Starts `workers` threads, or one per core when 0. Throws ventaro_routing::Error when the
  // operating system refuses a thread; the threads already started are stopped first.
  explicit Runtime(std::size_t workers = 0);

  // Runs every task still queued (including tasks those tasks post), then joins the workers.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task for the next free worker; tasks start in the order they were posted. An
  // exception leaving a task is logged and the worker carries on.
  void post(Task task);

  // As post, but only while fewer than `max_waiting` tasks wait for a worker; returns false,
  // dropping the task, when the queue is that long. Keeps a flood of calls from growing the
  // queue (and its memory) without bound.
  [[nodiscard]] bool try_post(Task task, std::size_t max_waiting);

  [[nodiscard]] std::size_t worker_count() const { return workers_.size(); }

 private:
  void work();
  void stop_and_join();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace torvi_router
