#include "base/json_parse.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tavrel {

namespace {

// Builds the value with the library's own DOM builder and refuses to open a container past
// the limit, which ends the parse.
template <class J>
class DepthLimitedSax {
public:
    DepthLimitedSax(J& root, int max_depth, bool unique_keys)
        : dom_(root, false), max_depth_(max_depth), unique_keys_(unique_keys) {}

    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) {
        if (++depth_ > max_depth_) return false;
        if (unique_keys_) keys_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(string_t& v) {
        // The library keeps the last of two members with one name; some readers must refuse.
        if (unique_keys_ && !keys_.back().insert(v).second) {
            failed_ = duplicate_ = true;
            return false;
        }
        return dom_.key(v);
    }
    bool end_object() {
        --depth_;
        if (unique_keys_) keys_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return ++depth_ <= max_depth_ && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        failed_ = true;
        error_position_ = position;
        error_message_ = e.what();
        return false;
    }
    bool failed() const { return failed_ || dom_.is_errored(); }
    bool too_deep() const { return depth_ > max_depth_; }
    bool duplicate() const { return duplicate_; }
    // The library's text for a syntax error, without its "[json.exception...] parse error at
    // ...: " preamble, and the byte count read when it was found (1 for the first byte).
    std::optional<std::pair<std::string, std::size_t>> syntax_error() const {
        if (error_message_.empty()) return std::nullopt;
        std::string text = error_message_;
        if (auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
        return std::pair(text, error_position_);
    }

private:
    nlohmann::detail::json_sax_dom_parser<J> dom_;
    int max_depth_;
    bool unique_keys_;
    std::vector<std::set<string_t>> keys_;  // the names seen in each open object
    int depth_ = 0;
    bool failed_ = false;
    bool duplicate_ = false;
    std::size_t error_position_ = 0;
    std::string error_message_;
};

template <class J>
std::optional<J> parse(std::string_view text, int max_depth, bool unique_keys) {
    // A leading byte-order mark is not JSON; the library would skip it.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    J result;
    DepthLimitedSax<J> sax(result, max_depth, unique_keys);
    bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           /*strict=*/true);
    if (!ok || sax.failed()) return std::nullopt;
    return result;
}

}  // namespace

template <class J>
Result<J> parse_json_explained(std::string_view text, int max_depth) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        return error("expected value at line 1 column 1");
    J result;
    DepthLimitedSax<J> sax(result, max_depth, false);
    bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           /*strict=*/true);
    if (ok && !sax.failed()) return result;
    if (sax.too_deep()) return error("recursion limit exceeded");
    auto syntax = sax.syntax_error();
    if (!syntax) return error("invalid JSON");
    // Line and column of the last byte read, counted as editors do (both from 1).
    size_t line = 1, column = 0;
    const size_t upto = std::min(syntax->second, text.size());
    for (size_t i = 0; i < upto; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return error(syntax->first + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

template <class J>
std::optional<J> parse_json_limited(std::string_view text, int max_depth) {
    return parse<J>(text, max_depth, false);
}

template <class J>
std::optional<J> parse_json_unique_keys(std::string_view text, int max_depth) {
    return parse<J>(text, max_depth, true);
}

template Result<SortedJson> parse_json_explained<SortedJson>(std::string_view, int);
template std::optional<Json> parse_json_limited<Json>(std::string_view, int);
template std::optional<Json> parse_json_unique_keys<Json>(std::string_view, int);
template std::optional<SortedJson> parse_json_unique_keys<SortedJson>(std::string_view, int);
template std::optional<SortedJson> parse_json_limited<SortedJson>(std::string_view, int);

}  // namespace tavrel
