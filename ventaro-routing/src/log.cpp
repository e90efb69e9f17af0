/*
 * Keeps one process-wide registry of named spdlog loggers that share a single sink and a single
 * level filter, all guarded by one mutex. logger() creates a logger on its first request for a
 * target, giving it the filter's level for that target. configure() replaces the filter and colour
 * choice, re-levels the existing loggers, then installs a fresh standard-output sink whose
 * formatter follows the new colour choice. set_sink() swaps in a sink for every existing logger
 * and for those created later.
 */
#include "ventaro_routing/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "ventaro_routing/log_format.hpp"

namespace ventaro_routing::log {
namespace {

// Standard output, flushed after every line. A failed write throws, so that the logger
// reports it on standard error and the program carries on.
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      spdlog::throw_spdlog_ex("failed writing a log line to standard output", errno);
    }
  }
  void flush_() override { std::fflush(stdout); }
};

struct Registry {
  std::mutex mutex;
  Filter filter;
  bool colour = false;
  // This initializer calls make_sink, which reads colour, so colour must stay declared above sink
  // to be initialized first.
  std::shared_ptr<spdlog::sinks::sink> sink = make_sink(std::make_shared<StdoutSink>());
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  std::shared_ptr<spdlog::sinks::sink> make_sink(std::shared_ptr<spdlog::sinks::sink> bare) const {
    bare->set_formatter(std::make_unique<LineFormatter>(colour));
    return bare;
  }
};

Registry& registry() {
  // A function-local static is built on the first call, and C++ makes that construction
  // thread-safe.
  static Registry instance;
  return instance;
}

}  // namespace

Settings Settings::from_environment() {
  return Settings{Filter::from_env_value(std::getenv("TORVI_LOG")),
                  colour_from_env_value(std::getenv("NO_COLOR"))};
}

void configure(const Settings& settings) {
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    reg.filter = settings.filter;
    reg.colour = settings.colour;
    for (auto& [target, existing] : reg.loggers) existing->set_level(reg.filter.level_for(target));
  }
  // Called after the lock is released because set_sink locks the same non-recursive mutex, and
  // after colour is stored so the new formatter picks it up.
  set_sink(std::make_shared<StdoutSink>());
}

spdlog::logger& logger(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // The transparent comparator lets a string_view key be looked up without building a std::string.
  auto found = reg.loggers.find(target);
  if (found == reg.loggers.end()) {
    auto created = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
    created->set_level(reg.filter.level_for(target));
    found = reg.loggers.emplace(std::string(target), std::move(created)).first;
  }
  return *found->second;
}

spdlog::level::level_enum level_for(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.filter.level_for(target);
}

void set_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.sink = reg.make_sink(std::move(sink));
  for (auto& [name, existing] : reg.loggers) {
    // assign(1, ...) leaves each logger with exactly the one shared sink.
    existing->sinks().assign(1, reg.sink);
  }
}

}  // namespace ventaro_routing::log
