/*
 * Implements the manifest-based updater. ManifestUpdater::check decodes the configured key,
 * fetches the JSON manifest from the first endpoint, and compares its version with the running
 * one. Only a newer version yields a ManifestUpdate. That object holds the parsed manifest, the
 * key and the download options, and its download fetches the file and returns it only after the
 * signature check. options_for turns a URL and the limits into request options. replace_config and
 * replaced_config share one optional configuration behind a mutex.
 */
#include "updater/updater.hpp"

#include <sodium.h>

#include <mutex>
#include <vector>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace tavrel::updater {

namespace {

Result<PublicKey> configured_key(const std::string& pubkey_b64) {
    // libsodium must be initialised before its base64 decoder runs. A failure is reported as a bad
    // key, because no key could be read.
    if (sodium_init() < 0) return error(std::string(BAD_KEY_TEXT));
    // Decoded base64 is never longer than its text, so the input size plus one is room enough.
    std::vector<unsigned char> text(pubkey_b64.size() + 1);
    size_t length = 0;
    const char* end = nullptr;
    // A null ignore set allows no skipped characters. Requiring end to sit at the input's end
    // turns any trailing character the decoder stopped at into a refusal rather than a partial
    // key.
    if (sodium_base642bin(text.data(), text.size(), pubkey_b64.data(), pubkey_b64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != pubkey_b64.data() + pubkey_b64.size())
        return error(std::string(BAD_KEY_TEXT));
    return parse_public_key(std::string_view(reinterpret_cast<const char*>(text.data()), length));
}

class ManifestUpdate final : public shell::Update {
public:
    ManifestUpdate(Manifest manifest, PublicKey key, HttpOptions options)
        : manifest_(std::move(manifest)), key_(key), options_(std::move(options)) {}

    const std::string& version() const override { return manifest_.version; }
    const Json& manifest() const override { return manifest_.document; }

    Result<std::string> download(const shell::ChunkFn& on_chunk) override {
        HttpOptions options = options_;
        // Working on a copy lets the caller's progress callback ride along without changing the
        // stored options.
        options.on_chunk = on_chunk;
        HttpOutcome got = http_get(manifest_.url, {}, options);
        if (!got.reply) return error("download failed: " + got.description);
        // Only a 2xx reply counts; a 404, for example, gives "download failed: HTTP 404".
        if (got.reply->status < 200 || got.reply->status >= 300)
            return error("download failed: HTTP " + std::to_string(got.reply->status));
        std::string& body = got.reply->body;
        // The signature text comes from the manifest, and verify's refusal text is passed on
        // unchanged.
        if (Status ok = verify(key_, manifest_.signature, body); !ok) return Error{ok.error()};
        // Moving the body out of the reply avoids copying a download that can be up to
        // download_max bytes.
        return std::move(body);
    }

private:
    Manifest manifest_;
    PublicKey key_;
    HttpOptions options_;
};

}  // namespace

Result<HttpOptions> options_for(const std::string& url, std::chrono::milliseconds total, std::size_t max_body,
                                const FetchLimits& limits) {
    auto parts = url_parts(url);
    if (!parts) return error("the update address is not a URL: " + url);
    HttpOptions options;
    // Plain http is accepted only for a host that is_loopback_host accepts. Any other scheme, ftp
    // for example, gets the HTTPS refusal.
    if (parts->scheme == "http" && is_loopback_host(parts->host)) {
        options.allow_plain_http = true;
    } else if (parts->scheme != "https") {
        return error("the update address must use HTTPS: " + url);
    }
    options.connect_timeout = limits.connect_timeout;
    options.total_timeout = total;
    options.max_body = max_body;
    options.max_redirects = limits.max_redirects;
    return options;
}

ManifestUpdater::ManifestUpdater(shell::UpdaterConfig config, std::string running_version, FetchLimits limits)
    : config_(std::move(config)), running_version_(std::move(running_version)), limits_(limits) {}

Result<std::unique_ptr<shell::Update>> ManifestUpdater::check() {
    // A broken key refuses every update, so find out before fetching anything.
    auto key = configured_key(config_.pubkey);
    if (!key) return Error{key.error()};
    // Only the first endpoint is used. An empty list or an empty first entry is an error, not a
    // silent "no update".
    if (config_.endpoints.empty() || config_.endpoints.front().empty()) return error("no update address is configured");
    const std::string& endpoint = config_.endpoints.front();

    auto manifest_options = options_for(endpoint, limits_.manifest_timeout, limits_.manifest_max, limits_);
    if (!manifest_options) return Error{manifest_options.error()};
    HttpOutcome got = http_get(endpoint, {"Accept: application/json"}, *manifest_options);
    if (!got.reply) return error("couldn't fetch the update manifest: " + got.description);
    if (got.reply->status < 200 || got.reply->status >= 300)
        return error("couldn't fetch the update manifest: HTTP " + std::to_string(got.reply->status));

    auto manifest = parse_manifest(got.reply->body);
    if (!manifest) return Error{manifest.error()};
    auto offered = parse_version(manifest->version);
    if (!offered) return error("the update manifest's version \"" + manifest->version + "\" is not a version");
    auto running = parse_version(running_version_);
    if (!running) return error("the running version \"" + running_version_ + "\" is not a version");
    // Worked example: an offer of 1.2.0 against a running 1.2.0 compares equal, and 1.2.0-rc.1
    // against 1.2.0 compares less. Both give an empty pointer, which the cycle reports as
    // "latest".
    if (compare_versions(*offered, *running) <= 0) return std::unique_ptr<shell::Update>();

    // The download address is held to the same scheme rules, under the download's timeout and size
    // cap.
    auto download_options = options_for(manifest->url, limits_.download_timeout, limits_.download_max, limits_);
    if (!download_options) return Error{download_options.error()};
    return std::unique_ptr<shell::Update>(
        std::make_unique<ManifestUpdate>(std::move(*manifest), *key, std::move(*download_options)));
}

namespace {
std::mutex replaced_mutex;
// A function-local static is created on first use. Both accessors lock replaced_mutex, and
// replaced_config returns a copy, so no caller keeps a reference across a replacement.
std::optional<shell::UpdaterConfig>& replaced_slot() {
    static std::optional<shell::UpdaterConfig> slot;
    return slot;
}
}  // namespace

void replace_config(shell::UpdaterConfig config) {
    std::lock_guard lock(replaced_mutex);
    replaced_slot() = std::move(config);
}

std::optional<shell::UpdaterConfig> replaced_config() {
    std::lock_guard lock(replaced_mutex);
    return replaced_slot();
}

std::shared_ptr<shell::Updater> make_updater(const shell::UpdaterConfig& config, const std::string& version) {
    // The limits stay at the FetchLimits defaults.
    return std::make_shared<ManifestUpdater>(config, version);
}

}  // namespace tavrel::updater
