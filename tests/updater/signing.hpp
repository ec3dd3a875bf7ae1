/*
 * Builds minisign public-key and signature texts for tests. SodiumKey makes an Ed25519 key pair in
 * memory with libsodium and assembles both texts by hand. Its SignOptions can change the algorithm
 * tag, the trusted comment, or sign with another key while naming this key's id. ToolKey runs the
 * minisign command in a temporary folder and reads back the files it writes.
 */
#pragma once
// Throwaway minisign keys for tests, made at run time: with libsodium directly (any signature,
// forged ones included) or with the minisign tool. No secret key is ever kept in the tree.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrel::updater::test {

inline std::string b64(const void* data, size_t size) {
    // The encoded length includes room for a terminating NUL, so the string is one byte longer
    // than the base64 text; for empty input it holds only that NUL.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}
inline std::string b64(std::string_view text) { return b64(text.data(), text.size()); }

// With "ED", the data is first hashed with BLAKE2b to 64 bytes and the hash is signed; any other
// tag signs the raw data. The trusted comment is covered by the second, global signature.
struct SignOptions {
    std::string algorithm = "ED";
    std::string trusted_comment = "timestamp:1741608000\tfile:Tavrel.exe";
    // Signs with another key while naming this key's id.
    const struct SodiumKey* signer = nullptr;
};

struct SodiumKey {
    std::array<unsigned char, 32> pk{};
    std::array<unsigned char, 64> sk{};
    std::array<unsigned char, 8> id{};

    SodiumKey() {
        // Any libsodium start-up failure aborts the test program.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
        // The 8-byte id is random, so two keys made in one run have different ids.
        randombytes_buf(id.data(), id.size());
    }

    std::string public_file() const {
        // The blob is "Ed", the 8-byte id and the 32-byte public key, 42 bytes in all,
        // base64-encoded on the second line.
        std::vector<unsigned char> raw = {'E', 'd'};
        raw.insert(raw.end(), id.begin(), id.end());
        raw.insert(raw.end(), pk.begin(), pk.end());
        return "untrusted comment: minisign public key\n" + b64(raw.data(), raw.size()) + "\n";
    }

    std::string sign(std::string_view data, const SignOptions& o = {}) const {
        // The signing key may differ, but the signature line below always carries this key's id.
        const SodiumKey& by = o.signer ? *o.signer : *this;
        std::vector<unsigned char> message;
        if (o.algorithm == "ED") {
            message.resize(crypto_generichash_BYTES_MAX);
            crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size(), nullptr, 0);
        } else {
            message.assign(data.begin(), data.end());
        }
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, message.data(), message.size(), by.sk.data());
        // The tag bytes are copied as given, so a tag that is not two characters long changes the
        // layout of the decoded line.
        std::vector<unsigned char> line(o.algorithm.begin(), o.algorithm.end());
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), sig, sig + 64);
        // The global signature covers the 64 signature bytes followed by the trusted comment text,
        // signed by the same key.
        std::vector<unsigned char> global(sig, sig + 64);
        global.insert(global.end(), o.trusted_comment.begin(), o.trusted_comment.end());
        unsigned char global_sig[64];
        crypto_sign_detached(global_sig, nullptr, global.data(), global.size(), by.sk.data());
        return "untrusted comment: signature from a test key\n" + b64(line.data(), line.size()) +
               "\ntrusted comment: " + o.trusted_comment + "\n" + b64(global_sig, 64) + "\n";
    }
};

// A key pair made by the minisign tool in a temporary folder (no password).
class ToolKey {
public:
    ToolKey() {
        // -W makes a key with no password and -f overwrites; ok_ records whether the command
        // exited with 0.
        ok_ = run("minisign -G -W -f -p " + q(dir_ / "pub.key") + " -s " + q(dir_ / "sec.key") + " >/dev/null 2>&1");
    }
    // True when the shell can find minisign on PATH.
    static bool available() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }
    bool ok() const { return ok_; }
    std::string public_file() const { return tavrel::test::read_text(dir_ / "pub.key"); }

    // The .minisig text for `data`; `legacy` makes an "Ed" signature.
    std::optional<std::string> sign(std::string_view data, bool legacy = false,
                                    const std::string& comment = "tavrel test") const {
        auto file = dir_ / "data.bin";
        tavrel::test::write_text(file, data);
        auto sig = dir_ / "data.bin.minisig";
        std::filesystem::remove(sig);
        // -l makes the legacy signature and -t sets the trusted comment; stdin comes from
        // /dev/null, so no prompt can wait for input.
        std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(dir_ / "sec.key") + " -m " +
                          q(file) + " -x " + q(sig) + " -t " + q(comment) + " </dev/null >/dev/null 2>&1";
        if (!run(cmd)) return std::nullopt;
        return tavrel::test::read_text(sig);
    }

private:
    static std::string q(const std::filesystem::path& p) { return q(p.string()); }
    // POSIX single-quote quoting: each ' inside becomes '\'', so a'b turns into 'a'\''b'.
    static std::string q(const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

    tavrel::test::TempDir dir_;
    bool ok_ = false;
};

}  // namespace tavrel::updater::test
