#pragma once
// minisign signatures over Ed25519 (libsodium). A public-key file is a comment line and the
// base64 of "Ed", an 8-byte key id and the 32-byte key. A signature file has four lines: a
// comment, the base64 of the algorithm ("ED": the file's BLAKE2b-512 hash is signed; "Ed":
// the file itself, the older form), the key id and the 64-byte signature, then
// "trusted comment: ..." and the base64 of the global signature over the signature and the
// trusted comment. Everything must check: any other algorithm, another key id or a signature
// that does not verify is a refusal.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrel::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::string algorithm;  // "ED" or "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (lines may end in CRLF; the comment line may be missing).
Result<PublicKey> parse_public_key(std::string_view text);

// The key id as minisign prints it: the 8 bytes read as a little-endian number, 16 upper-case
// hex digits.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// The text of a .minisig file.
Result<Signature> parse_signature(std::string_view text);

// Checks `data` against the signature text with `key`.
Status verify(const PublicKey& key, std::string_view signature_text, std::string_view data);

// The refusal texts, so callers and tests agree on them.
inline constexpr std::string_view BAD_KEY_TEXT = "the update key is not a minisign public key";
inline constexpr std::string_view BAD_SIGNATURE_TEXT = "the update signature is not a minisign signature";
inline constexpr std::string_view ALGORITHM_TEXT = "the update signature uses an unsupported algorithm";
inline constexpr std::string_view OTHER_KEY_TEXT = "the update signature was made with a different key";
inline constexpr std::string_view MISMATCH_TEXT = "the update signature does not match the download";
inline constexpr std::string_view COMMENT_TEXT = "the update signature's trusted comment does not verify";

}  // namespace tavrel::updater
