#pragma once
// A shortcut to a program: on Linux a desktop entry file (the freedesktop.org format), which
// menus and file managers start like a program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

// A further command a menu offers beside the program (a desktop entry's action).
struct ShellLinkAction {
    std::string id;  // letters, digits and '-' only: it names the action's group in the file
    std::string name;  // what the menu shows
    std::filesystem::path program;
    std::vector<std::string> args;
    bool operator==(const ShellLinkAction&) const = default;
};

struct ShellLink {
    std::filesystem::path target;   // the program
    std::filesystem::path workdir;  // where it starts; empty for none
    std::string description;
    std::string icon;                     // an icon of the desktop's icon theme, by name; empty for none
    std::vector<std::string> categories;  // where menus file it
    std::vector<ShellLinkAction> actions;
    bool operator==(const ShellLink&) const = default;
};

// The file's text: Name from the description, Exec with the target quoted so any
// path survives the desktop's command line rules, Path with the working folder, then Icon,
// Categories and Actions when there are any, and a group for each action.
std::string desktop_entry_text(const ShellLink& link);

// Where the desktop's menu finds entries for the user's programs, and the icon theme their
// icons are taken from, below the local application data folder; nothing where the desktop has
// neither (Windows: its Start menu holds the shortcut, and a program's icon is in the program).
std::optional<std::filesystem::path> menu_entries_folder(const std::filesystem::path& local_app_data);
std::optional<std::filesystem::path> icon_theme_folder(const std::filesystem::path& local_app_data);

// Writes the shortcut file, replacing an existing one; the folder must exist.
Status save_shell_link(const std::filesystem::path& file, const ShellLink& link);

// Reads back what save_shell_link wrote. Only a regular file of at most MAX_SHELL_LINK_BYTES
// is read.
inline constexpr size_t MAX_SHELL_LINK_BYTES = 64 * 1024;
Result<ShellLink> read_shell_link(const std::filesystem::path& file);

// The same from a file's text, whatever it holds: only keys of the [Desktop Entry] group and
// of the action groups that its Actions key names count, the last of a repeated key wins, and
// what is missing stays empty. The description is the Comment, else the Name.
ShellLink parse_desktop_entry(std::string_view text);

// The value of one key of the [Desktop Entry] group, unescaped; nothing when absent.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

}  // namespace tavrel::platform
