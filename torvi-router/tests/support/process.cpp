/*
 * Runs a program as a child process for tests and gathers its output. Process spawns the program
 * with stdin from /dev/null and stdout and stderr on pipes, and a reader thread appends what they
 * produce to two buffers under a mutex, notifying waiters after each chunk. wait_for_out and
 * wait_for_err wait on those buffers; wait and kill reap the child and keep its exit status, so
 * the child is reaped only once. run starts a process, waits for it or kills it, and returns its
 * status with everything it wrote. The helpers after it read a process's resident memory and CPU
 * time from /proc.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

extern char** environ;

namespace test_support {
namespace {

[[noreturn]] void throw_errno(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

std::array<int, 2> make_pipe() {
  std::array<int, 2> ends{};
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 into descriptors 1 and 2 gives
  // the child copies without that flag.
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) throw_errno(errno, "pipe2");
  return ends;
}

ExitStatus decode(int wait_status) {
  // A signal-killed process yields -1 first and the signal second; a normal exit yields its exit
  // code and 0.
  if (WIFSIGNALED(wait_status)) return ExitStatus{-1, WTERMSIG(wait_status)};
  return ExitStatus{WEXITSTATUS(wait_status), 0};
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers point into `strings`, which must outlive the result and stay unchanged; the
  // trailing null ends the argv or envp array.
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Environment Environment::current() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // Entries without '=' are skipped; a name that appears twice keeps its last value.
    if (equals == std::string_view::npos) continue;
    environment.variables_[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  return environment;
}

Environment& Environment::set(const std::string& name, const std::string& value) {
  variables_[name] = value;
  return *this;
}

Environment& Environment::unset(const std::string& name) {
  variables_.erase(name);
  return *this;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : variables_) out.push_back(name + "=" + value);
  return out;
}

Process::Process(const std::filesystem::path& program, ProcessOptions options) {
  auto out_pipe = make_pipe();
  const auto err_pipe = make_pipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_strings = options.environment.entries();
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(env_strings);
  const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (options.broken_stdout) {
    ::close(out_pipe[0]);
    // With the pipe's only read end closed, the child's writes to stdout find no reader.
    out_pipe[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // reads as closed at once
  }
  out_.fd = out_pipe[0];
  err_.fd = err_pipe[0];
  // The pipes are closed before throwing, since no reader thread owns them yet.
  if (error != 0) {
    ::close(out_.fd);
    ::close(err_.fd);
    throw_errno(error, "posix_spawn");
  }
  reader_ = std::thread([this] { read_output(); });
}

Process::~Process() {
  // A child that is still running is killed so that it closes its pipe ends and the reader thread
  // can end.
  if (!status_) kill();
  if (reader_.joinable()) reader_.join();
  ::close(out_.fd);
  ::close(err_.fd);
}

void Process::read_output() {
  std::array<pollfd, 2> fds{pollfd{out_.fd, POLLIN, 0}, pollfd{err_.fd, POLLIN, 0}};
  std::array<Stream*, 2> streams{&out_, &err_};
  std::array<char, 4096> chunk;
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (count < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (count <= 0) {
        // A read of zero (EOF) or an error other than EINTR retires the stream; the descriptor
        // itself stays in out_ or err_ for the destructor to close.
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      } else {
        streams[i]->text.append(chunk.data(), static_cast<std::size_t>(count));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Set however the loop ends, so waiters on output never wait for data that cannot come.
  output_closed_ = true;
  changed_.notify_all();
}

std::string Process::out() const {
  std::lock_guard lock(mutex_);
  return out_.text;
}

std::string Process::err() const {
  std::lock_guard lock(mutex_);
  return err_.text;
}

bool Process::wait_for(const Stream& stream, std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Closed output ends the wait early; the final check then decides, so the result is true only
    // if the text arrived.
    return stream.text.find(text) != std::string::npos || output_closed_;
  }) && stream.text.find(text) != std::string::npos;
}

bool Process::wait_for_out(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(out_, text, timeout);
}

bool Process::wait_for_err(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(err_, text, timeout);
}

bool Process::try_reap() {
  if (status_) return true;
  int wait_status = 0;
  const pid_t reaped = ::waitpid(pid_, &wait_status, WNOHANG);
  // WNOHANG makes this return at once; once stored, status_ is kept, so later calls never wait on
  // the pid again.
  if (reaped == pid_) status_ = decode(wait_status);
  return status_.has_value();
}

std::optional<ExitStatus> Process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!try_reap()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  // The child's end closes its side of the pipes; a grandchild could keep them open.
  std::unique_lock lock(mutex_);
  // Allows up to 5 s past the deadline for the pipes to close, so out() and err() then hold
  // everything written.
  if (!changed_.wait_until(lock, deadline + 5s, [this] { return output_closed_; })) return std::nullopt;
  return status_;
}

ExitStatus Process::kill(int signal) {
  // An already reaped child is not signalled; otherwise the blocking waitpid is retried across
  // EINTR until it returns this child.
  if (!try_reap()) ::kill(pid_, signal);
  int wait_status = 0;
  while (!status_) {
    const pid_t reaped = ::waitpid(pid_, &wait_status, 0);
    if (reaped == pid_)
      status_ = decode(wait_status);
    else if (reaped < 0 && errno != EINTR)
      throw_errno(errno, "waitpid");
  }
  return *status_;
}

RunResult run(const std::filesystem::path& program, ProcessOptions options,
              std::chrono::milliseconds timeout) {
  Process process(program, std::move(options));
  const auto status = process.wait(timeout);
  const ExitStatus ended = status ? *status : process.kill();
  // After a kill, waits for the pipes to drain before the output is read.
  if (!status) process.wait(5s);
  return RunResult{ended, process.out(), process.err()};
}

}  // namespace test_support

namespace test_support {

double resident_memory_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // VmRSS is given in kB, and stod stops at the unit: "VmRSS:   20480 kB" gives 20.0. A missing
    // file or line gives 0.0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

double resident_memory_settling_to(pid_t pid, double limit_mb, std::chrono::seconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  double now_mb = resident_memory_mb(pid);
  // Polls every 250 ms until the reading drops to the limit or time runs out, and returns the last
  // reading, which may still be above the limit.
  while (now_mb > limit_mb && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(250ms);
    now_mb = resident_memory_mb(pid);
  }
  return now_mb;
}

std::chrono::duration<double> cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which may hold blanks, start after its closing parenthesis;
  // utime and stime are fields 14 and 15, in clock ticks.
  const std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return {};
  // The first field after ") " is field 3, so the loop skips fields 3 to 13 and the next two reads
  // take utime and stime.
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  for (int index = 3; index < 14 && fields >> field; ++index) {
  }
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  // Ticks are converted with the system tick rate: 150 user and 50 system ticks at 100 per second
  // give 2.0 s.
  return std::chrono::duration<double>(static_cast<double>(user + system) /
                                       static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

}  // namespace test_support
