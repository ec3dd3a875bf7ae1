#pragma once
// The self-update facility the shell carries: it is configured from the record's endpoint and
// public key; what it fetches and verifies is its implementation's business.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/context.hpp"
#include "shell/types.hpp"

namespace tavrel::shell {

// Called for each received chunk with its length and the total when the server announced one.
using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

class Update {
public:
    virtual ~Update() = default;
    virtual const std::string& version() const = 0;
    virtual const Json& manifest() const = 0;  // the whole update manifest
    // The update's bytes, verified against the configured public key before they are returned.
    // Handed over as received, so an executable of hundreds of megabytes is held once.
    virtual Result<std::string> download(const ChunkFn& on_chunk) = 0;
};

class Updater {
public:
    virtual ~Updater() = default;
    // Nothing when the manifest's version is not newer than the running one.
    virtual Result<std::unique_ptr<Update>> check() = 0;
};

using UpdaterFactory =
    std::function<std::shared_ptr<Updater>(const UpdaterConfig& config, const std::string& version)>;

}  // namespace tavrel::shell
