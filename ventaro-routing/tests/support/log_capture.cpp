/*
 * Hands logging back to a standard-output sink when a capture ends.
 */
#include "log_capture.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace test_support {

LogCapture::~LogCapture() {
  ventaro_routing::log::set_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
}

}  // namespace test_support
