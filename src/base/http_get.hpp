#pragma once
// One blocking HTTP request (GET, or POST of a body) on libcurl: a fresh client per request (no connection reuse), the proxy
// environment variables honoured, time limits and a body cap. Redirects are not followed unless
// asked for, and then only to HTTPS. Bodies arrive as sent (no content decoding), so an
// announced length matches the bytes received.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// Called for each chunk of a 2xx body with its length and the announced total, if any.
using HttpChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    size_t max_body = 4 * 1024 * 1024;
    bool allow_plain_http = false;  // only for a loopback service
    // Plain http when the address names a loopback host, https for every other: for services
    // whose address is a setting that tests point at a local server.
    bool allow_plain_http_to_loopback = false;
    long max_redirects = 0;         // 0: a redirect is the reply itself
    HttpChunkFn on_chunk;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

// Either a reply, or why there is none: `transport` when no status arrived (name resolution,
// connection, TLS, an unsendable header), else a failure while reading the body.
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

// "localhost", "::1" or 127.x.x.x.
bool is_loopback_host(std::string_view host);

// The scheme and host of an absolute URL, lower-cased, as libcurl reads them; nothing when it
// does not parse.
struct UrlParts {
    std::string scheme;
    std::string host;
};
std::optional<UrlParts> url_parts(const std::string& url);

// Whether the address's host is a loopback one.
bool is_loopback_url(const std::string& url);

}  // namespace tavrel
