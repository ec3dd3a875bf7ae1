/*
 * Performs one blocking GET or POST per call on a fresh curl handle. Redirects are optional and
 * stay on https, a chunk callback reports progress on 2xx bodies, and the body buffer is sized
 * from the announced length. perform hands curl a Sink holding the handle and options, and the
 * write callback enforces the cap and reports chunks. url_parts and is_loopback_host decide
 * whether plain http is allowed, and every curl entry point here calls init_once first.
 */
#include "base/http_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tavrel {

namespace {

// Called by both perform and url_parts, so whichever runs first initialises curl, and only once.
void init_once() {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The handle lets the callback query the announced length and status mid-transfer. options points
// at the caller's options, which outlive the transfer because perform blocks.
struct Sink {
    CURL* curl = nullptr;
    const HttpOptions* options = nullptr;
    std::string body;
    bool overflowed = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    const size_t max_body = sink->options->max_body;
    // Checked before anything is appended, so the body never exceeds max_body. A crossing chunk is
    // rejected whole.
    if (sink->body.size() + n > max_body) {
        sink->overflowed = true;
        return 0;  // ends the transfer
    }
    curl_off_t length = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The body is held once: room for the announced length at the first chunk, else growth
    // that never asks for more than the cap.
    if (sink->body.capacity() < sink->body.size() + n) {
        // Example: with a cap of 100, a first 10-byte chunk announcing 60 reserves 60. With no
        // announced length it reserves 10, then 20 on the next 10-byte chunk, doubling but never
        // past 100.
        size_t room = std::max(sink->body.size() + n, sink->body.capacity() * 2);
        if (sink->body.empty() && length >= 0 && static_cast<uint64_t>(length) <= max_body)
            room = std::max(room, static_cast<size_t>(length));
        sink->body.reserve(std::min(room, max_body));
    }
    sink->body.append(data, n);
    if (sink->options->on_chunk) {
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        // Progress is reported only for 2xx replies. total is empty when curl reports -1, an
        // unknown length.
        if (status >= 200 && status < 300) {
            std::optional<std::uint64_t> total;
            if (length >= 0) total = static_cast<std::uint64_t>(length);
            sink->options->on_chunk(n, total);
        }
    }
    return n;
}

// Casts through unsigned char, since tolower on a negative char value is undefined.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

HttpOutcome perform(const std::string& url, const std::vector<std::string>& headers, const std::string_view* post_body,
                    const HttpOptions& options) {
    init_once();

    HttpOutcome out;
    CURL* curl = curl_easy_init();
    if (!curl) {
        out.transport_failure = true;
        out.description = "the HTTP client could not be created";
        return out;
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    Sink sink{curl, &options, {}, false};
    char errbuf[CURL_ERROR_SIZE] = {};

    // Plain http is allowed to any host when asked, or else only to a host url_parts and
    // is_loopback_host accept.
    const bool plain = options.allow_plain_http || (options.allow_plain_http_to_loopback && is_loopback_url(url));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (post_body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, post_body->empty() ? "" : post_body->data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // With max_redirects 0, a 3xx reply is returned as it is. Otherwise curl follows up to that
    // many hops.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
    // Wherever a redirect leads, it never leaves TLS.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    // An announced length over the cap is refused before any of the body is taken.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);

    if (code == CURLE_OK) {
        out.reply = HttpReply{status, std::move(sink.body)};
        return out;
    }
    // A failure is a transport failure only when no status arrived.
    out.transport_failure = status == 0;
    // CURLE_FILESIZE_EXCEEDED comes from the announced-length check and overflowed comes from the
    // write callback. Both report the same size message.
    if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) {
        out.description = "the response body is larger than " + std::to_string(options.max_body) + " bytes";
    } else {
        out.description = errbuf[0] ? errbuf : curl_easy_strerror(code);
    }
    return out;
}

}  // namespace

HttpOutcome http_get(const std::string& url, const std::vector<std::string>& headers, const HttpOptions& options) {
    return perform(url, headers, nullptr, options);
}

HttpOutcome http_post(const std::string& url, const std::vector<std::string>& headers, std::string_view body,
                      const HttpOptions& options) {
    return perform(url, headers, &body, options);
}

// A URL that does not parse is not loopback.
bool is_loopback_url(const std::string& url) {
    auto parts = url_parts(url);
    return parts && is_loopback_host(parts->host);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.x.x.x as an address, not a name that begins so ("127.0.0.1.example.com").
    if (!host.starts_with("127.")) return false;
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Returns nothing when curl cannot make a handle, the URL does not parse, or no scheme is found. A
// URL with a scheme but no host yields an empty host.
std::optional<UrlParts> url_parts(const std::string& url) {
    init_once();
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<UrlParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
            // A URL without a host (file:///...) has an empty one.
            const bool has_host = curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK;
            parts = UrlParts{lower(scheme), has_host ? lower(host) : std::string()};
        }
        // curl_free accepts null, so both pointers are freed whether or not each get succeeded.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return parts;
}

}  // namespace tavrel
