#pragma once
// A shortcut to a program: on Linux a desktop entry file (the freedesktop.org format), which
// menus and file managers start like a program.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrel::platform {

struct ShellLink {
    std::filesystem::path target;   // the program
    std::filesystem::path workdir;  // where it starts; empty for none
    std::string description;
    bool operator==(const ShellLink&) const = default;
};

// The file's text: Name and Comment from the description, Exec with the target quoted so any
// path survives the desktop's command line rules, Path with the working folder.
std::string desktop_entry_text(const ShellLink& link);

// Writes the shortcut file, replacing an existing one; the folder must exist.
Status save_shell_link(const std::filesystem::path& file, const ShellLink& link);

// Reads back what save_shell_link wrote (target, working folder, description).
Result<ShellLink> read_shell_link(const std::filesystem::path& file);

// The same from a file's text, whatever it holds: only keys of the [Desktop Entry] group count,
// the last of a repeated key wins, and what is missing stays empty.
ShellLink parse_desktop_entry(std::string_view text);

}  // namespace tavrel::platform
