#pragma once
// Named control handlers of the headless host: what a test may script beyond the window system
// (the simulated desktop's media session, audio, notifications, ...). A module registers its
// handlers once; the host looks a control line's name up here after its built-in ones.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavrel::shell::headless {

// Runs on the main thread with the control line's `args`; its value is the line's answer.
using ControlHandler = std::function<Result<Json>(const Json& args)>;

class ControlRegistry {
public:
    // False when the name is taken (the first registration stays).
    bool add(std::string name, ControlHandler handler);
    // Nothing when no handler has that name.
    std::optional<Result<Json>> run(std::string_view name, const Json& args) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, ControlHandler, std::less<>> handlers_;
};

// The process's registry.
ControlRegistry& controls();

// Helpers for the handlers' `args`.
// The member `key` of an object, or nullptr (also when `args` is not an object).
const Json* member(const Json& args, const char* key);
// Fails with "args must be an object" unless `args` is an object or null.
Status need_object(const Json& args);
// Standard padded base64, or "data must be standard padded base64".
Result<std::vector<uint8_t>> decode_base64(const std::string& text);

}  // namespace tavrel::shell::headless
