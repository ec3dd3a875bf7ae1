#include "base/json_trim.hpp"

namespace tavrel {

namespace {

// Builds the value with the library's own DOM builder; a container past the limit is skipped
// to its end and stands as null. The library's parser keeps its nesting on the heap, so
// skipping costs no stack.
template <class J>
class TrimmingSax {
public:
    TrimmingSax(J& root, int max_depth) : dom_(root, false), max_depth_(max_depth) {}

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
    bool start_object(std::size_t n) {
        if (open()) return dom_.start_object(n);
        return true;
    }
    bool end_object() { return close() || dom_.end_object(); }
    bool start_array(std::size_t n) {
        if (open()) return dom_.start_array(n);
        return true;
    }
    bool end_array() { return close() || dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        failed_ = true;
        return false;
    }
    bool failed() const { return failed_ || dom_.is_errored(); }
    bool too_deep() const { return too_deep_; }

private:
    // True when the container is built; otherwise it is skipped (its place already taken by
    // null) and only its nesting is counted.
    bool open() {
        if (skipping_ > 0) {
            ++skipping_;
            return false;
        }
        if (++depth_ <= max_depth_) return true;
        --depth_;
        too_deep_ = true;
        skipping_ = 1;
        dom_.null();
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

    nlohmann::detail::json_sax_dom_parser<J> dom_;
    int max_depth_;
    int depth_ = 0;
    long skipping_ = 0;
    bool too_deep_ = false;
    bool failed_ = false;
};

}  // namespace

template <class J>
std::optional<TrimmedJson<J>> parse_json_trimmed(std::string_view text, int max_depth) {
    // A leading byte-order mark is not JSON; the library would skip it.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    TrimmedJson<J> result;
    TrimmingSax<J> sax(result.value, max_depth);
    bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           /*strict=*/true);
    if (!ok || sax.failed()) return std::nullopt;
    result.too_deep = sax.too_deep();
    return result;
}

template std::optional<TrimmedJson<Json>> parse_json_trimmed<Json>(std::string_view, int);

}  // namespace tavrel
