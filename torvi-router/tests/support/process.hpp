#pragma once

// Runs a program as a child process for tests: arguments, environment and working folder
// chosen by the test, standard output and error captured, every wait bounded. A `Process`
// that goes away kills its child, so no test leaves one running.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// The environment of a child; `current()` copies this process's environment.
class Environment {
 public:
  [[nodiscard]] static Environment current();
  [[nodiscard]] static Environment empty() { return Environment(); }

  Environment& set(const std::string& name, const std::string& value);
  Environment& unset(const std::string& name);
  [[nodiscard]] std::vector<std::string> entries() const;  // "NAME=VALUE"

 private:
  std::map<std::string, std::string> variables_;
};

struct ProcessOptions {
  ProcessOptions(std::vector<std::string> args = {}, Environment environment = Environment::current(),
                 std::filesystem::path working_dir = {})
      : args(std::move(args)), environment(std::move(environment)), working_dir(std::move(working_dir)) {}

  std::vector<std::string> args;  // after the program's own path
  Environment environment;
  std::filesystem::path working_dir;  // empty: this process's
  // Standard output is a pipe whose reading end is already closed, so every write to it fails.
  bool broken_stdout = false;
};

struct ExitStatus {
  int code = -1;   // the status passed to exit, when the process exited by itself
  int signal = 0;  // the signal that ended it, else 0
};

class Process {
 public:
  // Starts the program; throws std::system_error when it cannot be started.
  Process(const std::filesystem::path& program, ProcessOptions options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Everything the child has written so far.
  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;

  // Waits until standard output or error holds `text`; false when the child closed the stream
  // or `timeout` passed first.
  bool wait_for_out(std::string_view text, std::chrono::milliseconds timeout);
  bool wait_for_err(std::string_view text, std::chrono::milliseconds timeout);

  // Waits for the child to end and for its output to be read; nothing when `timeout` passed.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);

  // Sends `signal` (unless the child has ended) and waits for the end.
  ExitStatus kill(int signal = SIGKILL);

 private:
  struct Stream {
    int fd = -1;
    std::string text;
  };

  bool wait_for(const Stream& stream, std::string_view text, std::chrono::milliseconds timeout);
  void read_output();
  bool try_reap();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Stream out_;
  Stream err_;
  bool output_closed_ = false;
  std::thread reader_;
};

// Resident memory and CPU time (user and system) of a running process, from /proc; 0 when the
// process is gone.
[[nodiscard]] double resident_memory_mb(pid_t pid);
// Waits until the process's resident memory is at most `limit_mb`; its last reading otherwise.
double resident_memory_settling_to(pid_t pid, double limit_mb, std::chrono::seconds timeout);
[[nodiscard]] std::chrono::duration<double> cpu_time(pid_t pid);

struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the program to its end. One that outlives `timeout` is killed (its status then names
// SIGKILL).
RunResult run(const std::filesystem::path& program, ProcessOptions options,
              std::chrono::milliseconds timeout = 30s);

}  // namespace test_support
