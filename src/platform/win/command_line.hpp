#pragma once
// Command lines as Windows programs split them (the C runtime's rules), and starting a program
// from one.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform::win {

// One argument quoted so that the C runtime's parser gives back exactly `arg`.
std::wstring quote_argument(std::wstring_view arg);

// Starts `program` (exactly this file, not looked up on PATH) with `args`, in `cwd`, with
// `extra_env` added to our environment, inheriting no handle of ours, not waited for.
Status start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::vector<std::pair<std::string, std::string>>& extra_env,
                     DWORD flags);
// The same with the command line as given, for programs with rules of their own (cmd).
Status start_process_line(const std::filesystem::path& program, std::wstring line, const std::filesystem::path& cwd,
                          const std::vector<std::pair<std::string, std::string>>& extra_env, DWORD flags);

}  // namespace tavrel::platform::win
