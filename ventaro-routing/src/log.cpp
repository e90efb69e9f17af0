#include "ventaro_routing/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <map>
#include <mutex>
#include <string>

namespace ventaro_routing::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.loggers.find(target);
  if (found == reg.loggers.end()) {
    auto created = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
    created->set_level(spdlog::level::info);
    found = reg.loggers.emplace(std::string(target), std::move(created)).first;
  }
  return *found->second;
}

void set_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.sink = std::move(sink);
  for (auto& [name, existing] : reg.loggers) {
    existing->sinks().assign(1, reg.sink);
  }
}

}  // namespace ventaro_routing::log
