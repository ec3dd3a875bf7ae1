/*
 * Reports the running program's path and its arguments. current_exe_path grows its buffer until
 * the module path fits; current_exe gives the same path with the error text dropped.
 */
#include "platform/process.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/os_error.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform {

std::optional<std::filesystem::path> current_exe() {
    auto exe = current_exe_path();
    if (!exe) return std::nullopt;
    return *exe;
}

Result<std::filesystem::path> current_exe_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return error(last_os_error_text());
        // A result equal to the buffer size means the path was cut short, so the buffer doubles,
        // 260 to 520, and the call repeats.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> process_args() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv) return args;
    // Arguments follow CommandLineToArgvW's quoting rules and are converted to narrow strings.
    for (int i = 0; i < count; ++i) args.push_back(win::narrow(argv[i]));
    ::LocalFree(argv);
    return args;
}

}  // namespace tavrel::platform
