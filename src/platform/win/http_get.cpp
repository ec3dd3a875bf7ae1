// HTTP through WinHTTP: the system's TLS and certificate store, and the system's proxy
// settings (the Windows counterpart of the proxy variables).
#include "base/http_get.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/win/wide.hpp"

namespace tavrel {
namespace {

// Lowers only ASCII capitals; every other byte, UTF-8 included, passes through unchanged.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    return text;
}

// WinHTTP's own codes have their texts in its module.
std::string winhttp_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // Codes 12000 to 12999 are looked up in winhttp.dll; for any other code the module handle is
    // ignored and the system table is used, and the text ends with the code in decimal, e.g.
    // "(12002)".
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (code >= 12000 && code < 13000 ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD n = ::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n > 0 && buffer ? platform::win::narrow(std::wstring_view(buffer, n)) : std::string("HTTP error");
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text + " (" + std::to_string(code) + ")";
}

// Owns one WinHTTP handle and closes it on destruction; not copyable. In perform the session,
// connection and request are declared in that order, so they close in reverse: request first,
// session last.
class Internet {
public:
    explicit Internet(HINTERNET h = nullptr) : h_(h) {}
    ~Internet() {
        if (h_) ::WinHttpCloseHandle(h_);
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

// An outcome with no reply, only a description; transport is true for failures before any reply
// and false for the refusal of an over-size announced body.
HttpOutcome failure(bool transport, std::string text) {
    HttpOutcome out;
    out.transport_failure = transport;
    out.description = std::move(text);
    return out;
}

HttpOutcome perform(const std::string& url, const std::vector<std::string>& headers, const std::string_view* post_body,
                    const HttpOptions& options) {
    // One deadline for the whole call, checked again in the body loop, so slow reading stays
    // bounded even when each read keeps inside WinHTTP's own timeouts.
    const auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
    auto parts = url_parts(url);
    const bool plain = options.allow_plain_http || (options.allow_plain_http_to_loopback && is_loopback_url(url));
    if (!parts || (parts->scheme != "https" && !(plain && parts->scheme == "http")))
        return failure(true, "the address is not one this client may use: " + url);

    const std::wstring wurl = platform::win::wide(url);
    URL_COMPONENTS crack{};
    crack.dwStructSize = sizeof crack;
    // A length of -1 with no buffer makes WinHttpCrackUrl point into wurl rather than copy, so
    // host and path are built from pointer and length while wurl is still alive.
    crack.dwHostNameLength = static_cast<DWORD>(-1);
    crack.dwUrlPathLength = static_cast<DWORD>(-1);
    crack.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wurl.c_str(), 0, 0, &crack)) return failure(true, winhttp_error_text(::GetLastError()));
    const std::wstring host(crack.lpszHostName, crack.dwHostNameLength);
    std::wstring path(crack.lpszUrlPath, crack.dwUrlPathLength);
    // The extra info holds the query and fragment, appended so they reach the request.
    path.append(crack.lpszExtraInfo, crack.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const bool tls = crack.nScheme == INTERNET_SCHEME_HTTPS;

    // The automatic proxy needs Windows 8.1; older systems and Wine take the configured one.
    HINTERNET opened = ::WinHttpOpen(L"Tavrel", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0);
    // Only when both opens fail does the error below apply.
    if (!opened)
        opened = ::WinHttpOpen(L"Tavrel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
    Internet session(opened);
    if (!session) return failure(true, winhttp_error_text(::GetLastError()));
    // Name resolution and connect get the connect limit; send and receive get the total limit, in
    // milliseconds.
    const int connect_ms = static_cast<int>(options.connect_timeout.count());
    const int total_ms = static_cast<int>(options.total_timeout.count());
    ::WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, total_ms, total_ms);

    // crack.nPort is the explicit port, or the scheme's default as WinHttpCrackUrl filled it in.
    Internet connection(::WinHttpConnect(session.get(), host.c_str(), crack.nPort, 0));
    if (!connection) return failure(true, winhttp_error_text(::GetLastError()));
    Internet request(::WinHttpOpenRequest(connection.get(), post_body ? L"POST" : L"GET", path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          tls ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failure(true, winhttp_error_text(::GetLastError()));

    // Redirects only from TLS (so never away from it), and only as many as asked for.
    DWORD policy = options.max_redirects > 0 && tls ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                                    : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // With no redirects asked for, the count keeps WinHTTP's default, but the policy set above
    // already forbids following any.
    if (options.max_redirects > 0) {
        DWORD most = static_cast<DWORD>(options.max_redirects);
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
    }
    // The wait for the reply's head has a limit of its own, longer than ours by default (and
    // none under Wine): a server that accepts and never answers must end within our time too.
    DWORD head_ms = static_cast<DWORD>(total_ms);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
    // Keep-alive is off, so the connection is not kept open for reuse after this request.
    DWORD no_reuse = WINHTTP_DISABLE_KEEP_ALIVE;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_reuse, sizeof no_reuse);

    std::wstring header_block;
    // Each header line gets its own CRLF; the block is passed with length -1, which tells WinHTTP
    // it is null-terminated.
    for (const auto& h : headers) header_block += platform::win::wide(h) + L"\r\n";
    // An empty POST body passes no data pointer but is still sent as a POST of zero length.
    const void* body = post_body && !post_body->empty() ? post_body->data() : WINHTTP_NO_REQUEST_DATA;
    // Total and optional lengths are both the body size, so the whole body goes out in this one
    // call.
    const DWORD body_size = post_body ? static_cast<DWORD>(post_body->size()) : 0;
    if (!::WinHttpSendRequest(request.get(), header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
                              header_block.empty() ? 0 : static_cast<DWORD>(-1L), const_cast<void*>(body), body_size,
                              body_size, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr))
        return failure(true, winhttp_error_text(::GetLastError()));

    DWORD status = 0;
    DWORD size = sizeof status;
    // Asked for as a number, so the status lands directly in status.
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return failure(true, winhttp_error_text(::GetLastError()));
    std::optional<std::uint64_t> total;
    wchar_t length_text[32];
    // The size is in bytes, not characters, as WinHttpQueryHeaders expects.
    DWORD length_size = sizeof length_text;
    if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                              &length_size, WINHTTP_NO_HEADER_INDEX)) {
        wchar_t* end = nullptr;
        const unsigned long long n = std::wcstoull(length_text, &end, 10);
        // Only a value wcstoull reads to its end counts; an absent or unreadable length leaves
        // total empty, which skips both the early refusal and the short-body check below.
        if (end && *end == 0 && end != length_text) total = n;
    }
    // An announced length over the cap is refused before any of the body is taken.
    if (total && *total > options.max_body)
        return failure(false, "the response body is larger than " + std::to_string(options.max_body) + " bytes");

