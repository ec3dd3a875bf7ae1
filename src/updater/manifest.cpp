/*
 * Turns the update manifest's text into a Manifest for one build target. The JSON is parsed with
 * the depth limit, then the version, the target's entry, its URL and its signature are looked up
 * in turn, and the first missing or mistyped one is the error returned. The signature is decoded
 * from standard base64 before it is kept, and the whole parsed document is kept alongside.
 */
#include "updater/manifest.hpp"

#include <sodium.h>

#include <vector>

#include "base/json_parse.hpp"

namespace tavrel::updater {

namespace {

std::optional<std::string> decode_base64(const std::string& b64) {
    if (sodium_init() < 0) return std::nullopt;
    // Decoded base64 is shorter than its text, so this buffer always has room.
    std::vector<unsigned char> out(b64.size() + 1);
    size_t length = 0;
    const char* end = nullptr;
    // Decoding must consume the whole string; text ending in anything that is not base64 is
    // refused instead of being cut off there.
    if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size())
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view target) {
    auto doc = parse_json_limited<Json>(text);
    if (!doc) return error("the update manifest is not valid JSON");
    if (!doc->is_object()) return error("the update manifest is not a JSON object");
    // Appended to the entry-level errors, e.g. " for linux-x86_64".
    const std::string where = " for " + std::string(target);

    Manifest m;
    auto version = doc->find("version");
    if (version == doc->end() || !version->is_string()) return error("the update manifest has no version");
    m.version = version->get<std::string>();

    auto platforms = doc->find("platforms");
    if (platforms == doc->end() || !platforms->is_object()) return error("the update manifest has no platforms");
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object()) return error("the update manifest has no entry" + where);
    auto url = entry->find("url");
    if (url == entry->end() || !url->is_string()) return error("the update manifest has no download address" + where);
    m.url = url->get<std::string>();
    auto signature = entry->find("signature");
    // An empty signature string is refused here, before decoding, since it would decode to an
    // empty signature.
    if (signature == entry->end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
        return error("the update manifest has no signature" + where);
    auto decoded = decode_base64(signature->get<std::string>());
    if (!decoded) return error("the update manifest's signature" + where + " is not base64");
    m.signature = std::move(*decoded);
    // Moved last, because the iterators used above point into `doc`.
    m.document = std::move(*doc);
    return m;
}

}  // namespace tavrel::updater
