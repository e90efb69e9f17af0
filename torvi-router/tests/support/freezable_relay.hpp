#pragma once

// A TCP relay on a loopback port in front of another loopback port. Frozen, it behaves like a
// stopped process behind an open connection: it neither reads nor writes nor accepts, while
// the kernel keeps every connection open.

#include <atomic>
#include <thread>
#include <vector>

namespace test_support {

class FreezableRelay {
 public:
  explicit FreezableRelay(unsigned short target_port);
  ~FreezableRelay();
  FreezableRelay(const FreezableRelay&) = delete;
  FreezableRelay& operator=(const FreezableRelay&) = delete;

  [[nodiscard]] unsigned short port() const { return port_; }
  void freeze();
  void thaw();

 private:
  struct Pair {
    int client;
    int target;
  };

  void run();
  void wake();
  void accept_one();
  // Moves what `from` has to `to`; false when either end has gone.
  static bool forward(int from, int to);

  unsigned short target_port_;
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> frozen_ = false;
  std::atomic<bool> stopping_ = false;
  std::vector<Pair> pairs_;
  std::thread thread_;
};

}  // namespace test_support
