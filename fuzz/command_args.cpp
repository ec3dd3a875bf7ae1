// Decoding a page command's arguments: values by key, texts, numbers, booleans, rectangles and
// install's [pointer, value] pairs, each answering a value or the rejection text, whatever the
// page sent.
//
// Input: the arguments as JSON text; a leading "#" sends the rest as a raw byte body instead.

#include <optional>
#include <string>

#include "app/command_args.hpp"
#include "base/json.hpp"
#include "base/json_parse.hpp"
#include "fuzz_support.hpp"
#include "support/fake_shell.hpp"

using namespace tavrel;

namespace {

const shell::App& app() {
    static test::FakeShell shell;
    return shell.app();
}

constexpr std::string_view kCommand = "set_hit_region";
constexpr std::string_view kKeys[] = {"rect", "value", "text", "x", "", "choices", "autostart"};

bool rejects_with_key(const Error& e, std::string_view key) {
    return e.message.starts_with("invalid args `" + std::string(key) + "` for command `" + std::string(kCommand) + "`: ");
}

void check_rect(const Json& value) {
    auto rect = lib::decode_rect(value);
    if (!rect) {
        TAVREL_FUZZ_CHECK(!rect.error().empty());
        return;
    }
    // Only four numbers make a rectangle, by name or by place.
    if (value.is_array()) {
        TAVREL_FUZZ_CHECK(value.size() == 4);
        TAVREL_FUZZ_CHECK(rect->x == value[0].get<double>() && rect->h == value[3].get<double>());
    } else {
        TAVREL_FUZZ_CHECK(value.is_object() && value["w"].is_number() && rect->w == value["w"].get<double>());
    }
}

// Install's choices: every element a [text, value] pair, each value kept as it came.
void check_pairs(const lib::CommandArgs& decoded, std::string_view key, const Json* value) {
    auto pairs = decoded.pairs(key);
    if (!pairs) {
        TAVREL_FUZZ_CHECK(rejects_with_key(Error{pairs.error()}, key));
        return;
    }
    TAVREL_FUZZ_CHECK(value && value->is_array() && pairs->size() == value->size());
    for (size_t i = 0; i < pairs->size(); ++i) {
        const Json& pair = (*value)[i];
        TAVREL_FUZZ_CHECK(pair.is_array() && pair.size() == 2 && pair[0].is_string());
        TAVREL_FUZZ_CHECK((*pairs)[i].first == pair[0].get<std::string>() && (*pairs)[i].second == pair[1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    std::variant<Json, shell::Bytes> args;
    if (!text.empty() && text.front() == '#') {
        args = shell::Bytes(text.begin() + 1, text.end());
    } else {
        auto parsed = parse_json_limited<Json>(text);
        if (!parsed) return 0;
        args = std::move(*parsed);
    }
    shell::Reply reply(std::string(kCommand), [](Result<std::string>) {});
    const shell::Request request{std::string(kCommand), std::move(args), app(), reply};
    const lib::CommandArgs decoded(request);
    const Json* json = request.json_args();

    for (std::string_view key : kKeys) {
        auto value = decoded.value(key);
        const bool present = json && json->is_object() && json->contains(key);
        TAVREL_FUZZ_CHECK(value.ok() == present);
        if (!value) TAVREL_FUZZ_CHECK(rejects_with_key(Error{value.error()}, key));

        auto optional = decoded.optional(key);
        TAVREL_FUZZ_CHECK(optional.ok() == (json != nullptr));
        if (optional && *optional) TAVREL_FUZZ_CHECK(present && !(*optional)->is_null());

        auto t = decoded.text(key);
        TAVREL_FUZZ_CHECK(t.ok() == (present && (*value)->is_string()));
        auto n = decoded.number(key);
        TAVREL_FUZZ_CHECK(n.ok() == (present && (*value)->is_number()));
        auto r = decoded.rect(key);
        if (!r) TAVREL_FUZZ_CHECK(rejects_with_key(Error{r.error()}, key));
        if (present) check_rect(**value);
        auto b = decoded.boolean(key);
        TAVREL_FUZZ_CHECK(b.ok() == (present && (*value)->is_boolean()));
        if (!b) TAVREL_FUZZ_CHECK(rejects_with_key(Error{b.error()}, key));
        check_pairs(decoded, key, present ? *value : nullptr);
    }
    if (json) check_rect(*json);
    return 0;
}
