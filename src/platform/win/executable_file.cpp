/*
 * Writes, renames, removes and starts executable files through the Windows calls, each failure
 * turned into the system's error text. Writing and renaming are separate steps, so a caller can
 * write beside the target and then move it over.
 */
#include "platform/executable_file.hpp"

#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/win/command_line.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform {

Status write_executable(const std::filesystem::path& path, std::string_view data) {
    // No sharing while writing; CREATE_ALWAYS empties an existing file.
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return error(last_os_error_text());
    while (!data.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so data goes in pieces of at most 1 GiB; advancing by
        // what was written covers short writes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        if (!::WriteFile(file.get(), data.data(), chunk, &written, nullptr)) return error(last_os_error_text());
        data.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.get())) return error(last_os_error_text());
    return {};
}

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    // An existing file at `to` is replaced.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return error(last_os_error_text());
    return {};
}

Status remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) return error(last_os_error_text());
    return {};
}

// Renames are written through (MOVEFILE_WRITE_THROUGH where it matters); a folder has nothing
// of its own to flush.
void sync_folder(const std::filesystem::path&) {}

Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
    // The child gets no console and a process group of its own.
    return win::start_process(program, args, cwd, {}, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
}

}  // namespace tavrel::platform
