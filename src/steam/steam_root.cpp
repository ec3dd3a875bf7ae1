/*
 * Finds the Steam root folder, either from a registry value or from the client's registry.vdf
 * under the home folder. `Tokens` splits KeyValues text into strings and braces.
 * `steam_path_from_registry_vdf` follows the open sections and takes the SteamPath value only at
 * Registry/HKCU/Software/Valve/Steam, with names compared case-insensitively. `steam_root_source`
 * joins both sources into one function and shares one `StampedFile`, so the file is read again
 * only when it changes.
 */
#include "steam/steam_root.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "base/utf.hpp"
#include "platform/registry.hpp"

namespace tavrel::steam {

namespace fs = std::filesystem;

namespace {

// KeyValues text: quoted or bare tokens, braces, "//" comments, "[$...]" conditions.
class Tokens {
public:
    // Holds a view, so the text must outlive the tokenizer.
    explicit Tokens(std::string_view text) : text_(text) {}

    enum class Kind { text, open, close, end };
    struct Token {
        Kind kind;
        std::string text;
    };

    Token next() {
        while (true) {
            skip_space();
            if (pos_ >= text_.size()) return {Kind::end, {}};
            const char c = text_[pos_];
            if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                const size_t nl = text_.find('\n', pos_);
                // A comment runs to the end of the line; the newline is left for skip_space.
                pos_ = nl == std::string_view::npos ? text_.size() : nl;
                continue;
            }
            if (c == '[') {  // a platform condition after a key or value
                const size_t close = text_.find(']', pos_);
                // A condition is dropped with its brackets; a "[" that is never closed ends the
                // text.
                pos_ = close == std::string_view::npos ? text_.size() : close + 1;
                continue;
            }
            if (c == '{') return ++pos_, Token{Kind::open, {}};
            if (c == '}') return ++pos_, Token{Kind::close, {}};
            if (c == '"') return {Kind::text, quoted()};
            // A bare token runs up to whitespace, a brace or a quote, so "a//b" and "x[y]" stay
            // single tokens.
            return {Kind::text, bare()};
        }
    }

private:
    void skip_space() {
        while (pos_ < text_.size() && std::string_view(" \t\r\n\f\v").find(text_[pos_]) != std::string_view::npos) ++pos_;
    }
    std::string quoted() {
        std::string out;
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c == '\\' && pos_ < text_.size()) {
                const char e = text_[pos_++];
                switch (e) {
                    case '\\': c = '\\'; break;
                    case '"': c = '"'; break;
                    case 'n': c = '\n'; break;
                    case 't': c = '\t'; break;
                    // Escapes other than \\, \", \n and \t keep their backslash: \x stays \x.
                    default: out += '\\'; c = e; break;
                }
            }
            out += c;
        }
        // When the closing quote is missing, pos_ ends one past the text, which the size checks in
        // next() treat as the end.
        ++pos_;  // the closing quote
        return out;
    }
    std::string bare() {
        const size_t start = pos_;
        while (pos_ < text_.size() && std::string_view(" \t\r\n\f\v{}\"").find(text_[pos_]) == std::string_view::npos) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> steam_path_from_registry_vdf(std::string_view text) {
    static constexpr std::array<std::string_view, 6> wanted = {"Registry", "HKCU", "Software",
                                                               "Valve",    "Steam", "SteamPath"};
    Tokens tokens(text);
    // `path` holds the keys of the open sections; `matched` how many of them follow `wanted`.
    std::vector<std::string> path;
    size_t matched = 0;
    std::optional<std::string> found;
    // A pending key: the token after it decides whether it names a section or takes a value.
    std::optional<std::string> key;
    while (true) {
        auto t = tokens.next();
        switch (t.kind) {
            case Tokens::Kind::end:
                return found;
            case Tokens::Kind::open:
                // Malformed text ends the walk with whatever was found up to that point.
                if (!key) return found;  // a section without a name: not a registry file
                // `matched` grows only while every open section so far follows `wanted`, and it
                // stops before "SteamPath", so a section with that name never matches.
                if (matched == path.size() && matched < wanted.size() - 1 && equal_ignore_ascii_case(*key, wanted[matched])) ++matched;
                path.push_back(std::move(*key));
                key.reset();
                break;
            case Tokens::Kind::close:
                if (key || path.empty()) return found;
                path.pop_back();
                // Closing a section shortens the matched chain to the new depth.
                if (matched > path.size()) matched = path.size();
                break;
            case Tokens::Kind::text:
                if (!key) {
                    key = std::move(t.text);
                    break;
                }
                // A later value replaces an earlier one, as in the client.
                if (matched == wanted.size() - 1 && path.size() == matched && equal_ignore_ascii_case(*key, wanted.back()))
                    found = std::move(t.text);
                key.reset();
                break;
        }
    }
}

namespace {

std::optional<std::string> steam_path_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto path = steam_path_from_registry_vdf(*text);
    // An empty SteamPath counts as none.
    if (path && path->empty()) return std::nullopt;
    return path;
}

fs::path client_registry_file(const fs::path& home) { return home / ".steam" / "registry.vdf"; }

}  // namespace

std::optional<std::string> client_registry_steam_path(const fs::path& home) {
    StampedFile file;
    // A fresh `StampedFile` here means every call reads the file.
    return steam_path_of(file.read(client_registry_file(home), client_registry_max_bytes));
}

std::optional<std::string> registry_steam_path() { return registry_steam_path(platform::Registry::current_user()); }

std::optional<std::string> registry_steam_path(const platform::Registry& registry) {
    return registry.read_string(steam_registry_key, steam_path_value);
}

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    // HOME must be set and absolute.
    if (home == nullptr || home[0] != '/') return std::nullopt;
    return fs::path(home);
}

SteamRootFn steam_root_source(SteamRootFn registry, std::optional<fs::path> home) {
    // The client's registry file is looked at on every pass and read only when it changed.
    auto file = std::make_shared<StampedFile>();
    return [registry = std::move(registry), home = std::move(home), file]() -> std::optional<std::string> {
        // A non-empty registry value wins, and an empty one falls through to the file. The
        // shared_ptr lets copies of the returned function use the same cache.
        if (registry)
            if (auto value = registry(); value && !value->empty()) return value;
        if (home) return steam_path_of(file->read(client_registry_file(*home), client_registry_max_bytes));
        return std::nullopt;
    };
}

}  // namespace tavrel::steam
