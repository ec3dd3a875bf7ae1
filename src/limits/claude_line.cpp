#include "limits/claude_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "base/json_parse.hpp"
#include "base/utf.hpp"
#include "limits/text.hpp"

namespace tavrel::limits {

namespace {

// A validating single-pass reader of one JSON text. It follows the grammar exactly as the
// project's JSON library does (escapes, surrogate pairs, number syntax, white space), so a line
// it accepts is a line the library would parse, and the other way round.
class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool at_end() {
        skip_ws();
        return p_ == end_;
    }
    bool peek(char c) {
        skip_ws();
        return p_ != end_ && *p_ == c;
    }

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // At '{' or '['.
    bool enter() {
        if (++depth_ > MAX_JSON_DEPTH) return false;
        ++p_;
        return true;
    }
    void leave() { --depth_; }

    // Iterates object members after `enter` at '{': `first` is true before the first member.
    // Returns 1 when a key was read (into `key`, decoded) and the value is next, 0 at the
    // closing '}', -1 on a syntax error.
    int next_key(bool& first, std::string& key) {
        skip_ws();
        if (p_ == end_) return -1;
        if (*p_ == '}') {
            ++p_;
            leave();
            return 0;
        }
        if (!first) {
            if (*p_ != ',') return -1;
            ++p_;
            skip_ws();
            if (p_ == end_) return -1;
        }
        first = false;
        if (*p_ != '"' || !string(&key)) return -1;
        skip_ws();
        if (p_ == end_ || *p_ != ':') return -1;
        ++p_;
        return 1;
    }

    // Reads a string value when one is next; `out` receives the decoded text.
    bool string(std::string* out) {
        const char* start = ++p_;
        bool escaped = false;
        for (;;) {
            // Eight bytes at a time until a quote, a backslash or a control byte.
            while (end_ - p_ >= 8) {
                uint64_t w;
                std::memcpy(&w, p_, 8);
                constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
                uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
                uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                                   (w - ones * 0x20);
                if ((special & ~w & highs) == 0) {
                    p_ += 8;
                } else {
                    break;
                }
            }
            if (p_ == end_) return false;
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                escaped = true;
                if (!escape()) return false;
                continue;
            }
            ++p_;
        }
        if (out) {
            std::string_view raw(start, static_cast<size_t>(p_ - start));
            if (escaped) {
                decode(raw, *out);
            } else {
                out->assign(raw);
            }
        }
        ++p_;
        return true;
    }

    enum class Number { other, unsigned_integer };
    // Reads a number; an integer without sign, fraction or exponent that fits 64 bits unsigned
    // reports its value.
    bool number(Number& kind, uint64_t& value) {
        kind = Number::other;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_) return false;
        const char* digits = p_;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        const char* digits_end = p_;
        bool plain = true;
        if (p_ != end_ && *p_ == '.') {
            plain = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            plain = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (plain && !negative) {
            uint64_t v = 0;
            bool fits = true;
            for (const char* d = digits; d != digits_end && fits; ++d) {
                fits = !__builtin_mul_overflow(v, uint64_t{10}, &v) &&
                       !__builtin_add_overflow(v, static_cast<uint64_t>(*d - '0'), &v);
            }
            if (fits) {
                kind = Number::unsigned_integer;
                value = v;
                return true;
            }
            // Too large: the library reads it as a float, like every other number here.
        }
        return fits_double(negative ? digits - 1 : digits, digits_end, p_);
    }

    // Validates and skips any value.
    bool skip_value() {
        skip_ws();
        if (p_ == end_) return false;
        switch (*p_) {
            case '"':
                return string(nullptr);
            case '{': {
                if (!enter()) return false;
                bool first = true;
                std::string key;
                for (;;) {
                    int r = next_key(first, key);
                    if (r < 0) return false;
                    if (r == 0) return true;
                    if (!skip_value()) return false;
                }
            }
            case '[': {
                if (!enter()) return false;
                skip_ws();
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    leave();
                    return true;
                }
                for (;;) {
                    if (!skip_value()) return false;
                    skip_ws();
                    if (p_ == end_) return false;
                    if (*p_ == ']') {
                        ++p_;
                        leave();
                        return true;
                    }
                    if (*p_ != ',') return false;
                    ++p_;
                }
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default: {
                Number kind;
                uint64_t v;
                return (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) && number(kind, v);
            }
        }
    }

    // Reads a value that is counted as tokens: its amount when it is a non-negative integer
    // that fits 64 bits unsigned, else 0.
    bool token_count(uint64_t& out) {
        skip_ws();
        out = 0;
        if (p_ != end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
            Number kind;
            uint64_t v = 0;
            if (!number(kind, v)) return false;
            if (kind == Number::unsigned_integer) out = v;
            return true;
        }
        return skip_value();
    }

private:
    // Whether the number text [start, end) (integer digits up to `digits_end`) stays finite as
    // a double: the library refuses one that does not ("1e400"). Only a number of 308 decimal
    // places or more can overflow, so the exact conversion is left to those.
    static bool fits_double(const char* start, const char* digits_end, const char* end) {
        const char* digits = *start == '-' ? start + 1 : start;
        // The power of ten of the first significant digit, before the exponent.
        int64_t order;
        if (*digits != '0') {
            order = digits_end - digits - 1;
        } else {
            const char* p = digits_end;
            if (p == end || *p != '.') return true;
            ++p;
            order = -1;
            while (p != end && *p == '0') ++p, --order;
            if (p == end || *p < '0' || *p > '9') return true;  // zero
        }
        const char* e = static_cast<const char*>(std::memchr(digits_end, 'e', static_cast<size_t>(end - digits_end)));
        if (!e) e = static_cast<const char*>(std::memchr(digits_end, 'E', static_cast<size_t>(end - digits_end)));
        if (e) {
            const char* p = e + 1;
            bool minus = p != end && *p == '-';
            if (p != end && (*p == '+' || *p == '-')) ++p;
            int64_t exponent = 0;
            for (; p != end; ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), 1'000'000);
            order += minus ? -exponent : exponent;
        }
        if (order < 308) return true;
        double v;
        auto [ptr, ec] = std::from_chars(start, end, v);
        return ec == std::errc() && ptr == end && std::isfinite(v);
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool hex4(const char* at, unsigned& out) const {
        if (end_ - at < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(at[i]);
            if (h < 0) return false;
            out = (out << 4) | static_cast<unsigned>(h);
        }
        return true;
    }

