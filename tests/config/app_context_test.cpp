/*
 * Checks what build_app_context produces: the product identity, a single window labelled main with
 * a fixed size and flags, a 32 by 32 icon, the updater settings and the grant of commands. The
 * asset table passed in is kept by address. The updater key is decoded with libsodium and compared
 * with the key file in the source tree.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

#include "config/app_context.hpp"

namespace tavrel::config {
namespace {

TEST(AppContext, IdentityAndTheOneWindow) {
    shell::AssetTable none;
    const shell::Context c = build_app_context(none);
    EXPECT_EQ(c.identity.product_name, "Tavrel");
    EXPECT_EQ(c.identity.version, "0.1.2");
    EXPECT_EQ(c.identity.identifier, "com.halvo.tavrel");
    EXPECT_EQ(c.identity.short_name, "tavrel");
    // The context points at the table it was handed, so that table has to outlive the context.
    EXPECT_EQ(c.assets, &none);

    ASSERT_EQ(c.windows.size(), 1u);
    const shell::WindowConfig& w = c.windows[0];
    // Looking a window up by its label returns a pointer into windows, not a separate copy.
    EXPECT_EQ(c.window("main"), &w);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Tavrel");
    EXPECT_EQ(w.width, 640);
    EXPECT_EQ(w.height, 480);
    // An unset x and y and center off leave the placement to the code that later shows the window.
    EXPECT_FALSE(w.x || w.y || w.center);
    // Created hidden, without taking the focus, above everything, frameless and see-through.
    EXPECT_TRUE(w.create && !w.visible && !w.focus && w.focusable);
    EXPECT_TRUE(w.transparent && !w.decorations && !w.shadow);
    EXPECT_TRUE(w.always_on_top && !w.always_on_bottom && w.skip_taskbar);
    EXPECT_FALSE(w.resizable || w.maximizable || w.minimizable || w.fullscreen || w.maximized);
    EXPECT_TRUE(w.closable && w.drag_drop_enabled);
    EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.devtools || w.visible_on_all_workspaces ||
                 w.content_protected);

    EXPECT_EQ(c.icon.width, 32u);
    EXPECT_EQ(c.icon.height, 32u);
    // 4096 bytes is 32 times 32 pixels at four bytes each.
    EXPECT_EQ(c.icon.rgba.size(), 4096u);
}

TEST(AppContext, UpdateSettingsCarryTheProjectsPublicKey) {
    const shell::Context c = build_app_context(shell::embedded_assets());
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(c.updater.endpoints[0].ends_with("/latest.json"));

    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    // The buffer starts at the encoded length, which is always more than base64 decodes to. It is
    // then cut to the length libsodium reports.
    std::string decoded(c.updater.pubkey.size(), '\0');
    size_t length = 0;
    // The ORIGINAL variant is the standard padded alphabet. A return of zero means the whole text
    // decoded.
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                                c.updater.pubkey.data(), c.updater.pubkey.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    decoded.resize(length);
    std::ifstream in(std::string(TAVREL_SOURCE_DIR) + "/config/updater.pub", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The configured key must match the file byte for byte, including its first comment line.
    EXPECT_EQ(decoded, file);
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
    // The secret half never sits beside it.
    EXPECT_EQ(file.find("secret"), std::string::npos);
}

TEST(AppContext, TheGrantCoversTheFourBuiltinsOfTheMainWindowsOwnPage) {
    const shell::Context c = build_app_context(shell::embedded_assets());
    struct Case {
        const char* window;
        bool local;
        std::string_view command;
        bool allowed;
    };
    // Only the four builtins pass, and only for the window labelled main while it shows local
    // content. Any other command, a page that is not local, or another window is refused.
    for (const auto& t : {
             Case{"main", true, shell::builtin::app_version, true},
             Case{"main", true, shell::builtin::listen, true},
             Case{"main", true, shell::builtin::unlisten, true},
             Case{"main", true, shell::builtin::emit, true},
             Case{"main", true, "autostart:enable", false},
             Case{"main", true, "updater:check", false},
             Case{"main", true, "shell:exit", false},
             Case{"main", false, shell::builtin::app_version, false},
             Case{"other", true, shell::builtin::app_version, false},
         })
        EXPECT_EQ(c.allows(t.window, t.local, t.command), t.allowed) << t.window << " " << t.local << " " << t.command;
}

}  // namespace
}  // namespace tavrel::config
