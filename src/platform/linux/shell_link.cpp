/*
 * Writes and reads freedesktop desktop entry files for a ShellLink: one "Desktop Entry" group plus
 * one "Desktop Action <id>" group per action. Writing builds the text and saves it with mode 0644.
 * Reading splits the text into groups of unescaped values, then splits each Exec value into
 * arguments. Exec encoding has two layers: each argument is quoted, and the joined line is then
 * escaped as a string value. Reading undoes them in reverse, with read_groups unescaping and
 * split_exec unquoting. Two helpers give the applications and hicolor icon folders under a given
 * data folder.
 */
#include "platform/shell_link.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tavrel::platform {
namespace {

// A value of the string type: backslash and the control characters escaped, so the value
// stays on its line, and a leading blank as "\s", since readers drop blanks after the '='.
std::string escape_value(std::string_view text) {
    std::string out;
    // Only the first blank needs "\s": " a\b" becomes "\sa\\b".
    if (!text.empty() && text.front() == ' ') {
        out += "\\s";
        text.remove_prefix(1);
    }
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape_value(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 's': out += ' '; break;
            // An unknown escape yields the character itself, so "\\" gives "\" and "\;" gives ";".
            default: out += text[i];
        }
    }
    return out;
}

// One argument of Exec: always in double quotes, with the four characters that stay special
// inside them escaped, and '%' doubled so it is never a field code.
std::string quote_exec_argument(std::string_view arg) {
    // A value such as 50% "x" becomes "50%% \"x\"".
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

// The arguments of an Exec value (after the value's own unescaping): quoted ones with their
// backslash escapes and doubled '%' undone, others up to the next blank.
std::vector<std::string> split_exec(std::string_view exec) {
    std::vector<std::string> args;
    size_t i = 0;
    for (;;) {
        while (i < exec.size() && exec[i] == ' ') ++i;
        if (i == exec.size()) return args;
        std::string out;
        // Inside quotes, a backslash takes the next character literally and "%%" gives "%". An
        // unclosed quote runs to the end. Unquoted arguments keep backslashes and '%' as written.
        // For "/a b/c" -x the result is {"/a b/c", "-x"}.
        if (exec[i] == '"') {
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
                else if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
                out += exec[i];
            }
            if (i < exec.size()) ++i;  // the closing quote
        } else {
            while (i < exec.size() && exec[i] != ' ') out += exec[i++];
        }
        args.push_back(std::move(out));
    }
}

std::string exec_text(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The order matters: the backslashes added by quoting are doubled again by escape_value.
    // read_groups removes one layer and split_exec the other.
    std::string text = quote_exec_argument(path_text(program));
    for (const auto& arg : args) text += " " + quote_exec_argument(arg);
    return escape_value(text);
}

// A string list: each element followed by ';' (which the elements themselves never hold).
std::vector<std::string> split_list(std::string_view value) {
    std::vector<std::string> out;
    // Empty elements are skipped and the last ';' is optional: "a;;b" gives {"a", "b"}.
    while (!value.empty()) {
        const auto end = value.find(';');
        if (end != 0) out.emplace_back(value.substr(0, end));
        if (end == std::string_view::npos) break;
        value.remove_prefix(end + 1);
    }
    return out;
}

// Reading drops action ids that use any character other than letters, digits and '-'. Ids go into
// group headers without escaping.
bool valid_action_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

using Group = std::map<std::string, std::string, std::less<>>;

// Every group of the file by its header's name, each key's last value unescaped.
std::map<std::string, Group, std::less<>> read_groups(std::string_view text) {
    std::map<std::string, Group, std::less<>> groups;
    Group* group = nullptr;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A line starting with '[' but lacking a closing ']' sets group to null, so its keys are
        // ignored until the next valid header. Keys before any header are ignored as well. A
        // repeated header merges into the same map, and the last value of a repeated key wins.
        if (line.starts_with('[')) {
            group = line.ends_with(']') ? &groups[std::string(line.substr(1, line.size() - 2))] : nullptr;
            continue;
        }
        const auto eq = line.find('=');
        if (!group || eq == std::string_view::npos) continue;
        // Blanks around the '=' belong to neither side.
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        // Only blanks before the value are dropped. A leading blank escaped as "\s" survives
        // because unescaping happens after trimming.
        std::string_view raw = line.substr(eq + 1);
        while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
        (*group)[std::string(key)] = unescape_value(raw);
    }
    return groups;
}

