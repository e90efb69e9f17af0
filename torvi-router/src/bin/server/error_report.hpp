#pragma once

#include <string>

#include "ventaro_routing/error.hpp"

namespace torvi_router_server {

// The report of a failed start-up: "Error: " and the outermost message, then its causes
// under "Caused by:", numbered when there are several; ends with a line break.
[[nodiscard]] std::string error_report(const ventaro_routing::Error& error);

}  // namespace torvi_router_server
