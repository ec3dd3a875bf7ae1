#pragma once
// Text conversions at the edges: bytes that may not be UTF-8 (paths, arguments), the UTF-16
// the registry stores, and Unicode white space trimming.

#include <string>
#include <string_view>

namespace tavrel {

// Decodes bytes as UTF-8; every maximal invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Encodes (lossily decoded) UTF-8 as UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

// Decodes UTF-16; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Strips leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode_whitespace(std::string_view text);

// Byte-wise equality where ASCII letters compare without regard to case.
bool equal_ignore_ascii_case(std::string_view a, std::string_view b);

std::string ascii_lower(std::string_view text);

}  // namespace tavrel
