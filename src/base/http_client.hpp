#pragma once
// One blocking HTTP request on libcurl: a fresh client per request (no connection reuse), the
// proxy environment variables honoured, TLS verification on, redirects never followed, time
// limits and a body cap.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    size_t max_body = 4 * 1024 * 1024;
    // Plain http to any host. Only for a loopback service the caller knows.
    bool allow_plain_http = false;
    // Plain http when the address names a loopback host (127.0.0.1, localhost, [::1]);
    // everything else must be https. For services whose address is a setting that tests
    // point at a local server.
    bool allow_plain_http_to_loopback = false;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

// Either a reply, or why there is none: `transport` when no status arrived (name resolution,
// connection, TLS, an unsendable header, a refused scheme), else a failure while reading the
// body.
struct HttpOutcome {
    std::optional<HttpReply> reply;
    bool transport_failure = false;
    std::string description;
};

using HttpGetFn = std::function<HttpOutcome(const std::string& url, const std::vector<std::string>& headers)>;

HttpOutcome http_get(const std::string& url, const std::vector<std::string>& headers, const HttpOptions& options);

// POST of `body` as it stands; the caller names its type in `headers`.
HttpOutcome http_post(const std::string& url, const std::vector<std::string>& headers, std::string_view body,
                      const HttpOptions& options);

// Whether the address's host is a loopback name (127.0.0.1, localhost or [::1]).
bool is_loopback_url(const std::string& url);

}  // namespace tavrel
