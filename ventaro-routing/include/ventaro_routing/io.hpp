#pragma once

#include <filesystem>
#include <string>

namespace ventaro_routing {

// The operating system's text for an error number, such as
// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int error_number);

// The whole content of a file. Throws `Error` with the operating system's text when the file
// cannot be opened or read (a folder included).
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

}  // namespace ventaro_routing
