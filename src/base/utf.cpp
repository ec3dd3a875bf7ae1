/*
 * Builds every conversion on one strict UTF-8 decoder: lossy_utf8 and utf8_to_utf16 replace each
 * rejected run with U+FFFD, trim_unicode_whitespace decodes forward from the start and backward
 * from the end, and append_utf8 writes code points back out. The ASCII case helpers touch only
 * bytes A to Z and never decode.
 */
#include "base/utf.hpp"

#include <cstdint>

namespace tavrel {
namespace {


constexpr char32_t REPLACEMENT = 0xFFFD;
// One past the last code point, so no decoded sequence can produce it.
constexpr char32_t INVALID = 0x110000;

// Decodes one code point at `i`; returns the number of bytes taken. An invalid sequence takes
// its maximal valid prefix (at least one byte) and yields INVALID.
size_t decode_one(std::string_view s, size_t i, char32_t& cp) {
    auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // Each lead byte fixes the length and narrows the second byte's range, which rejects overlong
    // forms, surrogates and values above U+10FFFF; C0, C1, F5 to FF and lone continuation bytes
    // take the final branch.
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b == 0xE0) {
        len = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        len = 3;
    } else if (b == 0xED) {
        len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
        len = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
        len = 4;
    } else if (b == 0xF4) {
        len = 4, hi = 0x8F;
    } else {
        cp = INVALID;
        return 1;
    }
    // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, giving 0x02, then 0x82,
    // then 0x20AC.
    char32_t value = b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
        // The bytes taken are the lead and the continuation bytes checked so far; the byte that
        // stopped decoding starts the next call.
        if (i + k >= s.size()) {
            cp = INVALID;
            return k;
        }
        auto c = static_cast<uint8_t>(s[i + k]);
        uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            cp = INVALID;
            return k;
        }
        value = (value << 6) | (c & 0x3F);
    }
    cp = value;
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp;
        size_t n = decode_one(bytes, i, cp);
        // Valid sequences are copied byte for byte, so valid input comes back unchanged.
        if (cp == INVALID)
            append_utf8(out, REPLACEMENT);
        else
            out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        i += decode_one(text, i, cp);
        if (cp == INVALID) cp = REPLACEMENT;
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // For U+1F600 the offset 0xF600 splits into high 0x3D and low 0x200, giving D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        // A high surrogate counts only when a low one follows; the pair is then read as one code
        // point.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        size_t n = decode_one(text, begin, cp);
        // Invalid bytes decode to INVALID, which is not white space, so trimming stops at them.
        if (!is_white_space(cp)) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes, never before begin, to where the last character
        // would start.
        size_t start = end - 1;
        while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        // Stops unless that sequence decodes to exactly the bytes up to end; C2 A0 at the end is
        // one U+00A0 and is removed.
        if (start + decode_one(text, start, cp) != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tavrel
