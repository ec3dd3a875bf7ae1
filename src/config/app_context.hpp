#pragma once
// The application's configuration record: identity, the one window `main`, the icon, the
// self-update settings, the embedded page and the grant for the shell's built-in commands.
// Every value is fixed when the executable is built.

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/context.hpp"

namespace tavrel::config {

inline constexpr std::string_view PRODUCT_NAME = "Tavrel";
inline constexpr std::string_view VERSION = "0.1.2";
inline constexpr std::string_view IDENTIFIER = "com.halvo.tavrel";
inline constexpr std::string_view SHORT_NAME = "tavrel";
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view MAIN_CAPABILITY = "main-capability";

// Built from the generated tables; `assets` must outlive the record.
shell::Context build_app_context(const shell::AssetTable& assets);

// Generated at build time from config/.
std::string_view updater_pubkey();                 // base64 of config/updater.pub
std::span<const std::uint8_t> window_icon_rgba();  // config/icons/icon-32x32.rgba
// The program's icon as PNG files, 32, 128 and 256 pixels square (config/icons).
std::span<const std::uint8_t> theme_icon_32_png();
std::span<const std::uint8_t> theme_icon_128_png();
std::span<const std::uint8_t> theme_icon_256_png();

}  // namespace tavrel::config
