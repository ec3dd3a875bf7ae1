#include "platform/shell_link.hpp"

#include <string_view>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tavrel::platform {
namespace {

// A value of the string type: backslash and the control characters escaped, so the value
// stays on its line, and a leading blank as "\s", since readers drop blanks after the '='.
std::string escape_value(std::string_view text) {
    std::string out;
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
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 's': out += ' '; break;
            default: out += text[i];
        }
    }
    return out;
}

// One argument of Exec: always in double quotes, with the four characters that stay special
// inside them escaped, and '%' doubled so it is never a field code.
std::string quote_exec_argument(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

// The first argument of an Exec value (after the value's own unescaping).
std::string first_exec_argument(std::string_view exec) {
    std::string out;
    size_t i = 0;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            else if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
            out += exec[i];
        }
        return out;
    }
    while (i < exec.size() && exec[i] != ' ') out += exec[i++];
    return out;
}

}  // namespace

std::string desktop_entry_text(const ShellLink& link) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escape_value(link.description) + "\n";
    text += "Comment=" + escape_value(link.description) + "\n";
    text += "Exec=" + escape_value(quote_exec_argument(path_text(link.target))) + "\n";
    if (!link.workdir.empty()) text += "Path=" + escape_value(path_text(link.workdir)) + "\n";
    text += "Terminal=false\n";
    return text;
}

Status save_shell_link(const std::filesystem::path& file, const ShellLink& link) {
    return write_file_atomic(file, desktop_entry_text(link), 0644);
}

Result<ShellLink> read_shell_link(const std::filesystem::path& file) {
    // A desktop entry is a few lines.
    constexpr uint64_t desktop_entry_max_bytes = 1 << 20;
    auto text = read_regular_file(file, desktop_entry_max_bytes);
    if (!text) return Error{text.error()};
    return parse_desktop_entry(*text);
}

ShellLink parse_desktop_entry(std::string_view text) {
    ShellLink link;
    bool in_entry = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!in_entry || eq == std::string_view::npos) continue;
        // Blanks around the '=' belong to neither side.
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        std::string_view raw = line.substr(eq + 1);
        while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
        const std::string value = unescape_value(raw);
        if (key == "Exec") link.target = first_exec_argument(value);
        if (key == "Path") link.workdir = value;
        if (key == "Comment") link.description = value;
    }
    return link;
}

}  // namespace tavrel::platform
