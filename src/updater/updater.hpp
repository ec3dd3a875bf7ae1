#pragma once
// The shell's self-update facility: fetches the manifest at the configured endpoint, compares
// its version with the running one, downloads the new executable and verifies its minisign
// signature against the configured public key before handing any byte back. Addresses must be
// HTTPS; plain HTTP is accepted for a loopback host only. Redirects stay on HTTPS.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/http_get.hpp"
#include "base/result.hpp"
#include "shell/context.hpp"
#include "shell/updater.hpp"

namespace tavrel::updater {

struct FetchLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds manifest_timeout{30'000};
    std::chrono::milliseconds download_timeout{30 * 60'000};
    std::size_t manifest_max = 1024 * 1024;
    std::size_t download_max = 256 * 1024 * 1024;
    long max_redirects = 5;
};

// The request options for `url`, or why it may not be fetched.
Result<HttpOptions> options_for(const std::string& url, std::chrono::milliseconds total, std::size_t max_body,
                                const FetchLimits& limits);

class ManifestUpdater final : public shell::Updater {
public:
    // `config.pubkey` is the base64 of a minisign public-key file's text.
    ManifestUpdater(shell::UpdaterConfig config, std::string running_version, FetchLimits limits = {});
    Result<std::unique_ptr<shell::Update>> check() override;

private:
    shell::UpdaterConfig config_;
    std::string running_version_;
    FetchLimits limits_;
};

// Where updates come from and which key signs them are build settings. Only the headless test
// host replaces them (from its own environment, for tests against a local update server); the
// window program never calls this, so nothing at run time can change them there.
void replace_config(shell::UpdaterConfig config);
std::optional<shell::UpdaterConfig> replaced_config();

// The factory the shell builder takes.
std::shared_ptr<shell::Updater> make_updater(const shell::UpdaterConfig& config, const std::string& version);

}  // namespace tavrel::updater