    // At a backslash inside a string.
    bool escape() {
        if (end_ - p_ < 2) return false;
        switch (p_[1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                p_ += 2;
                return true;
            case 'u': {
                unsigned cp;
                if (!hex4(p_ + 2, cp)) return false;
                p_ += 6;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low;
                    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, low) ||
                        low < 0xDC00 || low > 0xDFFF)
                        return false;
                    p_ += 6;
                }
                return true;
            }
            default:
                return false;
        }
    }

    // Decodes the contents of a string already validated by `string`.
    static void decode(std::string_view raw, std::string& out) {
        out.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = raw[++i];
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto hex = [&](size_t at) {
                        unsigned v = 0;
                        for (size_t k = at; k < at + 4; ++k) v = (v << 4) | static_cast<unsigned>(hex_value(raw[k]));
                        return v;
                    };
                    char32_t cp = hex(i + 1);
                    i += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (hex(i + 3) - 0xDC00);
                        i += 6;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: out += e; break;
            }
        }
    }

    const char* p_;
    const char* end_;
    int depth_ = 0;
};

// What the members of interest held; a later duplicate member replaces an earlier one, as in
// the JSON library's documents.
struct LineFields {
    std::optional<std::string> timestamp;
    std::optional<std::string> request_id;
    bool message_is_object = false;
    bool has_usage = false;  // so the message has at least one member
    std::optional<std::string> message_id;
    uint64_t input = 0, output = 0, cache_creation = 0;
};

bool read_usage(Reader& r, LineFields& f) {
    f.input = f.output = f.cache_creation = 0;
    if (!r.peek('{')) {
        return r.skip_value();
    }
    if (!r.enter()) return false;
    bool first = true;
    std::string key;
    for (;;) {
        int k = r.next_key(first, key);
        if (k < 0) return false;
        if (k == 0) return true;
        bool ok;
        if (key == "input_tokens") {
            ok = r.token_count(f.input);
        } else if (key == "output_tokens") {
            ok = r.token_count(f.output);
        } else if (key == "cache_creation_input_tokens") {
            ok = r.token_count(f.cache_creation);
        } else {
            ok = r.skip_value();
        }
        if (!ok) return false;
    }
}

bool read_message(Reader& r, LineFields& f) {
    f.has_usage = false;
    f.message_id.reset();
    f.input = f.output = f.cache_creation = 0;
    f.message_is_object = r.peek('{');
    if (!f.message_is_object) return r.skip_value();
    if (!r.enter()) return false;
    bool first = true;
    std::string key;
    for (;;) {
        int k = r.next_key(first, key);
        if (k < 0) return false;
        if (k == 0) break;
        bool ok;
        if (key == "id") {
            if (r.peek('"')) {
                std::string id;
                ok = r.string(&id);
                f.message_id = std::move(id);
            } else {
                f.message_id.reset();
                ok = r.skip_value();
            }
        } else if (key == "usage") {
            f.has_usage = true;
            ok = read_usage(r, f);
        } else {
            ok = r.skip_value();
        }
        if (!ok) return false;
    }
    return true;
}

bool contains(std::string_view text, std::string_view needle) {
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

std::optional<UsageEntry> parse_claude_code_line(std::string_view line) {
    if (!contains(line, "\"usage\"") || !contains(line, "\"assistant\"")) return std::nullopt;
    Reader r(line);
    if (!r.peek('{') || !r.enter()) return std::nullopt;
    LineFields f;
    bool first = true;
    std::string key;
    for (;;) {
        int k = r.next_key(first, key);
        if (k < 0) return std::nullopt;
        if (k == 0) break;
        bool ok;
        if (key == "timestamp" || key == "requestId") {
            auto& slot = key == "timestamp" ? f.timestamp : f.request_id;
            if (r.peek('"')) {
                std::string value;
                ok = r.string(&value);
                slot = std::move(value);
            } else {
                slot.reset();
                ok = r.skip_value();
            }
        } else if (key == "message") {
            ok = read_message(r, f);
        } else {
            ok = r.skip_value();
        }
        if (!ok) return std::nullopt;
    }
    if (!r.at_end()) return std::nullopt;

    if (!f.timestamp || !f.message_is_object || !f.has_usage)
        return std::nullopt;
    auto ts = parse_rfc3339_ms(*f.timestamp);
    if (!ts) return std::nullopt;
    UsageEntry e;
    e.timestamp_ms = *ts;
    e.tokens = saturating_add(saturating_add(f.input, f.output), f.cache_creation);
    e.key = f.message_id.value_or(std::string());
    e.key += ':';
    if (f.request_id) e.key += *f.request_id;
    return e;
}

}  // namespace tavrel::limits
