#pragma once
// One blocking HTTP GET on libcurl: a fresh client per request (no connection reuse), the proxy
// environment variables honoured, redirects never followed, time limits and a body cap.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::limits {

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    size_t max_body = 4 * 1024 * 1024;
    bool allow_plain_http = false;  // only for a loopback service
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

}  // namespace tavrel::limits
