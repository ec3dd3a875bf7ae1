// The Steam monitor's per-pass costs: parsing a full 256 KiB content log tail (after the log
// changed), the library list (short and long), and a pass over an unchanged log (library list
// and one manifest).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "steam/steam_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrel::steam;

// Repeats a four-line group of update lines, with AppIDs cycling through 0 to 39 (starting at 20,
// since 100 % 40 is 20), until the text reaches content_log_tail_bytes.
std::string log_tail() {
    std::string tail;
    uint32_t app = 100;
    while (tail.size() < content_log_tail_bytes) {
        const std::string id = std::to_string(app++ % 40);
        tail += "[2025-03-01 10:00:00] AppID " + id + " update started : download 0/4194304, store 0/0, stage 0/5242880\n";
        tail += "[2025-03-01 10:00:00] AppID " + id + " App update changed : Running Update,Downloading\n";
        tail += "[2025-03-01 10:00:01] Manifest cache flushed for depot 731\n";
        tail += "[2025-03-01 10:00:02] AppID " + id + " finished update (BuildID 17530045)\n";
    }
    // Cuts to exactly content_log_tail_bytes, so the last line may end mid-way, just as a tail
    // read from a file can.
    return tail.substr(0, content_log_tail_bytes);
}

void parse_full_tail(benchmark::State& state) {
    const std::string tail = log_tail();
    for (auto _ : state) benchmark::DoNotOptimize(parse_content_log_tail(tail));
    // Reports throughput as the tail's size per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tail.size()));
}
BENCHMARK(parse_full_tail);

// A library list of many "path" lines, some of them repeats.
void library_folders_long_list(benchmark::State& state) {
    std::string vdf = "\"libraryfolders\"\n{\n";
    // Paths use i % (n - n/10), so the last tenth repeat earlier ones: with 50 entries, entries 45
    // to 49 repeat Library0 to Library4; with 5000, 500 entries repeat.
    for (int64_t i = 0; i < state.range(0); ++i)
        vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Games\\\\Library" +
               std::to_string(i % (state.range(0) - state.range(0) / 10)) + "\"\n\t}\n";
    vdf += "}\n";
    for (auto _ : state) benchmark::DoNotOptimize(library_folders("C:/Steam", vdf));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(vdf.size()));
}
BENCHMARK(library_folders_long_list)->Arg(50)->Arg(5000);

void pass_with_unchanged_log(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "tavrel-steam-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the pattern in place, which is why the pattern is a writable
    // string.
    const fs::path root = ::mkdtemp(pattern.data());
    const auto write = [&](const fs::path& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    };
    // The extra last line names AppID 730, the app whose manifest is written below.
    write("logs/content_log.txt", log_tail() + "[x] AppID 730 App update changed : Running Update,Downloading\n");
    // The library list points back at root, so the manifest is found under root/steamapps.
    write("steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root.string() + "\"\n\t}\n}\n");
    write("steamapps/appmanifest_730.acf",
          "\"AppState\"\n{\n\t\"name\"\t\t\"Sample Game\"\n\t\"BytesToDownload\"\t\t\"8388608\"\n"
          "\t\"BytesDownloaded\"\t\t\"1048576\"\n}\n");
    SteamFiles files([r = root.string()] { return std::optional<std::string>(r); });
    // The files are never written during the loop, so every pass after the first sees the log
    // unchanged.
    for (auto _ : state) benchmark::DoNotOptimize(files.read_steam_download());
    // Removed only after the loop, so the files stay for all iterations.
    fs::remove_all(root);
}
BENCHMARK(pass_with_unchanged_log);

}  // namespace
