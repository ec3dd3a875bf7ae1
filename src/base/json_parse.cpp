#include "base/json_parse.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

// Members an insertion-ordered object holds before it gets a hash index; below this a linear
// look-up is cheaper than hashing.
constexpr size_t INDEX_FROM = 16;

// Builds the value itself and refuses to open a container past the limit, which ends the
// parse. The library's own builder finds each new member of an insertion-ordered object by a
// linear search, so an object of n members costs n^2; here each open ordered object keeps a
// hash index once it grows. Duplicate members behave as in the library: the later value
// replaces the earlier one, which keeps its place.
template <class J>
class LimitedDomBuilder {
public:
    LimitedDomBuilder(J& root, int max_depth, bool unique_keys = false)
        : root_(root), max_depth_(max_depth), unique_keys_(unique_keys) {}

    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;
    using object_t = typename J::object_t;

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
    bool string(string_t& v) { return put(std::move(v)) != nullptr; }
    bool binary(binary_t& v) { return put(J::binary(std::move(v))) != nullptr; }

    bool start_object(std::size_t) {
        if (static_cast<int>(stack_.size()) >= max_depth_) return within_depth_ = false;
        J* value = put(J::value_t::object);
        if (!value) return false;
        stack_.push_back(value);
        indexes_.emplace_back();
        if (unique_keys_) keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) {
        // Some readers must refuse an object that names a member twice.
        if (unique_keys_ && !keys_.back().insert(k).second) {
            failed_ = true;
            return false;
        }
        auto& object = stack_.back()->template get_ref<object_t&>();
        if constexpr (ordered) {
            slot_ = &ordered_member(object, indexes_.back(), std::move(k));
        } else {
            slot_ = &object[std::move(k)];
        }
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        indexes_.pop_back();
        if (unique_keys_) keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (static_cast<int>(stack_.size()) >= max_depth_) return within_depth_ = false;
        J* value = put(J::value_t::array);
        if (!value) return false;
        stack_.push_back(value);
        indexes_.emplace_back();
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        indexes_.pop_back();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        failed_ = true;
        error_position_ = position;
        error_message_ = e.what();
        return false;
    }
    bool failed() const { return failed_; }
    bool too_deep() const { return !within_depth_; }
    // The library's text for a syntax error without its "[json.exception...] parse error at
    // ...: " preamble, and the count of bytes read when it was found.
    std::optional<std::pair<std::string, std::size_t>> syntax_error() const {
        if (error_message_.empty()) return std::nullopt;
        std::string text = error_message_;
        if (auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
        return std::pair(text, error_position_);
    }

private:
    static constexpr bool ordered = requires { typename object_t::Container; };
    using Index = std::unordered_map<std::string, size_t>;

    // The member under `k`, appended when new.
    static J& ordered_member(object_t& map, Index& index, string_t&& k) {
        // The vector underneath: the map's own insertion would search the members again.
        auto& members = static_cast<typename object_t::Container&>(map);
        if (index.empty() && members.size() < INDEX_FROM) {
            for (auto& member : members)
                if (member.first == k) return member.second;
        } else {
            if (index.empty())
                for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
            auto [it, fresh] = index.try_emplace(k, members.size());
            if (!fresh) return members[it->second].second;
        }
        members.emplace_back(std::move(k), J());
        return members.back().second;
    }

    // Places a value where the grammar puts it and returns it.
    template <class V>
    J* put(V&& v) {
        if (stack_.empty()) {
            root_ = J(std::forward<V>(v));
            return &root_;
        }
        J* top = stack_.back();
        if (top->is_array()) {
            auto& array = top->template get_ref<typename J::array_t&>();
            array.emplace_back(std::forward<V>(v));
            return &array.back();
        }
        *slot_ = J(std::forward<V>(v));
        return slot_;
    }

    J& root_;
    int max_depth_;
    std::vector<J*> stack_;
    std::vector<Index> indexes_;  // one per open container; used by ordered objects only
    J* slot_ = nullptr;
    bool failed_ = false;
    bool unique_keys_;
    bool within_depth_ = true;                 // false once a container went past the limit
    std::vector<std::set<std::string>> keys_;  // the names seen in each open object
    std::size_t error_position_ = 0;
    std::string error_message_;
};

// Builds everything down to the limit; a container past it is skipped to its end and stands
// as null. The library's parser keeps its nesting on the heap, so skipping costs no stack.
template <class J>
class TrimmingBuilder {
public:
    TrimmingBuilder(J& root, int max_depth) : dom_(root, std::numeric_limits<int>::max()), max_depth_(max_depth) {}

    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    bool null() { return skipping_ > 0 || dom_.null(); }
    bool boolean(bool v) { return skipping_ > 0 || dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return skipping_ > 0 || dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return skipping_ > 0 || dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return skipping_ > 0 || dom_.number_float(v, s); }
    bool string(string_t& v) { return skipping_ > 0 || dom_.string(v); }
    bool binary(binary_t& v) { return skipping_ > 0 || dom_.binary(v); }
    bool key(string_t& v) { return skipping_ > 0 || dom_.key(v); }
    bool start_object(std::size_t n) { return open() ? dom_.start_object(n) : placed_; }
    bool end_object() { return close() || dom_.end_object(); }
    bool start_array(std::size_t n) { return open() ? dom_.start_array(n) : placed_; }
    bool end_array() { return close() || dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return dom_.parse_error(position, token, e);
    }
    bool failed() const { return dom_.failed(); }
    bool too_deep() const { return too_deep_; }

private:
    // True when the container is built; otherwise only its nesting is counted (the first
    // skipped one leaves null in its place).
    bool open() {
        if (skipping_ > 0) {
            ++skipping_;
            return false;
        }
        if (++depth_ <= max_depth_) return true;
        --depth_;
        too_deep_ = true;
        skipping_ = 1;
        placed_ = dom_.null();
        return false;
    }
    // True when the closing bracket belongs to a skipped container.
    bool close() {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        --depth_;
        return false;
    }

