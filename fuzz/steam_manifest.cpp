// A Steam app manifest (appmanifest_<id>.acf) as a flat table, and the snapshot built on it.

#include <string>

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "steam/steam_files.hpp"

using namespace tavrel;
using namespace tavrel::steam;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (lossy_utf8(text) != text) return 0;
    const ManifestTable table = manifest_table(text);
    for (const auto& [key, value] : table) (void)manifest_u64(table, key);
    // A later key wins, so the same lines twice give the same table (each copy ending in a line
    // feed, as a last line without one keeps its carriage return).
    std::string once(text);
    if (once.empty() || once.back() != '\n') once += '\n';
    TAVREL_FUZZ_CHECK(manifest_table(once + once) == manifest_table(once));

    for (const char* state : {"Running Update,Downloading", "Running Update,Staging", "Suspended", "None"}) {
        SteamAppRecord record{730, state, 1, 0, 0, true};
        const auto snap = steam_snapshot(record, table);
        auto name = table.find("name");
        TAVREL_FUZZ_CHECK(snap.name == (name != table.end() ? name->second : std::string("App 730")));
        record.download_total = record.stage_total = 4096;
        (void)steam_snapshot(record, table);
    }
    return 0;
}
