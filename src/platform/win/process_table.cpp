/*
 * Lists the processes that run as the same user as this one, and opens them to end them or wait
 * for them. snapshot walks Toolhelp's process list, keeps each process whose token user SID
 * matches ours, and records its id and executable name. open reopens one by id and checks that its
 * image file name still matches before wrapping it in a SystemProcess.
 */
#include "platform/process_table.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "base/utf.hpp"
#include "platform/os_error.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform {
namespace {

// The token's user as bytes (a SID), to compare processes' owners.
std::vector<BYTE> token_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    win::Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const BYTE*>(user->User.Sid);
    return std::vector<BYTE>(sid, sid + length);
}

std::optional<std::string> image_file_name(HANDLE process) {
    // 32768 wide characters fit the longest extended-length path, so no retry loop is needed.
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
    buffer.resize(size);
    // Only the file name, to compare with the name the snapshot recorded.
    return win::narrow(std::filesystem::path(buffer).filename().native());
}

class SystemProcess final : public ProcessHandle {
public:
    explicit SystemProcess(win::Handle process) : process_(std::move(process)) {}
    Status terminate(uint32_t exit_code) override {
        if (!::TerminateProcess(process_.get(), exit_code)) return error(last_os_error_text());
        return {};
    }
    bool wait(std::chrono::milliseconds timeout) override {
        // True only if the process ended within the timeout; a timeout or a failed wait both give
        // false.
        return ::WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    }

private:
    win::Handle process_;
};

// Toolhelp's snapshot, narrowed to the processes of the user we run as.
class SystemProcessTable final : public ProcessTable {
public:
    int32_t self_pid() const override { return static_cast<int32_t>(::GetCurrentProcessId()); }

    std::optional<std::vector<ProcessEntry>> snapshot() override {
        win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snap) return std::nullopt;
        const std::vector<BYTE> me = token_user(::GetCurrentProcess());
        std::vector<ProcessEntry> out;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
            win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
            // A process that cannot be opened, or whose token cannot be read, is skipped; if our
            // own token cannot be read, every process is skipped and the list is empty.
            if (!process || me.empty() || token_user(process.get()) != me) continue;
            out.push_back({static_cast<int32_t>(entry.th32ProcessID), win::narrow(entry.szExeFile)});
        }
        return out;
    }

    Result<std::unique_ptr<ProcessHandle>> open(const ProcessEntry& entry) override {
        // The rights cover exactly what follows: ending the process, waiting on it and reading its
        // image name.
        win::Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                          static_cast<DWORD>(entry.pid)));
        if (!process) return error(last_os_error_text());
        // The id may have passed to another program since the snapshot.
        auto name = image_file_name(process.get());
        // A name that cannot be read or does not match, ignoring ASCII case, is reported as
        // ERROR_INVALID_PARAMETER.
        if (!name || !equal_ignore_ascii_case(*name, entry.image_name)) return os_error(ERROR_INVALID_PARAMETER);
        return std::unique_ptr<ProcessHandle>(std::make_unique<SystemProcess>(std::move(process)));
    }
};

}  // namespace

std::shared_ptr<ProcessTable> system_process_table() { return std::make_shared<SystemProcessTable>(); }

}  // namespace tavrel::platform