    LimitedDomBuilder<J> dom_;
    int max_depth_;
    int depth_ = 0;
    long skipping_ = 0;
    bool placed_ = true;
    bool too_deep_ = false;
};

// What no parse accepts before it starts, and where: a leading byte-order mark (the library
// would skip it), or a NUL byte, which the library takes for the end of the text, so "{}\0x"
// would pass as "{}". No JSON text holds one: inside strings control bytes must be escaped,
// and outside them only space, tab, LF and CR may appear.
std::optional<size_t> refused_at(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return 0;
    // An empty view may carry a null pointer, which memchr must not see.
    if (text.empty()) return std::nullopt;
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        return static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    return std::nullopt;
}

bool refused_outright(std::string_view text) { return refused_at(text).has_value(); }

// " at line L column C" for the byte count `upto`, both from 1 as editors count (column 0
// before the first byte of a line).
std::string place(std::string_view text, size_t upto) {
    size_t line = 1, column = 0;
    upto = std::min(upto, text.size());
    for (size_t i = 0; i < upto; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

template <class J>
std::optional<J> parse_json_unique_keys(std::string_view text, int max_depth) {
    if (refused_outright(text)) return std::nullopt;
    J result;
    LimitedDomBuilder<J> sax(result, max_depth, /*unique_keys=*/true);
    bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           /*strict=*/true);
    if (!ok || sax.failed()) return std::nullopt;
    return result;
}

template <class J>
Result<J> parse_json_explained(std::string_view text, int max_depth) {
    if (auto at = refused_at(text)) return error("expected value" + place(text, *at + 1));
    J result;
    LimitedDomBuilder<J> sax(result, max_depth);
    bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           /*strict=*/true);
    if (ok && !sax.failed()) return result;
    if (sax.too_deep()) return error("recursion limit exceeded");
    auto syntax = sax.syntax_error();
    if (!syntax) return error("invalid JSON");
    return error(syntax->first + place(text, syntax->second));
}

template <class J>
std::optional<J> parse_json_limited(std::string_view text, int max_depth) {
    if (refused_outright(text)) return std::nullopt;
    J result;
    LimitedDomBuilder<J> sax(result, max_depth);
    bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           /*strict=*/true);
    if (!ok || sax.failed()) return std::nullopt;
    return result;
}

template <class J>
std::optional<TrimmedJson<J>> parse_json_trimmed(std::string_view text, int max_depth) {
    if (refused_outright(text)) return std::nullopt;
    TrimmedJson<J> result;
    TrimmingBuilder<J> sax(result.value, max_depth);
    bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           /*strict=*/true);
    if (!ok || sax.failed()) return std::nullopt;
    result.too_deep = sax.too_deep();
    return result;
}

template std::optional<Json> parse_json_limited<Json>(std::string_view, int);
template std::optional<SortedJson> parse_json_limited<SortedJson>(std::string_view, int);
template std::optional<TrimmedJson<Json>> parse_json_trimmed<Json>(std::string_view, int);
template std::optional<Json> parse_json_unique_keys<Json>(std::string_view, int);
template std::optional<SortedJson> parse_json_unique_keys<SortedJson>(std::string_view, int);
template Result<SortedJson> parse_json_explained<SortedJson>(std::string_view, int);

}  // namespace tavrel
