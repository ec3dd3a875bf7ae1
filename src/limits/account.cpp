/*
 * Reads a web account's usage in two requests. The first fetches the organization list and picks
 * an entry whose capabilities include "chat", falling back to the first entry. The second fetches
 * that organization's usage, whose five-hour and seven-day windows become an AccountUsage. The
 * constructor decides once whether requests may be sent at all: only HTTPS, or plain http to a
 * loopback host, qualifies. step caches the key and the organization uuid across calls, and every
 * error text is worded in English or Turkish from the shared flag at the moment it is built.
 */
#include "limits/account.hpp"

#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "limits/text.hpp"

namespace tavrel::limits {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
};

// "scheme://host[:port]" with an optional trailing slash.
std::optional<Origin> parse_origin(std::string_view url) {
    size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    Origin o;
    o.scheme = std::string(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Any path, query, fragment or userinfo character rejects the URL, so only a bare origin
    // passes.
    if (rest.empty() || rest.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
    // A bracketed literal such as "[::1]:8080" gives the host "::1", the form is_loopback compares
    // against.
    if (rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        o.host = std::string(rest.substr(1, close - 1));
    } else {
        o.host = std::string(rest.substr(0, rest.find(':')));
    }
    // Inputs such as "[]" or ":80" leave the host empty and are rejected.
    if (o.host.empty()) return std::nullopt;
    return o;
}

// This is a textual test only: names other than "localhost" are never resolved, and any "127."
// prefix counts.
bool is_loopback(std::string_view host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Rejects control bytes other than tab, and DEL, so a CR or LF can never end the Cookie header
// early; bytes 0x80 and above pass.
bool header_safe(std::string_view key) {
    for (char ch : key) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

std::optional<int64_t> reset_time(const SortedJson& v) {
    if (v.is_string()) return parse_rfc3339_ms(v.get_ref<const std::string&>());
    if (!v.is_number_integer()) return std::nullopt;
    int64_t n;
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        // An unsigned value above INT64_MAX is refused rather than wrapped to a negative time.
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        n = static_cast<int64_t>(u);
    } else {
        n = v.get<int64_t>();
    }
    // For example, 1700000000 is below 10^10 and so is taken as seconds and scaled, while
    // 1700000000000 is kept as milliseconds.
    return n < 10'000'000'000 ? seconds_to_ms(n) : std::optional<int64_t>(n);
}

}  // namespace

std::optional<UsageWindow> read_account_window(const SortedJson& value, int64_t fetched_at) {
    if (!value.is_object()) return std::nullopt;
    auto util = value.find("utilization");
    auto resets = value.find("resets_at");
    // Both members are required and utilization must be numeric; a float resets_at is refused by
    // reset_time.
    if (util == value.end() || resets == value.end() || !util->is_number()) return std::nullopt;
    auto at = reset_time(*resets);
    if (!at) return std::nullopt;
    // A reset at or before the fetch time means the window has already rolled over, so its use is
    // reported as 0. Otherwise utilization 42 becomes 0.42.
    return UsageWindow{*at > fetched_at ? util->get<double>() / 100.0 : 0.0, *at};
}

ClaudeAccount::ClaudeAccount(std::string base_url, const std::atomic<bool>& language_tr, Clock& clock,
                             HttpOptions http, HttpGetFn get)
    : base_(std::move(base_url)), language_tr_(language_tr), clock_(clock), get_(std::move(get)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    // If the URL does not parse, host_ is the whole base and base_ok_ stays false, so every
    // request fails with the HTTPS message.
    if (auto origin = parse_origin(base_)) {
        host_ = origin->host;
        bool loopback_http = origin->scheme == "http" && is_loopback(origin->host);
        base_ok_ = origin->scheme == "https" || loopback_http;
        // Plain http is enabled only in the options captured by the default getter; an injected
        // getter never sees them.
        http.allow_plain_http = loopback_http;
    } else {
        host_ = base_;
    }
    if (!get_) {
        get_ = [http](const std::string& url, const std::vector<std::string>& headers) {
            return http_get(url, headers, http);
        };
    }
}

std::string ClaudeAccount::unexpected_response_message() const {
    return tr() ? host_ + " beklenmeyen bir yanıt verdi" : host_ + " sent an unexpected response";
}

Result<SortedJson> ClaudeAccount::claude_api_get(const std::string& key, const std::string& url) const {
    auto unreachable = [&](const std::string& description) {
        return tavrel::error(tr() ? host_ + "'ye ulaşılamadı: " + description
                          : "Couldn't reach " + host_ + ": " + description);
    };
    // Checked here so the key can never add lines to the request, and never echoed.
    if (!header_safe(key)) return unreachable("the session key contains a character that cannot be sent");
    // Both checks run before any network traffic, so a refused key or base never sends a request.
    if (!base_ok_) return unreachable("the service address must use HTTPS");

    HttpOutcome got = get_(url, {"Cookie: sessionKey=" + key, "User-Agent: " + std::string(CLAUDE_USER_AGENT),
                                 "Accept: application/json", "Referer: " + base_ + "/settings/usage"});
    // Only transport failures get the "Couldn't reach" wording; any other failure description is
    // passed on as it is.
    if (!got.reply) {
        if (got.transport_failure) return unreachable(got.description);
        return tavrel::error(got.description);
    }
    const HttpReply& reply = *got.reply;
    // The body is checked before the status is looked at, so even an error page with bad bytes
    // reports this text.
    if (!is_valid_utf8(reply.body)) return tavrel::error("the response body is not valid UTF-8");
    switch (reply.status) {
        case 200:
            // Malformed JSON, or JSON past the parser's limits, is reported as an unexpected
            // response.
            if (auto value = parse_json_limited<SortedJson>(reply.body)) return std::move(*value);
            return tavrel::error(unexpected_response_message());
        case 401:
            break;
        case 403:
            // A 403 whose body names the challenge is reported as a block; any other 403 falls
            // through to the invalid-key text, just as 401 does.
            if (reply.body.find("cloudflare") != std::string::npos || reply.body.find("challenge") != std::string::npos)
                return tavrel::error(tr() ? host_ + " isteği engelledi (Cloudflare), tekrar denenecek"
                                  : host_ + " blocked the request (Cloudflare), retrying");
            break;
        case 429:
            return tavrel::error(tr() ? host_ + " çok sık istek dedi, biraz bekleniyor"
                              : host_ + " says too many requests, waiting a bit");
        default:
            return tavrel::error(tr() ? host_ + " hata döndü (HTTP " + std::to_string(reply.status) + ")"
                              : host_ + " returned an error (HTTP " + std::to_string(reply.status) + ")");
    }
    return tavrel::error(text("The session key is invalid or expired", "Oturum anahtarı geçersiz ya da süresi dolmuş"));
}

// The organization is cleared so that the next step lists organizations again. usage_ is kept, so
// the last good values stay visible next to the error.
void ClaudeAccount::fail(std::string message) {
    diag(host_ + " usage: " + message);
    error_ = std::move(message);
    organization_.reset();
}

void ClaudeAccount::step(const std::string& key) {
    // A new key drops everything cached for the old one, including a changed-to-empty key, which
    // then makes no requests.
    if (key != key_) {
        key_ = key;
        usage_.reset();
        organization_.reset();
        error_.reset();
    }
    if (key_.empty()) return;

    if (!organization_) {
        auto list = claude_api_get(key_, base_ + "/api/organizations");
        if (!list) return fail(list.error());
        if (!list->is_array())
            return fail(text("Couldn't read the organization list", "Organizasyon listesi okunamadı"));
        const SortedJson* chosen = nullptr;
        // The first object whose capabilities array holds the string "chat" wins; array order
        // decides between several matches.
        for (const auto& org : *list) {
            if (!org.is_object()) continue;
            auto caps = org.find("capabilities");
            if (caps == org.end() || !caps->is_array()) continue;
            bool chat = false;
            for (const auto& c : *caps) chat = chat || (c.is_string() && c.get_ref<const std::string&>() == "chat");
            if (chat) {
                chosen = &org;
                break;
            }
        }
        // The fallback takes the first element even if it lacks capabilities; the check below
        // still requires an object with a string uuid.
        if (!chosen && !list->empty()) chosen = &(*list)[0];
        if (!chosen || !chosen->is_object() || !chosen->contains("uuid") || !(*chosen)["uuid"].is_string())
            return fail(text("No organization on this account", "Hesapta organizasyon bulunamadı"));
        organization_ = (*chosen)["uuid"].get<std::string>();
    }

    // The uuid is encoded as a single path segment, so a '/' in it cannot change the path.
    auto reply = claude_api_get(key_, base_ + "/api/organizations/" + percent_encode_segment(*organization_) + "/usage");
    if (!reply) return fail(reply.error());
    AccountUsage usage;
    // The time is taken before the windows are read, because read_account_window compares each
    // reset against it.
    usage.fetched_at = clock_.now_unix_ms();
    // A non-object reply still succeeds, with zero use. A missing five_hour leaves its use at 0
    // and its reset at 0.
    if (reply->is_object()) {
        if (auto it = reply->find("five_hour"); it != reply->end()) {
            if (auto w = read_account_window(*it, usage.fetched_at)) {
                usage.five_hour_used = w->used;
                usage.five_hour_resets_at = w->resets_at;
            }
        }
        if (auto it = reply->find("seven_day"); it != reply->end()) usage.weekly = read_account_window(*it, usage.fetched_at);
    }
    usage_ = usage;
    // The error is cleared only after a full success.
    error_.reset();
}

}  // namespace tavrel::limits
