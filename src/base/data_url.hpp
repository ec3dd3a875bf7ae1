#pragma once
// Images handed to the page travel inside JSON payloads as data URLs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrel {

// Standard padded base64 (RFC 4648 section 4).
std::string base64(std::span<const uint8_t> bytes);

// "data:" + content type + ";base64," + the base64 of the bytes.
std::string data_url(std::string_view content_type, std::span<const uint8_t> bytes);

}  // namespace tavrel
