#include "shell/web_origin.hpp"

#include "base/json.hpp"

namespace tavrel::shell {

std::string asset_uri(std::string_view url) {
    std::string uri(kAssetOrigin);
    if (url.empty() || url.front() != '/') uri += '/';
    uri += url;
    return uri;
}

bool is_asset_uri(std::string_view uri) {
    if (!uri.starts_with(kAssetOrigin)) return false;
    std::string_view rest = uri.substr(kAssetOrigin.size());
    // "tavrel://localhost.example", "tavrel://localhost:8080" and the like are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string ipc_user_script() {
    std::string name(kMessageHandler);
    return "(function(){var h=window.webkit.messageHandlers['" + name +
           "'];Object.defineProperty(window,'__TAVREL_IPC__',{value:Object.freeze({"
           "postMessage:function(text){h.postMessage(String(text));}})});})();";
}

std::string delivery_script(std::string_view message) {
    // ensure_ascii leaves U+2028/U+2029 and every other non-ASCII character escaped; bytes that
    // are not UTF-8 are replaced rather than thrown.
    std::string literal = Json(std::string(message)).dump(-1, ' ', true, Json::error_handler_t::replace);
    return "window.__TAVREL_DELIVER__&&window.__TAVREL_DELIVER__(JSON.parse(" + literal + "));";
}

}  // namespace tavrel::shell
