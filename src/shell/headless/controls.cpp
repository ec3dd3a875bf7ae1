/*
 * Keeps the process's named control handlers in one mutex-guarded map, plus helpers that handlers
 * use to read their JSON arguments. A name keeps its first handler. Running a control copies the
 * handler out under the lock and calls it unlocked, so a handler may itself add or run controls.
 */
#include "shell/headless/controls.hpp"

#include <sodium.h>

namespace tavrel::shell::headless {

bool ControlRegistry::add(std::string name, ControlHandler handler) {
    std::lock_guard lock(mutex_);
    return handlers_.try_emplace(std::move(name), std::move(handler)).second;
}

std::optional<Result<Json>> ControlRegistry::run(std::string_view name, const Json& args) const {
    ControlHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(name);
        if (it == handlers_.end()) return std::nullopt;
        handler = it->second;
    }
    return handler(args);
}

ControlRegistry& controls() {
    static ControlRegistry registry;
    return registry;
}

const Json* member(const Json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

Status need_object(const Json& args) {
    if (args.is_object() || args.is_null()) return {};
    return error("args must be an object");
}

Result<std::vector<uint8_t>> decode_base64(const std::string& text) {
    // Capacity covers the decoded length with room to spare: 8 characters give 6 + 3 = 9 bytes,
    // trimmed to the real length below.
    std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return error("data must be standard padded base64");
    bytes.resize(length);
    return bytes;
}

}  // namespace tavrel::shell::headless
