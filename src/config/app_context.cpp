#include "config/app_context.hpp"

#include "tavrel_build_settings.hpp"

namespace tavrel::config {

namespace {

shell::WindowConfig main_window() {
    shell::WindowConfig w;
    w.label = std::string(MAIN_WINDOW);
    w.url = "index.html";
    w.title = std::string(PRODUCT_NAME);
    w.width = 640;
    w.height = 480;
    w.center = false;
    w.create = true;
    w.visible = false;  // the setup hook shows it
    w.focus = false;    // never steal the keyboard from the user's application
    w.focusable = true;
    w.transparent = true;
    w.decorations = false;
    w.shadow = false;
    w.always_on_top = true;
    w.always_on_bottom = false;
    w.skip_taskbar = true;
    w.resizable = false;
    w.maximizable = false;
    w.minimizable = false;
    w.closable = true;
    w.fullscreen = false;
    w.maximized = false;
    w.visible_on_all_workspaces = false;
    w.content_protected = false;
    w.drag_drop_enabled = true;
    w.incognito = false;
    w.zoom_hotkeys_enabled = false;
    w.devtools = false;
    return w;
}

// The built-ins this shell serves, by permission set, and the facilities' own sets, which the
// page reaches only through the program's commands and which are therefore never granted.
std::vector<shell::Permission> permission_catalogue() {
    return {
        {"core:app:default", {std::string(shell::builtin::app_version)}},
        {"core:event:default",
         {std::string(shell::builtin::listen), std::string(shell::builtin::unlisten), std::string(shell::builtin::emit)}},
        {"autostart:default", {"autostart:enable", "autostart:disable", "autostart:is_enabled"}},
        {"updater:default", {"updater:check", "updater:download", "updater:install"}},
    };
}

}  // namespace

shell::Context build_app_context(const shell::AssetTable& assets) {
    shell::Context c;
    c.identity = {std::string(PRODUCT_NAME), std::string(VERSION), std::string(IDENTIFIER), std::string(SHORT_NAME)};
    c.frontend_dist = "../dist";
    c.dev_url = "http://localhost:1420";
    c.windows = {main_window()};
    c.icon = {32, 32, window_icon_rgba()};
    c.updater = {{std::string(update_endpoint)}, std::string(updater_pubkey())};
    c.assets = &assets;
    c.permissions = permission_catalogue();
    c.capabilities = {{std::string(MAIN_CAPABILITY),
                       {std::string(MAIN_WINDOW)},
                       true,
                       {"core:app:default", "core:event:default"}}};
    return c;
}

}  // namespace tavrel::config
