#pragma once
// The machine's process list, as the installer needs it to end other running copies of the
// program: a snapshot of processes with their image names, and a handle on one of them that
// can end it and wait for its end.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

struct ProcessEntry {
    int32_t pid = 0;
    // The executable's file name as the process was started (no folder).
    std::string image_name;
};

// Holds on to one process: while the handle is open the process it names cannot be confused
// with a later one that reuses its id.
class ProcessHandle {
public:
    virtual ~ProcessHandle() = default;
    // Ends the process at once, without giving it a chance to clean up.
    virtual Status terminate(uint32_t exit_code) = 0;
    // True when the process ended within `timeout`.
    virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    virtual int32_t self_pid() const = 0;
    // Every process this user may end; nothing when the list cannot be read.
    virtual std::optional<std::vector<ProcessEntry>> snapshot() = 0;
    // Opens the process the snapshot entry describes. Fails when that id now belongs to
    // another process (a different image name), or the process is gone or out of reach.
    virtual Result<std::unique_ptr<ProcessHandle>> open(const ProcessEntry& entry) = 0;
};

// Readers of the /proc files the system's table looks at, on the files' texts.
// comm: the name, without the line feed the kernel ends it with.
std::string proc_comm_name(std::string_view comm);
// status: the real user id, the first number of its "Uid:" line.
std::optional<uint32_t> proc_status_real_uid(std::string_view status);
// environ: the value of the first NAME=value entry for `name` (entries end in NUL bytes);
// nothing when there is none.
std::optional<std::string> proc_environ_value(std::string_view environ, std::string_view name);

// The system's: on Linux /proc, ended through process descriptors. Only processes of the same
// user and the same platform root (TAVREL_PLATFORM_ROOT, absent counting as one value) are
// listed: a different root stands for a different machine.
std::shared_ptr<ProcessTable> system_process_table();

}  // namespace tavrel::platform
