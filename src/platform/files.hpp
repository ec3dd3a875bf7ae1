#pragma once
// File access with failures as "(os error N)" texts, and the write that never leaves a torn
// file behind.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrel::platform {

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);
// Same, but also hands back the errno on failure (0 on success), so callers can tell a
// missing file from an unreadable one.
Result<std::string> read_file(const std::filesystem::path& path, int& err);

// The whole file as bytes, when it is a regular file of at most `max_bytes`: opened without
// blocking (a FIFO put in its place never stalls the reader), anything else refused.
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes);

// Creates the folder and any missing ancestors; an existing folder is fine.
Status create_dirs(const std::filesystem::path& dir);

// Replaces the file's contents in one step: the data goes to a temporary file in the same
// folder, is flushed to disk and renamed over the target, so a crash or a failed write leaves
// the previous file as it was. An existing target that may not be written is refused, as a
// write in place would be. A new file gets `new_mode`; an existing one keeps its mode. A
// symbolic link is kept and its target replaced.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                         mode_t new_mode = 0600);

// Copies a program file onto `to`, replacing it, and makes the copy runnable (mode 0755). The
// bytes go to a temporary file beside the target first, so the target is either the old file
// or the whole new one, and a running target is replaced rather than written into.
Status copy_executable(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavrel::platform
