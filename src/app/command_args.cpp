/*
 * Decodes a shell request's JSON arguments for command bodies, giving one fixed rejection text per
 * kind of failure. value and optional find a key in the argument object. The typed accessors check
 * the JSON type of what value returns, and rect accepts either an object or a four-number array.
 * Each error passes through invalid(), which wraps it as "invalid args `key` for command `name`:
 * detail". pairs also refuses any paired value nested more than kMaxDepth levels deep.
 */
#include "app/command_args.hpp"

#include <array>
#include <vector>

namespace tavrel::lib {

// type_name comes from the JSON library, so a string given where a number is wanted reads "invalid
// type: string, expected a number".
std::string invalid_type_text(const Json& value, std::string_view expected) {
    return std::string("invalid type: ") + value.type_name() + ", expected " + std::string(expected);
}

namespace {

constexpr std::string_view kNumber = "a number";

// Values nested deeper than this are refused before anything stores or writes them: every
// writer walks a value recursively.
constexpr size_t kMaxDepth = 512;

// Walks with an explicit stack rather than recursion, so a deep value cannot overflow the stack
// while being measured. For [[1]], the outer array has depth 1 and the inner one depth 2, so
// deeper_than(v, 1) is true.
bool deeper_than(const Json& value, size_t limit) {
    std::vector<std::pair<const Json*, size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        // Scalars are skipped before the depth test, so only arrays and objects count: a number
        // inside an array at depth `limit` does not trip the limit.
        if (!node->is_structured()) continue;
        if (depth > limit) return true;
        for (const Json& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

Result<Rect> rect_from_object(const Json& object) {
    // Members are looked at in ascending key order, so a bad "h" is found before a missing
    // "x"; the missing ones are then named in the order x, y, w, h.
    std::array<std::optional<double>, 4> found;  // x, y, w, h
    // Each pair maps a key to its slot in `found`; the table is sorted by key so the loop visits
    // keys in ascending order.
    constexpr std::array<std::pair<std::string_view, int>, 4> kAscending = {
        {{"h", 3}, {"w", 2}, {"x", 0}, {"y", 1}}};
    for (const auto& [key, slot] : kAscending) {
        auto it = object.find(key);
        if (it == object.end()) continue;
        // A wrong type stops the decode at once, even if other fields are also missing.
        if (!it->is_number()) return error(invalid_type_text(*it, kNumber));
        found[slot] = it->get<double>();
    }
    constexpr std::array<std::string_view, 4> kFieldOrder = {"x", "y", "w", "h"};
    // {"w":1,"h":2} passes the type checks and then fails with "missing field `x`", the first
    // missing field in x, y, w, h order.
    for (size_t i = 0; i < found.size(); ++i)
        if (!found[i]) return error("missing field `" + std::string(kFieldOrder[i]) + "`");
    return Rect{*found[0], *found[1], *found[2], *found[3]};
}

// Elements are checked in order: [1,2] fails at i == 2 with "invalid length 2, expected struct
// Rect with 4 elements", while ["a"] reports the type of "a" first. Five or more numbers pass the
// loop and fail on length afterwards.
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

// Anything else, such as a string, gives "invalid type: string, expected struct Rect".
Result<Rect> decode_rect(const Json& value) {
    if (value.is_object()) return rect_from_object(value);
    if (value.is_array()) return rect_from_array(value);
    return error(invalid_type_text(value, "struct Rect"));
}

// Every decoding error a body returns goes through here, so the key and command name prefix the
// detail.
Error CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    return error("invalid args `" + std::string(key) + "` for command `" + request_.name +
                 "`: " + std::string(detail));
}

// json_args() is null when the call carried a bytes payload. Arguments that are not an object are
// treated as if the key were missing.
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

Result<const Json*> CommandArgs::optional(std::string_view key) const {
    const Json* args = request_.json_args();
    if (!args) {
        return invalid(key, "command " + request_.name + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload");
    }
    // Unlike value, a non-object argument set gives nullptr here, not an error; only a bytes
    // payload is refused.
    if (!args->is_object()) return static_cast<const Json*>(nullptr);
    auto it = args->find(key);
    // A key holding null counts as absent, so callers cannot tell null from missing.
    if (it == args->end() || it->is_null()) return static_cast<const Json*>(nullptr);
    return &*it;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_string()) return invalid(key, invalid_type_text(**v, "a string"));
    return (*v)->get<std::string>();
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_boolean()) return invalid(key, invalid_type_text(**v, "a boolean"));
    return (*v)->get<bool>();
}

// Elements are checked in order and the first bad one rejects the whole list. A too-deep value is
// refused before it is copied into `out`, because copying walks it recursively.
Result<std::vector<std::pair<std::string, Json>>> CommandArgs::pairs(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    const Json& list = **v;
    if (!list.is_array()) return invalid(key, invalid_type_text(list, "a sequence"));
    std::vector<std::pair<std::string, Json>> out;
    out.reserve(list.size());
    for (const Json& pair : list) {
        if (!pair.is_array()) return invalid(key, invalid_type_text(pair, "a tuple of size 2"));
        if (pair.size() != 2)
            return invalid(key, "invalid length " + std::to_string(pair.size()) +
                                    ", expected a tuple of size 2");
        if (!pair[0].is_string()) return invalid(key, invalid_type_text(pair[0], "a string"));
        if (deeper_than(pair[1], kMaxDepth)) return invalid(key, "recursion limit exceeded");
        out.emplace_back(pair[0].get<std::string>(), pair[1]);
    }
    return out;
}

Result<double> CommandArgs::number(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_number()) return invalid(key, invalid_type_text(**v, kNumber));
    return (*v)->get<double>();
}

// decode_rect's text becomes the detail, for example "invalid args `rect` for command
// `set_hit_region`: missing field `x`".
Result<Rect> CommandArgs::rect(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    auto r = decode_rect(**v);
    if (!r) return invalid(key, r.error());
    return *r;
}

}  // namespace tavrel::lib
