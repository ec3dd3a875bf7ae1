// The Claude Code log line reader against the JSON library's reading of the same line: whatever
// it answers must be what a document built by the library says under the same rules, whether
// the line is read in place (followed by other bytes) or from a copy. And the fast parser on its
// own must find the line valid or invalid JSON as the library does, number range aside.

#include <simdjson.h>

#include <algorithm>
#include <string>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "limits/claude_line.hpp"
#include "base/json_parse.hpp"
#include "limits/text.hpp"

using namespace tavrel;
using limits::UsageEntry;

namespace {

uint64_t token_count(const SortedJson& usage, const char* name) {
    auto it = usage.find(name);
    return it != usage.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

std::optional<UsageEntry> library_reading(std::string_view line) {
    if (line.find("\"usage\"") == std::string_view::npos ||
        line.find("\"assistant\"") == std::string_view::npos)
        return std::nullopt;
    // Strict JSON holds no raw NUL anywhere; the library would take one as the end of the text.
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    auto doc = parse_json_limited<SortedJson>(line);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto ts = doc->find("timestamp");
    auto message = doc->find("message");
    if (ts == doc->end() || !ts->is_string() || message == doc->end() || !message->is_object())
        return std::nullopt;
    auto usage = message->find("usage");
    if (usage == message->end()) return std::nullopt;
    auto ms = limits::parse_rfc3339_ms(ts->get_ref<const std::string&>());
    if (!ms) return std::nullopt;
    UsageEntry e;
    e.timestamp_ms = *ms;
    if (usage->is_object())
        e.tokens = limits::saturating_add(
            limits::saturating_add(token_count(*usage, "input_tokens"), token_count(*usage, "output_tokens")),
            token_count(*usage, "cache_creation_input_tokens"));
    auto id = message->find("id");
    if (id != message->end() && id->is_string()) e.key = id->get<std::string>();
    e.key += ':';
    auto request = doc->find("requestId");
    if (request != doc->end() && request->is_string()) e.key += request->get<std::string>();
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line = fuzz::as_text(data, size);
    // The scan checks whole files for UTF-8 before it reads their lines.
    if (!limits::is_valid_utf8(line)) return 0;
    auto reader = limits::parse_claude_code_line(line);
    auto library = library_reading(line);
    TAVREL_FUZZ_CHECK(reader == library);

    // In place, followed by bytes that would close what the line left open.
    std::string padded(line);
    padded.append(limits::LINE_PADDING, '}');
    for (size_t i = line.size(); i < padded.size(); i += 3) padded[i] = i % 2 ? '"' : ']';
    TAVREL_FUZZ_CHECK(limits::parse_claude_code_line(std::string_view(padded).substr(0, line.size()),
                                                     limits::LINE_PADDING) == reader);

    simdjson::dom::parser parser;
    if (parser.allocate(std::max<size_t>(line.size(), 1), MAX_JSON_DEPTH - 1) == simdjson::SUCCESS) {
        auto error = parser.parse(reinterpret_cast<const uint8_t*>(padded.data()), line.size(), false).error();
        const bool left_to_library = error == simdjson::NUMBER_ERROR ||
                                  error == simdjson::DEPTH_ERROR;
        const bool library_valid = line.find('\0') == std::string_view::npos && parse_json_limited<SortedJson>(line).has_value();
        if (!left_to_library) TAVREL_FUZZ_CHECK((error == simdjson::SUCCESS) == library_valid);
    }
    return 0;
}
