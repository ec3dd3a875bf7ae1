// The Steam content log reader: every app's record in a tail, and the one that is shown.

#include <algorithm>
#include <string>

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "steam/steam_files.hpp"

using namespace tavrel;
using namespace tavrel::steam;

namespace {

void check_tail(std::string_view tail) {
    const auto records = parse_content_log_records(tail);
    const auto chosen = parse_content_log_tail(tail);
    const uint64_t lines = static_cast<uint64_t>(std::count(tail.begin(), tail.end(), '\n')) + 1;
    for (size_t i = 0; i < records.size(); ++i) {
        TAVREL_FUZZ_CHECK(records[i].line < lines);
        for (size_t j = i + 1; j < records.size(); ++j) TAVREL_FUZZ_CHECK(records[i].app_id != records[j].app_id);
        if (records[i].active) TAVREL_FUZZ_CHECK(chosen && chosen->line >= records[i].line);
        const std::string_view phase = steam_phase(records[i].state);
        TAVREL_FUZZ_CHECK(!phase.empty());
        (void)steam_snapshot(records[i], {});
    }
    if (!chosen) return;
    TAVREL_FUZZ_CHECK(chosen->active);
    TAVREL_FUZZ_CHECK(std::find(records.begin(), records.end(), *chosen) != records.end());

    // Once the log says the update finished, that app is no longer the one shown.
    const std::string finished =
        std::string(tail) + "\n[2025-03-01 10:00:00] AppID " + std::to_string(chosen->app_id) + " finished update\n";
    const auto after = parse_content_log_tail(finished);
    TAVREL_FUZZ_CHECK(!after || after->app_id != chosen->app_id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw = fuzz::as_text(data, size);
    // The monitor reads the tail through a lossy UTF-8 decoding; the raw bytes must be safe too.
    check_tail(lossy_utf8(raw));
    check_tail(raw);
    for (std::string_view key : {"download ", "stage "}) (void)steam_log_field_total(raw, key);
    return 0;
}
