#pragma once
// A local IPC pipe to another program of the same user, by its Windows pipe name
// ("\\.\pipe\NAME"): blocking reads and writes, and how many bytes are waiting, which is how a
// poll loop reads without blocking. On Linux the name is a Unix stream socket NAME in the
// runtime folder (see open_local_pipe); on Windows it is the named pipe itself.

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

inline constexpr std::string_view PIPE_NAME_PREFIX = "\\\\.\\pipe\\";

// One transfer: `count` bytes moved, or the system's error code in `error` (0 when none). A
// read of 0 bytes without an error is the end of the data: the other side has closed (a
// broken or reset connection reads the same way).
struct PipeIo {
    size_t count = 0;
    int error = 0;
};

class LocalPipe {
public:
    virtual ~LocalPipe() = default;  // closes
    // Interrupted calls are repeated inside; a write never raises a signal.
    virtual PipeIo write_some(const char* data, size_t size) = 0;
    virtual PipeIo read_some(char* data, size_t size) = 0;
    // Bytes that can be read without blocking. Fails once the other side has closed, with the
    // text a broken pipe has: "The pipe has been ended. (0x8007006D)".
    virtual Result<uint32_t> bytes_available() = 0;
};

using LocalPipeOpener = std::function<std::unique_ptr<LocalPipe>(std::string_view pipe_name)>;

#ifndef _WIN32
// Where a pipe name is looked for, first to last: NAME in the runtime folder (the first set of
// $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP, else /tmp), then in its sub-folders of the Flatpak
// and Snap builds of Discord (app/com.discordapp.Discord, snap.discord, snap.discord-canary).
// Empty for a name without the pipe prefix or with a path separator in it.
std::vector<std::filesystem::path> local_pipe_candidates(std::string_view pipe_name);

// Connects to the first candidate that accepts and whose listening process runs as
// `expected_uid` (the peer credentials of the socket); nothing when none does. A socket of
// another user is skipped with one diagnostic line per path: it would otherwise receive what
// we send, tokens included.
std::unique_ptr<LocalPipe> open_local_pipe(std::string_view pipe_name, uid_t expected_uid);
#endif
// Connects to the pipe for the current user (on Linux: the effective uid); nothing when no pipe
// of that name accepts.
std::unique_ptr<LocalPipe> open_local_pipe(std::string_view pipe_name);

}  // namespace tavrel::platform
