/*
 * Reads, writes and fetches Discord tokens. The saved form is a JSON object whose access and
 * refresh tokens are sealed with platform::DataProtection, and loading opens them again. A missing
 * member, a wrong type or a secret that fails to open gives no token at all rather than a partial
 * one. Fetching goes through post_for_token, which turns transport and HTTP failures into error
 * texts in the chosen language, and parse_token_response then builds the Token, turning a relative
 * lifetime into an absolute expiry at the caller's clock.
 */
#include "discord/tokens.hpp"

#include <filesystem>
#include <system_error>

#include "base/json.hpp"
#include "base/json_parse.hpp"
#include "discord/rpc.hpp"
#include "platform/files.hpp"
#include "program/app_dirs.hpp"
#include "tavrel_build_settings.hpp"

namespace tavrel::discord {

namespace {

constexpr std::string_view kTokenFile = "discord_token.json";

// A secret as the file holds it: sealed, or plain (read as it stands; the next save seals it).
std::optional<std::string> open_secret(const SortedJson& value, const platform::DataProtection& protection) {
    if (!value.is_string()) return std::nullopt;
    auto opened = platform::open_text(protection, value.get_ref<const std::string&>());
    if (!opened) return std::nullopt;  // sealed for another user or key: no token
    return std::move(*opened);
}

std::optional<Token> token_from(const SortedJson& client_id, const SortedJson& access, const SortedJson& refresh,
                                const SortedJson& expires, const platform::DataProtection& protection) {
    // Every field must have the right type and both secrets must open, or the whole token is
    // refused; the expiry must be an unsigned integer, so -1 or 1.5 fails here.
    if (!client_id.is_string() || !expires.is_number_unsigned()) return std::nullopt;
    auto a = open_secret(access, protection);
    auto r = open_secret(refresh, protection);
    if (!a || !r) return std::nullopt;
    return Token{client_id.get<std::string>(), std::move(*a), std::move(*r), expires.get<uint64_t>()};
}

// The reply for an error text: the token values are replaced, so the text shown and logged
// never carries one.
SortedJson redacted(SortedJson reply) {
    if (!reply.is_object()) return reply;
    // A non-object reply is returned untouched. A present value other than null or an empty string
    // is masked whatever its type: {"access_token":"abc"} becomes {"access_token":"[hidden]"},
    // while {"access_token":""} stays as it is.
    for (const char* key : {"access_token", "refresh_token"}) {
        auto it = reply.find(key);
        if (it == reply.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
            continue;
        *it = "[hidden]";
    }
    return reply;
}

Result<Token> post_for_token(const TokenClient& client, const std::string& url, const std::string& content_type,
                             const std::string& body, const std::string& client_id, uint64_t default_lifetime,
                             std::string_view failed_en, std::string_view failed_tr) {
    HttpOptions options = client.endpoints.http;
    options.allow_plain_http_to_loopback = true;  // tests' local endpoints only; the product's are https
    HttpOutcome got = http_post(url, {"Content-Type: " + content_type}, body, options);
    const std::string failed(client.language_tr ? failed_tr : failed_en);
    // A transport failure gets the language's prefix, while a body that could not be read reports
    // only its own description.
    if (!got.reply) {
        if (got.transport_failure) return error(failed + got.description);
        return error(got.description);  // the body could not be read
    }
    // Any status of 400 or more fails with only the code, such as "...http status: 401"; the reply
    // body is left out of the text.
    if (got.reply->status >= 400) return error(failed + "http status: " + std::to_string(got.reply->status));
    return parse_token_response(client_id, got.reply->body, default_lifetime, client.now_unix_s, client.language_tr);
}

}  // namespace

// Each URL is a build-configured origin with its path appended; the CDN origin is kept bare so
// avatar paths can be added to it.
DiscordEndpoints DiscordEndpoints::product() {
    HttpOptions http;
    http.max_body = 1024 * 1024;  // a token reply is a few hundred bytes
    return DiscordEndpoints{std::string(config::discord_api_origin) + "/api/oauth2/token",
                            std::string(config::streamkit_origin) + "/overlay/token",
                            std::string(config::discord_cdn_origin), http};
}

std::filesystem::path discord_token_path() {
    if (auto dir = common::roaming_app_dir()) return *dir / kTokenFile;
    // This fallback is relative, so it resolves against the process's current directory when it is
    // used.
    return std::filesystem::path(".") / kTokenFile;
}

std::optional<Token> read_token_text(std::string_view text, const platform::DataProtection& protection) {
    // Duplicate keys make the parse fail, so a file cannot hold two access tokens and have one of
    // them picked silently.
    auto doc = parse_json_unique_keys<SortedJson>(text);
    if (!doc) return std::nullopt;
    if (doc->is_array()) {
        if (doc->size() != 4) return std::nullopt;
        return token_from((*doc)[0], (*doc)[1], (*doc)[2], (*doc)[3], protection);
    }
    if (!doc->is_object()) return std::nullopt;
    // operator[] on the non-const document would insert a null for an absent key, so every
    // member's presence is checked first.
    for (const char* key : {"client_id", "access_token", "refresh_token", "expires_at"})
        if (!doc->contains(key)) return std::nullopt;
    return token_from((*doc)["client_id"], (*doc)["access_token"], (*doc)["refresh_token"], (*doc)["expires_at"],
                      protection);
}

std::optional<Token> load_discord_token(const std::filesystem::path& path, const platform::DataProtection& protection) {
    // A token file is a few hundred bytes.
    constexpr uint64_t token_file_max_bytes = 64 << 10;
    // The cap of 64 << 10 = 65536 bytes is passed to read_regular_file; any read failure means no
    // token.
    auto text = platform::read_regular_file(path, token_file_max_bytes);
    if (!text) return std::nullopt;
    return read_token_text(*text, protection);
}

Result<std::string> token_file_text(const Token& token, const platform::DataProtection& protection) {
    auto access = platform::protect_text(protection, token.access_token);
    if (!access) return Error{access.error()};
    std::string refresh;
    // An empty refresh token is stored as an empty string and is not sealed; a non-empty one must
    // seal, or no text is produced.
    if (!token.refresh_token.empty()) {
        auto sealed = platform::protect_text(protection, token.refresh_token);
        if (!sealed) return Error{sealed.error()};
        refresh = std::move(*sealed);
    }
    Json doc = {{"client_id", token.client_id},
                {"access_token", *access},
                {"refresh_token", refresh},
                {"expires_at", token.expires_at}};
    // Compact output with no indentation; the replace handler swaps invalid UTF-8 in any value for
    // U+FFFD instead of throwing.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void save_discord_token(const std::filesystem::path& path, const platform::DataProtection& protection,
                        const Token& token) {
    auto text = token_file_text(token, protection);
    if (!text) return;
    // A failure to create the folder is not checked; in that case the write below fails on its
    // own.
    if (path.has_parent_path()) (void)platform::create_dirs(path.parent_path());
    if (platform::write_file_atomic(path, *text, 0600)) {
        // An older file may have been readable by others; the tokens are the user's alone.
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ignored);
    }
}

std::string form_encode(const FormPairs& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Bytes are encoded one at a time, so UTF-8 text is percent-encoded byte by byte: the pair ("a
    // b", "x&y") gives "a+b=x%26y", and "é" gives "%C3%A9".
    auto encode = [](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("!()*-._~").find(static_cast<char>(c)) != std::string_view::npos) {
                out.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out.push_back('%');
                // High nibble first: '&' is 0x26, so 0x26 >> 4 = 2 and 0x26 & 15 = 6, giving
                // "%26".
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        encode(out, name);
        out.push_back('=');
        encode(out, value);
    }
    return out;
}

Result<Token> parse_token_response(const std::string& client_id, std::string_view body, uint64_t default_lifetime,
                                   uint64_t now_unix_s, bool language_tr) {
    // A body that is not JSON fails with the parser's own explanation and no token prefix.
    auto reply = parse_json_explained<SortedJson>(body);
    if (!reply) return Error{reply.error()};
    const SortedJson& r = *reply;
    if (r.is_object()) {
        auto access = r.find("access_token");
        if (access != r.end() && access->is_string() && !access->get_ref<const std::string&>().empty()) {
            Token token;
            token.client_id = client_id;
            token.access_token = access->get<std::string>();
            if (auto refresh = r.find("refresh_token"); refresh != r.end() && refresh->is_string())
                token.refresh_token = refresh->get<std::string>();
            uint64_t lifetime = default_lifetime;
            // A missing, negative or fractional expires_in falls back to the default. With now
            // 1000 and expires_in 3600, expires_at is 4600; with no expires_in, OAuth2's default
            // of 0 gives 1000, already due, and StreamKit's 604800 gives 605800.
            if (auto in = r.find("expires_in"); in != r.end() && in->is_number_unsigned())
                lifetime = in->get<uint64_t>();
            // Saturating, so an expires_in near 2^64 pins the expiry at UINT64_MAX instead of
            // wrapping into the past.
            token.expires_at = saturating_add(now_unix_s, lifetime);
            return token;
        }
    }
    return error((language_tr ? "Discord token alınamadı: " : "Couldn't get a Discord token: ") +
                 compact(redacted(r)));
}

Result<Token> request_discord_token(const TokenClient& client, const std::string& client_id,
                                    const std::string& client_secret, const FormPairs& pairs) {
    // The credentials come first and the caller's pairs follow in their given order, all
    // form-encoded into one body.
    FormPairs form = {{"client_id", client_id}, {"client_secret", client_secret}};
    form.insert(form.end(), pairs.begin(), pairs.end());
    return post_for_token(client, client.endpoints.oauth2_token_url, "application/x-www-form-urlencoded",
                          form_encode(form), client_id, OAUTH2_DEFAULT_LIFETIME, "Discord token request failed: ",
                          "Discord token isteği başarısız: ");
}

Result<Token> request_streamkit_token(const TokenClient& client, const std::string& client_id,
                                      const std::string& code) {
    // StreamKit receives only the code, with no secret; the given client_id is recorded in the
    // Token and is not sent.
    return post_for_token(client, client.endpoints.streamkit_token_url, "application/json",
                          compact(SortedJson{{"code", code}}), client_id, STREAMKIT_DEFAULT_LIFETIME,
                          "StreamKit token request failed: ", "StreamKit token isteği başarısız: ");
}

}  // namespace tavrel::discord
