// The registry stand-in's file reader: a damaged file is refused and never overwritten; a file
// that reads answers every value it holds, and still answers them the same after a write
// (the write reads, changes and writes the whole file back).

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "platform/registry.hpp"

using namespace tavrel;
using platform::RegValue;
using platform::Registry;

namespace {

fuzz::ScratchDir scratch;

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Probe {
    std::string key, name;
    std::optional<RegValue> value;
};

constexpr std::string_view kProbeKey = "Software\\TavrelFuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto file = scratch.path() / "registry.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const Registry registry(file);

    if (!registry.open_key("")) {
        // Refused as a whole: a write must fail too and leave the bytes as they were.
        TAVREL_FUZZ_CHECK(!registry.set_dword(kProbeKey, "probe", 7));
        TAVREL_FUZZ_CHECK(read_all(file) == text);
        return 0;
    }

    // The (key, value name) pairs the file spells out, each with what the registry answers.
    std::vector<Probe> probes;
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_object() && doc.contains("keys") && doc["keys"].is_array()) {
        for (const Json& k : doc["keys"]) {
            if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) continue;
            const std::string path = k["path"].get<std::string>();
            TAVREL_FUZZ_CHECK(registry.key_exists(path));
            if (!k.contains("values") || !k["values"].is_array()) continue;
            for (const Json& v : k["values"]) {
                if (!v.is_object() || !v.contains("name") || !v["name"].is_string()) continue;
                Probe p{path, v["name"].get<std::string>(), {}};
                p.value = registry.read_value(p.key, p.name);
                if (p.value) (void)platform::reg_value_text(*p.value);
                probes.push_back(std::move(p));
            }
        }
    }

    // One write, then every answer again.
    TAVREL_FUZZ_CHECK(registry.set_dword(kProbeKey, "probe", 7));
    auto probe = registry.read_value(kProbeKey, "probe");
    TAVREL_FUZZ_CHECK(probe && probe->type == platform::RegType::dword &&
                      probe->data == std::vector<uint8_t>({7, 0, 0, 0}));
    for (const auto& p : probes) {
        if (ascii_lower(p.key) == ascii_lower(kProbeKey)) continue;
        TAVREL_FUZZ_CHECK(registry.read_value(p.key, p.name) == p.value);
    }
    return 0;
}
