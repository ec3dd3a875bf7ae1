// Signature checks, versions and the manifest: the readers of the update server's bytes.

#include <gtest/gtest.h>

#include <string>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/signing.hpp"
#include "updater/version.hpp"

namespace tavrel::updater {
namespace {

using test::SignOptions;
using test::SodiumKey;
using test::ToolKey;

// Passing the length keeps the bytes after the embedded NUL, which the plain C-string constructor
// would stop at, so the signed data includes a zero byte.
const std::string kFile = std::string("MZ\x90\0\x03 a small executable", 23);

// XOR with 0x01 toggles the lowest bit, so the byte at `at` always differs from before; the string
// is taken by value, so the caller's copy is untouched.
std::string flip_byte(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
}

// Splits on line feeds, swaps line `index` for `line` and joins again with a line feed after every
// line, so the result always ends in one: "a\nb\nc" with index 1 and "X" gives "a\nX\nc\n". An
// index past the last line changes nothing but that final line feed, an empty text gives an empty
// result, and a carriage return stays part of its line.
std::string replace_line(const std::string& text, size_t index, const std::string& line) {
    std::string out;
    size_t i = 0, pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string current = text.substr(pos, end - pos);
        out += (i == index ? line : current) + "\n";
        ++i;
        // With no further line feed, `end` is npos, `substr` took the rest of the text and `pos`
        // jumps to the end to stop the loop.
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// A key that fails to parse returns the parser's own error text; only a parsed key reaches
// `verify`.
Status verify_text(const std::string& pub_file, const std::string& sig, const std::string& data) {
    auto key = parse_public_key(pub_file);
    if (!key) return Error{key.error()};
    return verify(*key, sig, data);
}

// Skips when the minisign tool is absent; otherwise signatures come from the real tool rather than
// from the library-made `SodiumKey`.
TEST(Minisign, SignaturesFromTheMinisignTool) {
    if (!ToolKey::available()) GTEST_SKIP() << "minisign is not installed";
    ToolKey key, other;
    ASSERT_TRUE(key.ok() && other.ok());
    auto prehashed = key.sign(kFile);
    auto legacy = key.sign(kFile, true);
    auto foreign = other.sign(kFile);
    ASSERT_TRUE(prehashed && legacy && foreign);
    // The tool's own kinds, as its comments say.
    ASSERT_NE(parse_signature(*prehashed)->algorithm, parse_signature(*legacy)->algorithm);

    std::string tampered = replace_line(*prehashed, 2, "trusted comment: tavrel 9.9.9");
    // An empty `refusal` means the case must verify; otherwise it must fail with exactly that
    // text.
    struct Case {
        const char* name;
        std::string sig, data;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {"prehashed", *prehashed, kFile, std::nullopt},
        {"legacy", *legacy, kFile, std::nullopt},
        {"another key", *foreign, kFile, OTHER_KEY_TEXT},
        {"flipped byte, prehashed", *prehashed, flip_byte(kFile, 5), MISMATCH_TEXT},
        {"flipped byte, legacy", *legacy, flip_byte(kFile, 0), MISMATCH_TEXT},
        {"appended byte", *prehashed, kFile + "x", MISMATCH_TEXT},
        {"tampered trusted comment", tampered, kFile, COMMENT_TEXT},
        {"no signature", "", kFile, BAD_SIGNATURE_TEXT},
        {"two lines only", prehashed->substr(0, prehashed->find("\ntrusted comment") + 1), kFile, BAD_SIGNATURE_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status got = verify_text(key.public_file(), c.sig, c.data);
        if (!c.refusal) {
            EXPECT_TRUE(got) << got.error();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.refusal);
        }
    }
}

TEST(Minisign, ToolPublicKeyFileAndItsKeyId) {
    if (!ToolKey::available()) GTEST_SKIP() << "minisign is not installed";
    ToolKey key;
    ASSERT_TRUE(key.ok());
    const std::string text = key.public_file();
    auto parsed = parse_public_key(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // "untrusted comment: minisign public key <hex digits>": the tool drops leading zeros.
    const std::string first = text.substr(0, text.find('\n'));
    // `key_id_text` pads with zeros; removing them matches the tool's header while keeping at
    // least one digit: "00ab" becomes "ab", and "0000" becomes "0" because npos is capped at size
    // minus one.
    std::string ours = key_id_text(parsed->key_id);
    ours.erase(0, std::min(ours.find_first_not_of('0'), ours.size() - 1));
    EXPECT_EQ(first.substr(first.rfind(' ') + 1), ours);

    // The same public key file with every LF turned into CRLF must still parse.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(parse_public_key(crlf));
}

TEST(Minisign, ForgedAndMalformedSignatures) {
    SodiumKey key, other;
    const std::string pub = key.public_file();
    std::string bad_b64 = replace_line(key.sign(kFile), 1, "!!!!");
    std::string short_sig = replace_line(key.sign(kFile), 1, test::b64("EDshort"));
    struct Case {
        const char* name;
        std::string sig;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {"prehashed", key.sign(kFile), std::nullopt},
        {"legacy", key.sign(kFile, {.algorithm = "Ed"}), std::nullopt},
        {"CRLF lines", [&] {
             // Every LF becomes CRLF, and the signature must still verify.
             std::string s, t = key.sign(kFile);
             for (char c : t) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }(), std::nullopt},
        {"no final line feed", [&] { auto s = key.sign(kFile); s.pop_back(); return s; }(), std::nullopt},
        {"our key id, another key's signature", key.sign(kFile, {.signer = &other}), MISMATCH_TEXT},
        {"another key altogether", other.sign(kFile), OTHER_KEY_TEXT},
        {"unknown algorithm", key.sign(kFile, {.algorithm = "EX"}), ALGORITHM_TEXT},
        {"lower-case algorithm", key.sign(kFile, {.algorithm = "ed"}), ALGORITHM_TEXT},
        {"prehash named legacy", [&] {
             // A prehashed signature relabelled "Ed" must not verify over the raw file.
             auto s = key.sign(kFile);
             // Rebuilds the signature line from the prehashed signature's key id and bytes under
             // the legacy label "Ed", so verification runs over the raw file and fails, because
             // those bytes were made over the file's hash.
             auto sig = parse_signature(s);
             std::string raw = "Ed" + std::string(sig->key_id.begin(), sig->key_id.end()) +
                               std::string(sig->signature.begin(), sig->signature.end());
             return replace_line(s, 1, test::b64(raw));
         }(), MISMATCH_TEXT},
        {"signature line not base64", bad_b64, BAD_SIGNATURE_TEXT},
        {"signature line too short", short_sig, BAD_SIGNATURE_TEXT},
        {"comment lines swapped", replace_line(key.sign(kFile), 0, "trusted comment: x"), BAD_SIGNATURE_TEXT},
        {"wrongly typed: a public key", pub, BAD_SIGNATURE_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is checked against the first key's public file and the same `kFile`.
        Status got = verify_text(pub, c.sig, kFile);
        if (!c.refusal) {
            EXPECT_TRUE(got) << got.error();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.refusal);
        }
    }
    // The whole file is covered: an empty file has its own signature.
    EXPECT_FALSE(verify_text(pub, key.sign(kFile), ""));
    // An empty file verifies against its own signature, while another file's signature is refused.
    EXPECT_TRUE(verify_text(pub, key.sign(""), ""));
}

TEST(Minisign, PublicKeysThatAreRefused) {
    SodiumKey key;
    std::string pub = key.public_file();
    // Everything after the first line, that is the key line without its comment.
    std::string bare = pub.substr(pub.find('\n') + 1);
    EXPECT_TRUE(parse_public_key(bare));  // the key line alone is enough
    // An empty text, a comment with no key line, a key line too short to decode into a key, a
    // base64 key line truncated to 12 characters and a key with an unknown algorithm label must
    // all give `BAD_KEY_TEXT`.
    const std::string refused[] = {
        "",
        "untrusted comment: nothing else\n",
        replace_line(pub, 1, test::b64("Ed123")),
        replace_line(pub, 1, "RW" + bare.substr(2, 10)),
        replace_line(pub, 1, test::b64(std::string("EX") + std::string(40, 'k'))),
    };
    for (const auto& text : refused) {
        auto got = parse_public_key(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), BAD_KEY_TEXT);
    }
}

TEST(Version, Precedence) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // sign of a <=> b
    } cases[] = {
        {"0.1.3", "0.1.2", 1},        {"0.1.2", "0.1.2", 0},        {"0.1.10", "0.1.9", 1},
        {"1.0.0", "0.99.99", 1},      {"0.2.0", "0.1.99", 1},       {"0.1.3-beta", "0.1.3", -1},
        {"0.1.3-beta", "0.1.2", 1},   {"0.1.3-alpha", "0.1.3-beta", -1}, {"0.1.3-alpha.1", "0.1.3-alpha", 1},
        {"0.1.3-alpha.2", "0.1.3-alpha.10", -1}, {"0.1.3-1", "0.1.3-alpha", -1},
        {"0.1.3+build.7", "0.1.3", 0}, {"18446744073709551615.0.0", "1.0.0", 1},
    };
    // `compare_versions` may return any magnitude, so its sign is reduced to -1, 0 or 1 before
    // comparing; the cases follow semantic versioning: build metadata is ignored, a prerelease
    // ranks below its release, numeric identifiers compare as numbers and rank below alphanumeric
    // ones, and 18446744073709551615 (the largest 64-bit unsigned value) still parses.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto a = parse_version(c.a), b = parse_version(c.b);
        ASSERT_TRUE(a && b);
        auto got = compare_versions(*a, *b);
        EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.order);
    }
    // Two or four numbers, a prefix, leading zeros, empty prerelease or build parts, surrounding
    // spaces, a minus sign and a number one past the 64-bit range are all refused.
    for (const char* bad : {"", "0.1", "0.1.2.3", "v0.1.2", "0.1.x", "0.01.2", "0.1.2-", "0.1.2-a..b",
                            "0.1.2-01", "0.1.2+", " 0.1.2", "0.1.-2", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

// `entry` is pasted in verbatim as the JSON value under this platform's key, so cases can supply
// non-object values such as `[]`.
std::string manifest_text(const std::string& entry) {
    return R"({"version":"0.1.3","platforms":{")" + std::string(PLATFORM_TARGET) + R"(":)" + entry + "}}";
}

TEST(Manifest, ShapeAndRefusals) {
    // The manifest carries the signature in base64, and `parse_manifest` is expected to hand it
    // back decoded.
    const std::string sig = test::b64("untrusted comment: x\n...");
    auto good = parse_manifest(manifest_text(R"({"url":"https://h/a","signature":")" + sig + R"("})"));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->version, "0.1.3");
    EXPECT_EQ(good->url, "https://h/a");
    EXPECT_EQ(good->signature, "untrusted comment: x\n...");

    // Errors about the platform entry end with this suffix naming the target.
    const std::string where = " for " + std::string(PLATFORM_TARGET);
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "the update manifest is not valid JSON"},
        {"{} x", "the update manifest is not valid JSON"},
        {std::string(100000, '[') + std::string(100000, ']'), "the update manifest is not valid JSON"},
        {R"(["version"])", "the update manifest is not a JSON object"},
        {R"({"platforms":{}})", "the update manifest has no version"},
        {R"({"version":3,"platforms":{}})", "the update manifest has no version"},
        {R"({"version":"0.1.3"})", "the update manifest has no platforms"},
        {R"({"version":"0.1.3","platforms":{"other-os":{}}})", "the update manifest has no entry" + where},
        {manifest_text("[]"), "the update manifest has no entry" + where},
        {manifest_text(R"({"signature":")" + sig + R"("})"), "the update manifest has no download address" + where},
        {manifest_text(R"({"url":7,"signature":")" + sig + R"("})"), "the update manifest has no download address" + where},
        {manifest_text(R"({"url":"https://h/a"})"), "the update manifest has no signature" + where},
        {manifest_text(R"({"url":"https://h/a","signature":""})"), "the update manifest has no signature" + where},
        {manifest_text(R"({"url":"https://h/a","signature":null})"), "the update manifest has no signature" + where},
        {manifest_text(R"({"url":"https://h/a","signature":"not base64!"})"),
         "the update manifest's signature" + where + " is not base64"},
    };
    for (const auto& c : cases) {
        auto got = parse_manifest(c.text);
        // Only the first 80 characters are printed, because one case is 200000 characters long.
        ASSERT_FALSE(got) << c.text.substr(0, 80);
        EXPECT_EQ(got.error(), c.error);
    }
}

}  // namespace
}  // namespace tavrel::updater
