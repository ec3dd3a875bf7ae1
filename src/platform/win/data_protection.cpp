// The user's secrets sealed by the system (DPAPI, current user scope): the key is the user's
// logon secret, so the key file of the other platforms has no counterpart here.
#include "platform/data_protection.hpp"

#include <windows.h>
#include <dpapi.h>
#include <sodium.h>

#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {
namespace {

// Copies the bytes out, then zeroes and frees the buffer the system allocated for the result.
std::string take_blob(DATA_BLOB& blob) {
    std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
    return out;
}

}  // namespace

DataProtection DataProtection::current_user() {
    if (auto dir = platform_state_dir()) return DataProtection(*dir / "protection");
    // Without a state folder the path is empty; protect and unprotect here do not read it.
    return DataProtection({});
}

Result<std::string> DataProtection::protect(std::string_view plain) const {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // No extra entropy and no description; with CRYPTPROTECT_UI_FORBIDDEN the call fails instead
    // of showing any prompt.
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return error(last_os_error_text());
    return take_blob(out);
}

Result<std::string> DataProtection::unprotect(std::string_view blob) const {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return error(last_os_error_text());
    return take_blob(out);
}

bool is_protected_text(std::string_view stored) { return stored.starts_with(PROTECTED_TEXT_MARKER); }

Result<std::string> protect_text(const DataProtection& protection, std::string_view plain) {
    auto blob = protection.protect(plain);
    if (!blob) return error(blob.error());
    // The encoded length includes a terminating NUL, which is cut off below.
    std::string encoded(sodium_base64_ENCODED_LEN(blob->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    ::sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(blob->data()),
                        blob->size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminating NUL
    // The stored form is the marker followed by the base64 of the sealed blob.
    return std::string(PROTECTED_TEXT_MARKER) + encoded;
}

std::string reveal_text(const DataProtection& protection, std::string_view stored) {
    auto plain = open_text(protection, stored);
    // Any failure gives an empty string, so a caller cannot tell a failed open from an empty
    // secret.
    if (!plain) return {};
    return std::move(plain).value();
}

Result<std::string> open_text(const DataProtection& protection, std::string_view stored) {
    // Text without the marker is taken as stored in the clear and returned unchanged.
    if (!is_protected_text(stored)) return std::string(stored);
    stored.remove_prefix(PROTECTED_TEXT_MARKER.size());
    if (::sodium_init() < 0) return error("the protection library could not start");
    // Decoded bytes never outnumber the encoded characters, so this buffer always fits; it is
    // trimmed to the decoded length.
    std::string blob(stored.size(), '\0');
    size_t len = 0;
    if (::sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), stored.data(), stored.size(),
                            nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return error("the protected text is not base64");
    blob.resize(len);
    return protection.unprotect(blob);
}

}  // namespace tavrel::platform