    HttpOutcome out;
    std::string received;
    char buffer[16384];
    for (;;) {
        // On timeout or a failed read, out is returned with a description and no reply.
        if (std::chrono::steady_clock::now() > deadline) {
            out.description = "the transfer took longer than " + std::to_string(total_ms) + " ms";
            return out;
        }
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) {
            out.description = winhttp_error_text(::GetLastError());
            return out;
        }
        if (got == 0) break;
        // Checked before appending, so received never exceeds the cap: with max_body 100, 90 held
        // and 16 read, 106 is refused.
        if (received.size() + got > options.max_body) {
            out.description = "the response body is larger than " + std::to_string(options.max_body) + " bytes";
            return out;
        }
        received.append(buffer, got);
        // Progress is reported only for a 2xx reply, with this chunk's size and the announced
        // length if any.
        if (options.on_chunk && status >= 200 && status < 300) options.on_chunk(got, total);
    }
    // WinHTTP ends a body that the server cut short of its announced length as if it were whole.
    if (total && received.size() < *total) {
        out.description = "the transfer ended after " + std::to_string(received.size()) + " of the announced " +
                          std::to_string(*total) + " bytes";
        return out;
    }
    // Any status reaches the caller as a reply, error statuses included; only transport errors,
    // the cap, the deadline and a short body end as a description.
    out.reply = HttpReply{static_cast<long>(status), std::move(received)};
    return out;
}

}  // namespace

HttpOutcome http_get(const std::string& url, const std::vector<std::string>& headers, const HttpOptions& options) {
    // A null body selects GET.
    return perform(url, headers, nullptr, options);
}

HttpOutcome http_post(const std::string& url, const std::vector<std::string>& headers, std::string_view body,
                      const HttpOptions& options) {
    // Passing the body's address selects POST even when the body is empty.
    return perform(url, headers, &body, options);
}

bool is_loopback_url(const std::string& url) {
    auto parts = url_parts(url);
    return parts && is_loopback_host(parts->host);
}

bool is_loopback_host(std::string_view host) {
    // Exact, case-sensitive matches; hosts from url_parts are already lowercased.
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.x.x.x as an address, not a name that begins so ("127.0.0.1.example.com").
    if (!host.starts_with("127.")) return false;
    // Digits and dots only after the prefix, so "127.1" counts while "127.0.0.1.example.com" does
    // not; the count and values of the parts are not checked.
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// scheme ":" ["//" [userinfo "@"] host [":" port]] ...: the generic URL syntax, which
// WinHttpCrackUrl reads only for http and https.
std::optional<UrlParts> url_parts(const std::string& url) {
    const size_t colon = url.find(':');
    // No colon, or one at the start (an empty scheme), is not a URL.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const std::string_view scheme(url.data(), colon);
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(scheme.front())) return std::nullopt;
    for (char c : scheme)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    std::string_view rest = std::string_view(url).substr(colon + 1);
    // Without "//" there is no authority, so the host is empty: "mailto:x" gives scheme "mailto"
    // and no host.
    if (!rest.starts_with("//")) return UrlParts{lower(std::string(scheme)), {}};
    rest.remove_prefix(2);
    // The authority runs to the first /, ? or #, or to the end.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // A bracketed IPv6 host keeps its brackets, as in "[::1]", the form is_loopback_host
        // matches; after the closing bracket only a port may follow.
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
    } else {
        // Otherwise the host ends at the first colon, dropping the port; an empty host stays
        // empty.
        host = authority.substr(0, authority.find(':'));
    }
    // Any space or control byte in the host rejects the whole URL.
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
    return UrlParts{lower(std::string(scheme)), lower(std::string(host))};
}

}  // namespace tavrel
