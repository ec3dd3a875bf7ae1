#pragma once
// The build's own programs that tests start (the host, the stand-ins), by their file name on
// this system.

#include <filesystem>
#include <string>

namespace tavrel::test {

inline std::filesystem::path built_program(const std::string& name) {
#ifdef _WIN32
    // A marked seam: Windows programs carry their suffix.
    return std::filesystem::path(TAVREL_BINARY_DIR) / (name + ".exe");
#else
    return std::filesystem::path(TAVREL_BINARY_DIR) / name;
#endif
}

}  // namespace tavrel::test
