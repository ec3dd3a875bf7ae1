// The settings loader: settings.json as a document with its secrets opened, pointer lookups
// into it, the literal path form of a change, and the file form written back.
//
// Input: a pointer line, a path line, then the file's text.

#include <string>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "platform/data_protection.hpp"
#include "settings/settings.hpp"

using namespace tavrel;

namespace {

fuzz::ScratchDir scratch;
const platform::DataProtection protection(scratch.path() / "user.key");

// The library's own reading of an RFC 6901 pointer.
const SortedJson* library_find(const SortedJson& doc, std::string_view pointer) {
    try {
        return &doc.at(SortedJson::json_pointer(std::string(pointer)));
    } catch (const SortedJson::exception&) {
        return nullptr;
    }
}

// The pointer that names what `set_path` wrote at `path`.
std::string pointer_for_path(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string out = "/";
    for (char c : path) out += c == '~' ? std::string("~0") : std::string(1, c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields fields(fuzz::as_text(data, size));
    const std::string_view pointer = fields.next();
    const std::string_view path = fields.next();
    const std::string_view text = fields.rest();

    SortedJson doc = settings::parse_file_text(text, protection);
    TAVREL_FUZZ_CHECK(!doc.is_discarded());

    const SortedJson* found = settings::find(doc, pointer);
    TAVREL_FUZZ_CHECK(found == library_find(doc, pointer));

    // Written as the file (secrets sealed) and read back, the document is what it was.
    auto written = settings::file_text(doc, protection);
    TAVREL_FUZZ_CHECK(written.ok());
    TAVREL_FUZZ_CHECK(settings::parse_file_text(*written, protection) == doc);
    TAVREL_FUZZ_CHECK(!written->starts_with("\xEF\xBB\xBF"));

    // A byte-order mark an editor put before the text changes neither the document nor
    // whether the file counts as damaged.
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    if (!text.starts_with(mark)) {
        const std::string marked = std::string(mark) + std::string(text);
        TAVREL_FUZZ_CHECK(settings::parse_file_text(marked, protection) == doc);
        TAVREL_FUZZ_CHECK(settings::damaged_file_text(marked) == settings::damaged_file_text(text));
    }

    // A change by literal path lands where the matching pointer looks.
    SortedJson changed = doc;
    settings::set_path(changed, path, SortedJson("fuzz-value"));
    const SortedJson* at = settings::find(changed, pointer_for_path(path));
    TAVREL_FUZZ_CHECK(at && *at == "fuzz-value");
    (void)settings::language_tr(changed);
    return 0;
}
