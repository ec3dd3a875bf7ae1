// A token endpoint's reply: a token has an access token and never expires before the time it
// was asked at; a refused reply's text hides the token values it carries.

#include <string>

#include "base/json_parse.hpp"
#include "discord/tokens.hpp"
#include "fuzz_support.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint64_t now = 1'700'000'000;
    const std::string_view body = fuzz::as_text(data, size);
    for (uint64_t lifetime : {uint64_t{0}, uint64_t{604800}}) {
        auto token = discord::parse_token_response("cid", body, lifetime, now, size % 2 == 0);
        if (token) {
            TAVREL_FUZZ_CHECK(!token->access_token.empty());
            TAVREL_FUZZ_CHECK(token->expires_at >= now);
            TAVREL_FUZZ_CHECK(token->client_id == "cid");
            continue;
        }
        TAVREL_FUZZ_CHECK(!token.error().empty());
        auto reply = parse_json_limited<SortedJson>(body);
        if (!reply || !reply->is_object()) continue;
        auto refresh = reply->find("refresh_token");
        if (refresh != reply->end() && refresh->is_string() && !refresh->get_ref<const std::string&>().empty())
            TAVREL_FUZZ_CHECK(token.error().find("[hidden]") != std::string::npos);
    }
    return 0;
}
