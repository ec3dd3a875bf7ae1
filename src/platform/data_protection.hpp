#pragma once
// Per-user data protection: secrets written to disk are sealed with a key that belongs to the
// current user and never leaves their profile. The key is 32 random bytes in a file of mode
// 0600 inside a folder of mode 0700, made at the first protection. Losing or replacing the key
// makes every sealed secret unreadable, so an existing key file is never rewritten.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrel::platform {

class DataProtection {
public:
    explicit DataProtection(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

    // The current user's: "protection/user.key" in the platform state folder.
    static DataProtection current_user();

    const std::filesystem::path& key_file() const { return key_file_; }

    // Seals bytes; fails when the key cannot be read or made.
    Result<std::string> protect(std::string_view plain) const;
    // Opens a sealed blob; fails for a blob made under another key, damaged or truncated.
    Result<std::string> unprotect(std::string_view blob) const;

private:
    std::filesystem::path key_file_;
};

// The text form of a protected secret: a marker followed by the sealed bytes in base64. A
// plain value never carries the marker.
inline constexpr std::string_view PROTECTED_TEXT_MARKER = "protected:v1:";

bool is_protected_text(std::string_view stored);

// Seals a secret into its text form. Never falls back to the plain text.
Result<std::string> protect_text(const DataProtection& protection, std::string_view plain);

// The plain secret of a stored text: a text without the marker is taken as it stands; a
// protected text that cannot be opened reads as no secret (empty).
std::string reveal_text(const DataProtection& protection, std::string_view stored);

// The same, but a protected text that cannot be opened is a failure, for readers that must
// tell it from an empty secret.
Result<std::string> open_text(const DataProtection& protection, std::string_view stored);

}  // namespace tavrel::platform
