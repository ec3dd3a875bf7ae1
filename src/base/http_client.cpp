/*
 * Runs one blocking request per call on a fresh curl easy handle and collects the body into a
 * capped string. http_get and http_post both go through perform. perform sets the scheme policy,
 * TLS checks, timeouts and write callback, runs the transfer, frees the handle and header list,
 * and turns the result into an HttpOutcome. curl's global initialisation runs once per process
 * under a once_flag.
 */
#include "base/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace tavrel {

namespace {

// Holds the body so far and its cap. overflowed records that the cap ended the transfer, so
// perform reports the size rather than curl's write error.
struct Sink {
    std::string body;
    size_t max;
    bool overflowed = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // The cap is checked before appending, so the body never exceeds max and a crossing chunk is
    // dropped whole. Example: with max 10 and 8 bytes held, a 3-byte chunk aborts.
    if (sink->body.size() + n > sink->max) {
        sink->overflowed = true;
        return 0;  // ends the transfer
    }
    sink->body.append(data, n);
    return n;
}

HttpOutcome perform(const std::string& url, const std::vector<std::string>& headers,
                    const std::string_view* post_body, const HttpOptions& options) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpOutcome out;
    CURL* curl = curl_easy_init();
    if (!curl) {
        out.transport_failure = true;
        out.description = "the HTTP client could not be created";
        return out;
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    Sink sink{{}, options.max_body};
    char errbuf[CURL_ERROR_SIZE] = {};

    // Plain http is allowed to any host when asked, or else only to a host is_loopback_url
    // accepts. Every other request is limited to https by the protocol list below.
    const bool plain = options.allow_plain_http || (options.allow_plain_http_to_loopback && is_loopback_url(url));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (post_body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
        // COPYPOSTFIELDS copies the body into curl, so the view only has to live through this
        // call. An empty body is passed as "" rather than a possibly null data pointer.
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, post_body->empty() ? "" : post_body->data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // NOSIGNAL keeps curl from using signals for timeouts, so requests can run on worker threads.
    // FORBID_REUSE closes the connection after the transfer.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Read before cleanup. The status stays 0 when no response line arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);

    if (code == CURLE_OK) {
        out.reply = HttpReply{status, std::move(sink.body)};
        return out;
    }
    // A failure is a transport failure only when no status came back. With a status, the body read
    // failed, and an overflow is reported as the cap rather than curl's message.
    out.transport_failure = status == 0;
    if (sink.overflowed) {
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

bool is_loopback_url(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool loopback = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
            const std::string_view h(host);
            loopback = h == "127.0.0.1" || h == "localhost" || h == "[::1]";
            curl_free(host);
        }
    }
    curl_url_cleanup(parsed);
    return loopback;
}

}  // namespace tavrel
