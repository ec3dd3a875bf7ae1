/*
 * Encodes bytes as padded base64 through libsodium and wraps them in a data URL.
 */
#include "base/data_url.hpp"

#include <sodium.h>

namespace tavrel {

std::string base64(std::span<const uint8_t> bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length counts the terminating NUL that sodium writes.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    // Drops sodium's NUL so the string holds only encoded text. Example: 3 bytes use a 5-byte
    // buffer, which becomes 4 characters.
    out.pop_back();
    return out;
}

std::string data_url(std::string_view content_type, std::span<const uint8_t> bytes) {
    std::string url;
    // Reserves "data:" (5), the type, ";base64," (8) and the padded base64 length. For example, 4
    // bytes need 8 characters.
    url.reserve(5 + content_type.size() + 8 + (bytes.size() + 2) / 3 * 4);
    url += "data:";
    url += content_type;
    url += ";base64,";
    url += base64(bytes);
    return url;
}

}  // namespace tavrel
