/*
 * Passes a recording sink to log::set_sink on construction and a new stdout sink on destruction,
 * rather than restoring any earlier sink.
 */
#pragma once

// Captures the log events of every target for the lifetime of the object.

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ventaro_routing/log.hpp"

namespace test_support {

struct LogEvent {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { ventaro_routing::log::set_sink(sink_); }
  ~LogCapture();
  // Copying is removed so that only one object's destructor resets the sink.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy taken under the lock, so callers can iterate while loggers keep writing.
  [[nodiscard]] std::vector<LogEvent> events() const {
    std::lock_guard lock(sink_->events_mutex);
    return sink_->events;
  }

  // The messages of one target, in order.
  [[nodiscard]] std::vector<std::string> messages(const std::string& target) const {
    std::vector<std::string> out;
    for (const auto& event : events()) {
      if (event.target == target) out.push_back(event.message);
    }
    return out;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex events_mutex;
    std::vector<LogEvent> events;

   protected:
    // base_sink already serialises these calls with its own mutex; events_mutex is the lock that
    // events() takes. The message is the raw payload, without the logger's pattern applied.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(events_mutex);
      events.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                        std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace test_support
