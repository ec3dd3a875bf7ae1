#pragma once
// Decoding a command's arguments the way the command table fixes it: state arguments by type,
// value arguments by key, the first failure deciding the rejection text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/hit_region.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/request.hpp"

namespace tavrel::lib {

// "invalid type: {what the value is}, expected {expected}".
std::string invalid_type_text(const Json& value, std::string_view expected);

// A `Rect` as an object {"x","y","w","h"} (other members ignored) or an array of exactly four
// numbers in that order. The error is the detail of the "invalid args" rejection.
Result<Rect> decode_rect(const Json& value);

class CommandArgs {
public:
    explicit CommandArgs(const shell::Request& request) : request_(request) {}

    const std::string& command() const { return request_.name; }

    // A managed state; when missing, the shell's "state not managed" text for `key`.
    template <class T>
    Result<std::shared_ptr<T>> state(std::string_view key) const {
        return request_.app.command_state<T>(key, request_.name);
    }

    // The value under `key`, which must be there.
    Result<const Json*> value(std::string_view key) const;
    // The value under `key`, or nullptr when the key is missing or holds null.
    Result<const Json*> optional(std::string_view key) const;

    Result<std::string> text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // A list of [text, any value] pairs, each an array of exactly two elements.
    Result<std::vector<std::pair<std::string, Json>>> pairs(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<Rect> rect(std::string_view key) const;

    // "invalid args `{key}` for command `{command}`: {detail}".
    Error invalid(std::string_view key, std::string_view detail) const;

private:
    const shell::Request& request_;
};

}  // namespace tavrel::lib
