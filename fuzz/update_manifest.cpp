// The update manifest as the update endpoint serves it.

#include <string>

#include "base/json_parse.hpp"
#include "fuzz_support.hpp"
#include "updater/manifest.hpp"

using namespace tavrel;
using namespace tavrel::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto manifest = parse_manifest(text);
    auto other = parse_manifest(text, "windows-x86_64");
    if (!manifest) {
        TAVREL_FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    // What was accepted is what the document says for this target, and nothing else.
    const Json& doc = manifest->document;
    TAVREL_FUZZ_CHECK(doc.is_object());
    TAVREL_FUZZ_CHECK(doc.at("version").get<std::string>() == manifest->version);
    const Json& entry = doc.at("platforms").at(std::string(PLATFORM_TARGET));
    TAVREL_FUZZ_CHECK(entry.at("url").get<std::string>() == manifest->url);
    TAVREL_FUZZ_CHECK(!entry.at("signature").get<std::string>().empty());
    // Another target's entry is read from the same document or refused; it never borrows ours.
    if (other) TAVREL_FUZZ_CHECK(other->document == doc);
    // The document is one the depth-limited parse accepts as it stands.
    TAVREL_FUZZ_CHECK(parse_json_limited<Json>(doc.dump()).has_value());
    return 0;
}
