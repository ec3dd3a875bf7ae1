#pragma once
// The fixed record the shell is built from: identity, windows, icon, update facility settings,
// embedded files and the permission grant for the shell's own built-in commands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace tavrel::shell {

struct Identity {
    std::string product_name;  // also the window title
    std::string version;
    std::string identifier;  // names the per-user folders
    std::string short_name;
};

// Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string url;  // a path among the embedded files, relative to the asset origin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> x, y;
    bool center = false;
    bool create = true;
    bool visible = true;
    bool focus = true;  // take the keyboard focus when created
    bool focusable = true;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;  // drops are taken by the shell and never navigate the page
    bool incognito = false;         // false: web data persists in the local data folder
    bool zoom_hotkeys_enabled = false;
    bool devtools = false;
};

// Straight (not premultiplied) RGBA, row by row.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
};

// A named set of built-in commands.
struct Permission {
    std::string id;
    std::vector<std::string> commands;
};

// Grants permissions to the windows it names, for their own local content only when `local`.
struct Capability {
    std::string id;
    std::vector<std::string> windows;
    bool local = true;
    std::vector<std::string> permissions;
};

struct Context {
    Identity identity;
    std::string frontend_dist;  // build setting: the page's output folder, relative to config/
    std::string dev_url;        // development builds only; the built program never loads it
    std::vector<WindowConfig> windows;
    Icon icon;
    UpdaterConfig updater;
    const AssetTable* assets = nullptr;
    std::vector<Permission> permissions;  // the catalogue
    std::vector<Capability> capabilities;

    const WindowConfig* window(std::string_view label) const;
    // Whether a built-in command may be called by the page in `window`; `local` tells whether
    // the request came from the page's own embedded content.
    bool allows(std::string_view window, bool local, std::string_view command) const;
};

// The shell's own built-in commands (the program's commands never contain ':').
namespace builtin {
inline constexpr std::string_view app_version = "shell:app_version";
inline constexpr std::string_view listen = "shell:listen";
inline constexpr std::string_view unlisten = "shell:unlisten";
inline constexpr std::string_view emit = "shell:emit";
}  // namespace builtin

}  // namespace tavrel::shell
