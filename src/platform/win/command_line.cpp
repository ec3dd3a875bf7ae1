/*
 * Builds command lines the C runtime splits back into the same arguments, and starts processes
 * with CreateProcessW. start_process quotes the program path and each UTF-8 argument, joins them
 * with spaces and passes the line to start_process_line. That one, when extra variables are given,
 * copies the current environment minus the names being overridden and appends the new pairs. The
 * child's handles are closed at once, so nothing waits on it.
 */
#include "platform/win/command_line.hpp"

#include "platform/os_error.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform::win {

std::wstring quote_argument(std::wstring_view arg) {
    // An empty argument is still quoted, as "", so it is not lost from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and the quote escaped.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    out += L'"';
    return out;
}

Status start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::vector<std::pair<std::string, std::string>>& extra_env,
                     DWORD flags) {
    std::wstring line = quote_argument(program.native());
    for (const auto& a : args) line += L" " + quote_argument(wide(a));
    return start_process_line(program, std::move(line), cwd, extra_env, flags);
}

Status start_process_line(const std::filesystem::path& program, std::wstring line, const std::filesystem::path& cwd,
                          const std::vector<std::pair<std::string, std::string>>& extra_env, DWORD flags) {

    std::wstring environment;
    if (!extra_env.empty()) {
        wchar_t* block = ::GetEnvironmentStringsW();
        // The block is NUL-terminated entries ending at an empty one.
        for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
            std::wstring_view entry(p);
            bool replaced = false;
            for (const auto& [name, value] : extra_env)
                if (entry.size() > name.size() && entry[name.size()] == L'=' &&
                    ::_wcsnicmp(entry.data(), wide(name).c_str(), name.size()) == 0)
                    replaced = true;
            if (!replaced) environment.append(entry).push_back(L'\0');
        }
        if (block) ::FreeEnvironmentStringsW(block);
        // The new pairs go after the kept entries, and one more NUL ends the block.
        for (const auto& [name, value] : extra_env) environment.append(wide(name + "=" + value)).push_back(L'\0');
        environment.push_back(L'\0');
        // The block is built of wide characters, which this flag tells the call.
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The program is given as the application name, so it is not searched for on PATH; an empty
    // environment or cwd means the parent's. The line buffer is passed writable because
    // CreateProcessW may change it.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                          environment.empty() ? nullptr : environment.data(), cwd.empty() ? nullptr : cwd.c_str(),
                          &startup, &info))
        return error(last_os_error_text());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}

}  // namespace tavrel::platform::win
