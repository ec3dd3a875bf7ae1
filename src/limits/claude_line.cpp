#include "limits/claude_line.hpp"

#include <simdjson.h>

#include <cstring>
#include <memory>

#include "base/json_parse.hpp"
#include "limits/text.hpp"
#include "platform/find_bytes.hpp"

namespace tavrel::limits {

static_assert(LINE_PADDING >= simdjson::SIMDJSON_PADDING);

namespace {

// What the members of interest held; a later duplicate member replaces an earlier one, as in
// the JSON library's documents.
struct LineFields {
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> request_id;
    bool message_is_object = false;
    bool has_usage = false;  // so the message has at least one member
    std::optional<std::string_view> message_id;
    uint64_t input = 0, output = 0, cache_creation = 0;
};

std::optional<UsageEntry> entry_from(const LineFields& f) {
    if (!f.timestamp || !f.message_is_object || !f.has_usage) return std::nullopt;
    auto ts = parse_rfc3339_ms(*f.timestamp);
    if (!ts) return std::nullopt;
    UsageEntry e;
    e.timestamp_ms = *ts;
    e.tokens = saturating_add(saturating_add(f.input, f.output), f.cache_creation);
    e.key.reserve((f.message_id ? f.message_id->size() : 0) + 1 + (f.request_id ? f.request_id->size() : 0));
    if (f.message_id) e.key += *f.message_id;
    e.key += ':';
    if (f.request_id) e.key += *f.request_id;
    return e;
}

// Tokens count when they are a non-negative integer that fits 64 bits unsigned, else 0.
uint64_t token_count(simdjson::dom::element value) {
    uint64_t n;
    return value.type() != simdjson::dom::element_type::DOUBLE && !value.get_uint64().get(n) ? n : 0;
}

std::optional<std::string_view> string_of(simdjson::dom::element value) {
    std::string_view s;
    if (value.get_string().get(s)) return std::nullopt;
    return s;
}

void read_document(simdjson::dom::object root, LineFields& f) {
    for (auto member : root) {
        if (member.key == "timestamp") {
            f.timestamp = string_of(member.value);
        } else if (member.key == "requestId") {
            f.request_id = string_of(member.value);
        } else if (member.key == "message") {
            f.has_usage = false;
            f.message_id.reset();
            f.input = f.output = f.cache_creation = 0;
            simdjson::dom::object message;
            f.message_is_object = !member.value.get_object().get(message);
            if (!f.message_is_object) continue;
            for (auto m : message) {
                if (m.key == "id") {
                    f.message_id = string_of(m.value);
                } else if (m.key == "usage") {
                    f.has_usage = true;
                    f.input = f.output = f.cache_creation = 0;
                    simdjson::dom::object usage;
                    if (m.value.get_object().get(usage)) continue;
                    for (auto u : usage) {
                        if (u.key == "input_tokens") {
                            f.input = token_count(u.value);
                        } else if (u.key == "output_tokens") {
                            f.output = token_count(u.value);
                        } else if (u.key == "cache_creation_input_tokens") {
                            f.cache_creation = token_count(u.value);
                        }
                    }
                }
            }
        }
    }
}

// The JSON library's reading of a line the fast parser refused: the scan has always followed
// the library's grammar, and the two part only on numbers (the library reads an integer past
// 64 bits as a float) and at the nesting limit.
std::optional<UsageEntry> library_reading(std::string_view line) {
    // The library would take a raw NUL, which strict JSON never holds, as the end of the text.
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    auto doc = parse_json_limited<SortedJson>(line);
    if (!doc || !doc->is_object()) return std::nullopt;
    LineFields f;
    auto text = [](const SortedJson& v) -> std::optional<std::string_view> {
        if (!v.is_string()) return std::nullopt;
        return std::string_view(v.get_ref<const std::string&>());
    };
    if (auto it = doc->find("timestamp"); it != doc->end()) f.timestamp = text(*it);
    if (auto it = doc->find("requestId"); it != doc->end()) f.request_id = text(*it);
    auto message = doc->find("message");
    f.message_is_object = message != doc->end() && message->is_object();
    if (f.message_is_object) {
        if (auto it = message->find("id"); it != message->end()) f.message_id = text(*it);
        auto usage = message->find("usage");
        f.has_usage = usage != message->end();
        if (f.has_usage && usage->is_object()) {
            auto count = [&](const char* name) -> uint64_t {
                auto it = usage->find(name);
                return it != usage->end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
            };
            f.input = count("input_tokens");
            f.output = count("output_tokens");
            f.cache_creation = count("cache_creation_input_tokens");
        }
    }
    return entry_from(f);
}

// One parser per reading thread. Its buffers grow to the longest line it met; one grown past
// what log lines need is let go rather than kept for the life of the thread.
constexpr size_t KEPT_PARSER_CAPACITY = 1 << 20;

simdjson::dom::parser* thread_parser() {
    thread_local std::unique_ptr<simdjson::dom::parser> parser;
    if (!parser || parser->capacity() > KEPT_PARSER_CAPACITY) {
        parser = std::make_unique<simdjson::dom::parser>();
        // One level less than the library allows: a line at the limit goes to the library.
        if (parser->allocate(4096, MAX_JSON_DEPTH - 1)) parser.reset();
    }
    return parser.get();
}

bool contains(std::string_view text, std::string_view needle) {
    return platform::contains_bytes(text, needle);
}

}  // namespace

std::optional<UsageEntry> parse_claude_code_line(std::string_view line, size_t readable_after) {
    if (!contains(line, "\"usage\"") || !contains(line, "\"assistant\"")) return std::nullopt;
    std::unique_ptr<char[]> copy;
    const char* text = line.data();
    if (readable_after < LINE_PADDING) {
        copy.reset(new char[line.size() + LINE_PADDING]());
        std::memcpy(copy.get(), line.data(), line.size());
        text = copy.get();
    }
    simdjson::dom::parser* parser = thread_parser();
    simdjson::dom::element doc;
    if (!parser || parser->parse(reinterpret_cast<const uint8_t*>(text), line.size(), false).get(doc))
        return library_reading(line);
    simdjson::dom::object root;
    if (doc.get_object().get(root)) return std::nullopt;
    LineFields f;
    read_document(root, f);
    return entry_from(f);
}

}  // namespace tavrel::limits
