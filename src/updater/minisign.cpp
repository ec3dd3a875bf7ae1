/*
 * Reads minisign public keys and signature files and checks a signature with libsodium. A key line
 * decodes to 42 bytes: a two-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key; a
 * signature line decodes to 74 bytes with the same tag and id and a 64-byte signature, followed by
 * a trusted comment and a global signature. `verify` checks, in order, the algorithm, the key id,
 * the data's signature, and the global signature over the signature bytes and the trusted comment;
 * the first failure is the error.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace tavrel::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // Initialized once and the result remembered; every decode and check here first calls this.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A final line feed adds no empty line after it, while blank lines inside the text are kept, and a
// carriage return before each line feed is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Standard base64 of exactly `size` bytes, nothing before or after it.
bool decode_exact(std::string_view b64, std::uint8_t* out, size_t size) {
    if (!sodium_ready()) return false;
    // The spare bytes let a slightly longer encoding decode so that the length check below refuses
    // it; either failure returns false.
    std::vector<std::uint8_t> buffer(size + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(buffer.data(), buffer.size(), b64.data(), b64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    if (end != b64.data() + b64.size() || length != size) return false;
    std::memcpy(out, buffer.data(), size);
    return true;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        // Blank lines and comment lines before the key are skipped; the first other line must be
        // the key, so text with no such line is refused.
        if (line.empty() || line.starts_with(kUntrusted)) continue;
        std::uint8_t raw[42];
        // The decoded key must start with the tag 'E', 'd'.
        if (!decode_exact(line, raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd')
            return error(std::string(BAD_KEY_TEXT));
        PublicKey key;
        std::memcpy(key.key_id.data(), raw + 2, 8);
        std::memcpy(key.key.data(), raw + 10, 32);
        return key;
    }
    return error(std::string(BAD_KEY_TEXT));
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are written last to first, so id bytes 01 02 03 04 05 06 07 08 give
    // "0807060504030201".
    for (size_t i = key_id.size(); i-- > 0;) {
        out += kHex[key_id[i] >> 4];
        out += kHex[key_id[i] & 15];
    }
    return out;
}

Result<Signature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    // A final line feed leaves one empty line behind.
    if (lines.size() == 5 && lines[4].empty()) lines.pop_back();
    // The four lines must be: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return error(std::string(BAD_SIGNATURE_TEXT));
    std::uint8_t raw[74];
    Signature sig;
    if (!decode_exact(lines[1], raw, sizeof raw) ||
        !decode_exact(lines[3], sig.global_signature.data(), sig.global_signature.size()))
        return error(std::string(BAD_SIGNATURE_TEXT));
    sig.algorithm.assign(reinterpret_cast<const char*>(raw), 2);
    std::memcpy(sig.key_id.data(), raw + 2, 8);
    std::memcpy(sig.signature.data(), raw + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    return sig;
}

Status verify(const PublicKey& key, std::string_view signature_text, std::string_view data) {
    auto sig = parse_signature(signature_text);
    if (!sig) return Error{sig.error()};
    // "ED" signs the BLAKE2b hash of the data and "Ed" the data itself; any other tag is refused
    // before any check.
    if (sig->algorithm != "ED" && sig->algorithm != "Ed") return error(std::string(ALGORITHM_TEXT));
    if (sig->key_id != key.key_id) return error(std::string(OTHER_KEY_TEXT));

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int checked;
    if (sig->algorithm == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        // crypto_generichash_BYTES_MAX is 64, the hash length that "ED" signatures are made over.
        crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(sig->signature.data(), hash, sizeof hash, key.key.data());
    } else {
        checked = crypto_sign_verify_detached(sig->signature.data(), bytes, data.size(), key.key.data());
    }
    if (checked != 0) return error(std::string(MISMATCH_TEXT));

    // The global signature covers the 64 signature bytes followed by the trusted comment's text,
    // so an altered comment fails here even when the data checked.
    std::vector<unsigned char> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return error(std::string(COMMENT_TEXT));
    return {};
}

}  // namespace tavrel::updater