// A missing key and an empty value both give "".
std::string value_of(const Group& group, std::string_view key) {
    auto it = group.find(key);
    return it == group.end() ? std::string() : it->second;
}

constexpr std::string_view ENTRY_GROUP = "Desktop Entry";
// The trailing blank is part of the prefix, so an action's header name is "Desktop Action <id>".
constexpr std::string_view ACTION_GROUP = "Desktop Action ";

}  // namespace

// Always has a value on this platform.
std::optional<std::filesystem::path> menu_entries_folder(const std::filesystem::path& local_app_data) {
    return local_app_data / "applications";
}

std::optional<std::filesystem::path> icon_theme_folder(const std::filesystem::path& local_app_data) {
    return local_app_data / "icons" / "hicolor";
}

// Action ids are written as given, each followed by ';', just like the categories. A blank line
// comes before each action group.
std::string desktop_entry_text(const ShellLink& link) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    // The description is the name a menu shows; a Comment saying the same would only repeat it.
    text += "Name=" + escape_value(link.description) + "\n";
    text += "Exec=" + exec_text(link.target, {}) + "\n";
    if (!link.workdir.empty()) text += "Path=" + escape_value(path_text(link.workdir)) + "\n";
    text += "Terminal=false\n";
    if (!link.icon.empty()) text += "Icon=" + escape_value(link.icon) + "\n";
    if (!link.categories.empty()) {
        text += "Categories=";
        for (const auto& category : link.categories) text += escape_value(category) + ";";
        text += "\n";
    }
    if (!link.actions.empty()) {
        text += "Actions=";
        for (const auto& action : link.actions) text += action.id + ";";
        text += "\n";
    }
    for (const auto& action : link.actions) {
        text += "\n[" + std::string(ACTION_GROUP) + action.id + "]\n";
        text += "Name=" + escape_value(action.name) + "\n";
        text += "Exec=" + exec_text(action.program, action.args) + "\n";
    }
    return text;
}

Status save_shell_link(const std::filesystem::path& file, const ShellLink& link) {
    return write_file_atomic(file, desktop_entry_text(link), 0644);
}

Result<ShellLink> read_shell_link(const std::filesystem::path& file) {
    // The file is read up to MAX_SHELL_LINK_BYTES. A read error returns that error instead of a
    // ShellLink.
    auto text = read_regular_file(file, MAX_SHELL_LINK_BYTES);
    if (!text) return Error{text.error()};
    return parse_desktop_entry(*text);
}

ShellLink parse_desktop_entry(std::string_view text) {
    ShellLink link;
    const auto groups = read_groups(text);
    const auto entry = groups.find(ENTRY_GROUP);
    // A text with no Desktop Entry group gives a default ShellLink, not an error.
    if (entry == groups.end()) return link;
    const Group& keys = entry->second;
    // Only the program is kept, and any further Exec arguments are dropped.
    if (auto exec = split_exec(value_of(keys, "Exec")); !exec.empty()) link.target = exec.front();
    link.workdir = value_of(keys, "Path");
    // A Comment key wins over Name when present, even if its value is empty.
    link.description = keys.count("Comment") ? value_of(keys, "Comment") : value_of(keys, "Name");
    link.icon = value_of(keys, "Icon");
    link.categories = split_list(value_of(keys, "Categories"));
    // Ids are skipped when invalid, repeated, or without a group of their own. The first Exec
    // argument becomes the program and the rest become its arguments.
    for (const auto& id : split_list(value_of(keys, "Actions"))) {
        if (!valid_action_id(id)) continue;
        if (std::any_of(link.actions.begin(), link.actions.end(), [&](const auto& a) { return a.id == id; })) continue;
        const auto group = groups.find(std::string(ACTION_GROUP) + id);
        if (group == groups.end()) continue;
        ShellLinkAction action{id, value_of(group->second, "Name"), {}, {}};
        auto exec = split_exec(value_of(group->second, "Exec"));
        if (!exec.empty()) {
            action.program = exec.front();
            action.args.assign(exec.begin() + 1, exec.end());
        }
        link.actions.push_back(std::move(action));
    }
    return link;
}

// Unlike value_of, this tells an absent key (nullopt) from an empty value.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
    const auto groups = read_groups(text);
    const auto entry = groups.find(ENTRY_GROUP);
    if (entry == groups.end()) return std::nullopt;
    const auto it = entry->second.find(key);
    if (it == entry->second.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavrel::platform
