// discord_token.json as the session reads it: whatever is read back is written sealed and read
// again as the same token; the written file holds the secrets sealed only.

#include <string>

#include "base/json.hpp"
#include "discord/tokens.hpp"
#include "fuzz_support.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchDir scratch;
    static const platform::DataProtection protection(scratch.path() / "user.key");
    auto token = discord::read_token_text(fuzz::as_text(data, size), protection);
    if (!token) return 0;
    auto text = discord::token_file_text(*token, protection);
    TAVREL_FUZZ_CHECK(text.ok());
    TAVREL_FUZZ_CHECK(discord::read_token_text(*text, protection) == token);
    // Both secrets stand sealed in the file (an empty refresh token stays empty).
    auto written = SortedJson::parse(*text);
    TAVREL_FUZZ_CHECK(platform::is_protected_text(written["access_token"].get<std::string>()));
    const std::string refresh = written["refresh_token"].get<std::string>();
    TAVREL_FUZZ_CHECK(token->refresh_token.empty() ? refresh.empty() : platform::is_protected_text(refresh));
    return 0;
}
