#pragma once
// The page's own origin in a real web view, and the two scripts that carry the bridge across
// it. Kept free of any web-view header so the rules are tested without a window.

#include <string>
#include <string_view>

namespace tavrel::shell {

// The page is served under our own scheme; this is its one origin.
inline constexpr std::string_view kAssetScheme = "tavrel";
inline constexpr std::string_view kAssetOrigin = "tavrel://localhost";

// The address the web view loads for the configuration's entry ("index.html").
std::string asset_uri(std::string_view url);

// True when `uri` belongs to the asset origin: scheme, host and no port or user part. The page
// may invoke only from there, and the web view never navigates anywhere else.
bool is_asset_uri(std::string_view uri);

// The name of the script message handler the page posts to.
inline constexpr std::string_view kMessageHandler = "tavrel";

// Defines `window.__TAVREL_IPC__` before any page script runs.
std::string ipc_user_script();

// The script that hands one message (JSON text of the bridge) to the page. The text travels as
// a string literal (ASCII only, every quote escaped) that the page parses, so nothing in it can
// ever run as script, whatever it holds.
std::string delivery_script(std::string_view message);

}  // namespace tavrel::shell
