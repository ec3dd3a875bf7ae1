// A voice state and a notification as the Discord client sends them, read into what the page
// shows: image addresses stay on the CDN with safe path parts, icons are https or data, and
// the default avatar index is one of the six.

#include <set>
#include <string>

#include "base/json_parse.hpp"
#include "base/utf.hpp"
#include "discord/voice.hpp"
#include "fuzz_support.hpp"

using namespace tavrel;

namespace {

bool safe_part(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    TAVREL_FUZZ_CHECK(discord::default_avatar_index(text) < 6);
    auto value = parse_json_limited<SortedJson>(text);
    if (!value) return 0;
    const std::string cdn = "https://cdn.test";
    const std::set<std::string> speaking = {discord::voice_state_user_id(*value)};
    const auto member = discord::voice_member_of(*value, speaking, "100", cdn);
    TAVREL_FUZZ_CHECK(!member.name.empty());
    TAVREL_FUZZ_CHECK(member.avatarUrl.starts_with(cdn + "/"));
    const std::string path = member.avatarUrl.substr(cdn.size());
    if (path.starts_with("/avatars/")) {
        const std::string rest = path.substr(9, path.size() - 9 - std::string(".png?size=64").size());
        const size_t slash = rest.find('/');
        TAVREL_FUZZ_CHECK(slash != std::string::npos);
        TAVREL_FUZZ_CHECK(safe_part(rest.substr(0, slash)) && safe_part(rest.substr(slash + 1)));
    } else {
        TAVREL_FUZZ_CHECK(path.size() == std::string("/embed/avatars/0.png").size());
        TAVREL_FUZZ_CHECK(path[15] >= '0' && path[15] <= '5');
    }
    const Json notice = discord::notification_payload(*value);
    const std::string icon = notice["iconUrl"].get<std::string>();
    const std::string scheme = ascii_lower(icon.substr(0, 8));
    TAVREL_FUZZ_CHECK(icon.empty() || scheme.starts_with("https://") || scheme.starts_with("data:"));
    (void)notice.dump(-1, ' ', false, Json::error_handler_t::replace);
    return 0;
}
