#pragma once
// Discord OAuth2 tokens: the saved one in discord_token.json (secrets sealed for the user), and
// new ones from the token endpoints: Discord's OAuth2 endpoint for the user's own application
// (codes and refreshes) and the StreamKit overlay's endpoint (codes).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_get.hpp"
#include "base/result.hpp"
#include "platform/data_protection.hpp"

namespace tavrel::discord {

struct Token {
    std::string client_id;
    std::string access_token;
    std::string refresh_token;  // empty when the endpoint gave none
    uint64_t expires_at = 0;    // Unix seconds
    bool operator==(const Token&) const = default;
};

inline constexpr uint64_t STREAMKIT_DEFAULT_LIFETIME = 604'800;  // 7 days
inline constexpr uint64_t OAUTH2_DEFAULT_LIFETIME = 0;

// Where the token endpoints and the image CDN are; the product's come from the build settings.
struct DiscordEndpoints {
    std::string oauth2_token_url;     // ".../api/oauth2/token"
    std::string streamkit_token_url;  // ".../overlay/token"
    std::string cdn_origin;           // avatars, no trailing slash
    HttpOptions http;

    static DiscordEndpoints product();
};

// Roaming application data + identifier + "discord_token.json"; "./discord_token.json" when
// the known folder cannot be resolved.
std::filesystem::path discord_token_path();

// A token from the file's text: the object (members in any order, others ignored) or the array
// of the four values in order. Nothing for a missing member, a wrong type, a member named
// twice, a negative or fractional expiry, or a sealed secret that cannot be opened.
std::optional<Token> read_token_text(std::string_view text, const platform::DataProtection& protection);
std::optional<Token> load_discord_token(const std::filesystem::path& path,
                                        const platform::DataProtection& protection);

// The file form, secrets sealed; fails when they cannot be (a token is never written plain).
Result<std::string> token_file_text(const Token& token, const platform::DataProtection& protection);
// Replaces the file in one step (mode 0600); every failure is ignored.
void save_discord_token(const std::filesystem::path& path, const platform::DataProtection& protection,
                        const Token& token);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: letters, digits and !()*-._~ as they are, space as "+",
// every other byte as %XX.
std::string form_encode(const FormPairs& pairs);

// `a + b`, the largest value instead of wrapping.
inline uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A token endpoint's reply as a Token, at `now_unix_s`.
Result<Token> parse_token_response(const std::string& client_id, std::string_view body, uint64_t default_lifetime,
                                   uint64_t now_unix_s, bool language_tr);

struct TokenClient {
    const DiscordEndpoints& endpoints;
    uint64_t now_unix_s;
    bool language_tr;
};

// The OAuth2 endpoint: client_id, client_secret, then `pairs`.
Result<Token> request_discord_token(const TokenClient& client, const std::string& client_id,
                                    const std::string& client_secret, const FormPairs& pairs);
// The StreamKit endpoint: {"code": code}.
Result<Token> request_streamkit_token(const TokenClient& client, const std::string& client_id, const std::string& code);

}  // namespace tavrel::discord
