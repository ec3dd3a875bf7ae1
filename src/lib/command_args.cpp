/*
 * Reads typed command arguments from an IPC request's JSON payload and produces uniform error
 * texts for them. value, text, number and rect require the key, optional allows it to be absent,
 * and decode_rect accepts a rectangle either as an object or as a four-element array. Every
 * failure is wrapped by invalid, which names the key and the command.
 */
#include "lib/command_args.hpp"

#include <array>

namespace tavrel::lib {

// For example, a string where a number belongs gives "invalid type: string, expected a number",
// with the type word taken from type_name.
std::string invalid_type_text(const Json& value, std::string_view expected) {
    return std::string("invalid type: ") + value.type_name() + ", expected " + std::string(expected);
}

namespace {

constexpr std::string_view kNumber = "a number";

// For example, {"h":"a"} fails on the type of h, while {"w":1} fails with "missing field `x`" even
// though y and h are missing too.
Result<Rect> rect_from_object(const Json& object) {
    // Members are looked at in ascending key order, so a bad "h" is found before a missing
    // "x"; the missing ones are then named in the order x, y, w, h.
    std::array<std::optional<double>, 4> found;  // x, y, w, h
    constexpr std::array<std::pair<std::string_view, int>, 4> kAscending = {
        {{"h", 3}, {"w", 2}, {"x", 0}, {"y", 1}}};
    // Each entry of the table pairs a key with the slot it fills, so keys are visited in sorted
    // order but stored in x, y, w, h order.
    for (const auto& [key, slot] : kAscending) {
        auto it = object.find(key);
        if (it == object.end()) continue;
        if (!it->is_number()) return error(invalid_type_text(*it, kNumber));
        found[slot] = it->get<double>();
    }
    constexpr std::array<std::string_view, 4> kFieldOrder = {"x", "y", "w", "h"};
    for (size_t i = 0; i < found.size(); ++i)
        if (!found[i]) return error("missing field `" + std::string(kFieldOrder[i]) + "`");
    return Rect{*found[0], *found[1], *found[2], *found[3]};
}

// Elements are type-checked as they are reached, so [1,"a"] reports a type error rather than its
// length. [1,2] reports "invalid length 2, expected struct Rect with 4 elements" and [1,2,3,4,5]
// reports the fewer-elements text.
Result<Rect> rect_from_array(const Json& array) {
    const size_t length = array.size();
    std::array<double, 4> v{};
    for (size_t i = 0; i < v.size(); ++i) {
        if (i == length)
            return error("invalid length " + std::to_string(length) +
                         ", expected struct Rect with 4 elements");
        if (!array[i].is_number()) return error(invalid_type_text(array[i], kNumber));
        v[i] = array[i].get<double>();
    }
    if (length > v.size())
        return error("invalid length " + std::to_string(length) + ", expected fewer elements in array");
    return Rect{v[0], v[1], v[2], v[3]};
}

}  // namespace

// Any other JSON type, such as a number or null, gets the type error naming struct Rect.
Result<Rect> decode_rect(const Json& value) {
    if (value.is_object()) return rect_from_object(value);
    if (value.is_array()) return rect_from_array(value);
    return error(invalid_type_text(value, "struct Rect"));
}

Error CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    return error("invalid args `" + std::string(key) + "` for command `" + request_.name +
                 "`: " + std::string(detail));
}

// A bytes payload and a missing key are both errors; a payload that is not an object is treated as
// missing the key. A present null is returned as found.
Result<const Json*> CommandArgs::value(std::string_view key) const {
    const Json* args = request_.json_args();
    if (!args) {
        return invalid(key, "command " + request_.name + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload");
    }
    if (args->is_object()) {
        auto it = args->find(key);
        if (it != args->end()) return &*it;
    }
    return invalid(key, "command " + request_.name + " missing required key " + std::string(key));
}

// Unlike value, a null member, a missing key or a non-object payload all give nullptr without
// error; only a bytes payload fails.
Result<const Json*> CommandArgs::optional(std::string_view key) const {
    const Json* args = request_.json_args();
    if (!args) {
        return invalid(key, "command " + request_.name + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload");
    }
    if (!args->is_object()) return static_cast<const Json*>(nullptr);
    auto it = args->find(key);
    if (it == args->end() || it->is_null()) return static_cast<const Json*>(nullptr);
    return &*it;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    auto v = value(key);
    // The error from value is already wrapped by invalid, so it is passed on as it is.
    if (!v) return Error{v.error()};
    if (!(*v)->is_string()) return invalid(key, invalid_type_text(**v, "a string"));
    return (*v)->get<std::string>();
}

Result<double> CommandArgs::number(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_number()) return invalid(key, invalid_type_text(**v, kNumber));
    return (*v)->get<double>();
}

Result<Rect> CommandArgs::rect(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    auto r = decode_rect(**v);
    // The decoder's text becomes the detail, so a missing x reads "invalid args `key` for command
    // `name`: missing field `x`".
    if (!r) return invalid(key, r.error());
    return *r;
}

}  // namespace tavrel::lib
