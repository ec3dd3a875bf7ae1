#include "base/json_parse.hpp"

namespace tavrel {

namespace {

// Builds the value with the library's own DOM builder and refuses to open a container past
// the limit, which ends the parse.
template <class J>
class DepthLimitedSax {
public:
    DepthLimitedSax(J& root, int max_depth) : dom_(root, false), max_depth_(max_depth) {}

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
    bool start_object(std::size_t n) { return ++depth_ <= max_depth_ && dom_.start_object(n); }
    bool key(string_t& v) { return dom_.key(v); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return ++depth_ <= max_depth_ && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        failed_ = true;
        return false;
    }
    bool failed() const { return failed_ || dom_.is_errored(); }

private:
    nlohmann::detail::json_sax_dom_parser<J> dom_;
    int max_depth_;
    int depth_ = 0;
    bool failed_ = false;
};

}  // namespace

template <class J>
std::optional<J> parse_json_limited(std::string_view text, int max_depth) {
    // A leading byte-order mark is not JSON; the library would skip it.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    J result;
    DepthLimitedSax<J> sax(result, max_depth);
    bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           /*strict=*/true);
    if (!ok || sax.failed()) return std::nullopt;
    return result;
}

template std::optional<Json> parse_json_limited<Json>(std::string_view, int);
template std::optional<SortedJson> parse_json_limited<SortedJson>(std::string_view, int);

}  // namespace tavrel
