#include "steam/steam_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "base/json.hpp"
#include "steam/steam_fixtures.hpp"

namespace tavrel::steam {
namespace {

namespace fs = std::filesystem;
using testing::read_fixture;

// A single download; the state line ends in " \r".
constexpr std::string_view log_a =
    "ed 0/1] still the cut-off first line\n"
    "[2025-03-01 10:00:00] AppID 730 update started : download 0/4194304, store 0/0, stage 0/5242880\n"
    "[2025-03-01 10:00:00] AppID 730 App update changed : Running Update,Downloading \r\n"
    "[2025-03-01 10:00:01] Manifest cache flushed\n";

// The choice and skip rules.
constexpr std::string_view log_b_head =
    "[2025-03-01 09:00:00] AppID 440 update started : download 0/1000, stage 0/2000\n"
    "[2025-03-01 09:00:01] AppID 440 App update changed : Running Update,Downloading\n"
    "[2025-03-01 09:00:02] AppID 730 App update changed : Running Update,Downloading\n"
    "[2025-03-01 09:00:03] AppID 570 update started : download 0/9000\n"
    "[2025-03-01 09:00:04] AppID +570 update changed : Suspended\n"
    "[2025-03-01 09:00:05] AppID 730 finished update\n"
    "[2025-03-01 09:00:06] AppID -5 App update changed : Running Update\n"
    "[2025-03-01 09:00:07] AppID 4294967296 App update changed : Running Update\n"
    "[2025-03-01 09:00:08] AppID 99App update changed : Running Update\n";
constexpr std::string_view log_b_line9 =
    "[2025-03-01 09:00:09] AppID 12 App update changed : Running Update,Validating] AppID 13 App update changed : Running Update\n";
constexpr std::string_view log_b_tail = "[2025-03-01 09:00:10] AppID 1 App update changed : None\n";

TEST(SteamContentLog, SingleDownloadRecord) {
    const auto record = parse_content_log_tail(log_a);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (SteamAppRecord{730, "Running Update,Downloading", 2, 4194304, 5242880, true}));
    EXPECT_EQ(steam_phase(record->state), "downloading");

    const std::string finished = std::string(log_a) + "[2025-03-01 10:05:00] AppID 730 finished update\n";
    EXPECT_FALSE(parse_content_log_tail(finished));
}

TEST(SteamContentLog, ChoiceAndSkipRules) {
    const std::string log = std::string(log_b_head) + std::string(log_b_line9) + std::string(log_b_tail);
    const std::vector<SteamAppRecord> expected = {
        {440, "Running Update,Downloading", 1, 1000, 2000, true},
        {730, "Running Update,Downloading", 5, 0, 0, false},
        {570, "Suspended", 4, 9000, 0, true},
        {12, "Running Update,Validating", 9, 0, 0, true},
        {1, "None", 10, 0, 0, false},
    };
    EXPECT_EQ(parse_content_log_records(log), expected);

    const auto chosen = parse_content_log_tail(log);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->app_id, 12u);
    EXPECT_EQ(steam_phase(chosen->state), "verifying");

    // Without line 9 the suspended app has the latest state line.
    std::string without = std::string(log_b_head) + "[2025-03-01 09:00:09] unrelated\n" + std::string(log_b_tail);
    const auto next = parse_content_log_tail(without);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->app_id, 570u);
    EXPECT_EQ(steam_phase(next->state), "paused");
}

TEST(SteamContentLog, FieldTotals) {
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        std::string_view text, key;
        uint64_t want;
    } cases[] = {
        {"download 0/4194304, store 0/0, stage 0/5242880", "download ", 4194304},
        {"download 0/4194304, store 0/0, stage 0/5242880", "stage ", 5242880},
        {"download 4194304", "download ", 0},
        {"download 0/abc", "download ", 0},
        {"download 1/2/3", "download ", 2},
        {"download  0/ 77 ", "download ", 77},
        {"stage 0/+5", "stage ", 5},
        {"download 0/1, download 0/2", "download ", 1},
        {"download 0/x, download 0/2", "download ", 0},
        {"xdownload 0/5", "download ", 0},
        {"Download 0/5", "download ", 0},
        {"download 0/18446744073709551616", "download ", 0},
        {"download 0/18446744073709551615", "download ", max},
        {"download 0/5,stage 0/6", "download ", 0},
        {"download 0/5,stage 0/6", "stage ", 0},
        {"", "download ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(steam_log_field_total(c.text, c.key), c.want) << c.text << " / " << c.key;
}

TEST(SteamContentLog, Phases) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Running Update,Suspended,Downloading", "paused"},
        {"Running Update,Paused", "paused"},
        {"Running Update,Validating", "verifying"},
        {"Running Update,Downloading,Staging", "downloading"},
        {"Running Update,Preallocating", "preallocating"},
        {"Running Update,Staging", "staging"},
        {"Running Update,Committing", "committing"},
        {"Running Update", "updating"},
        {"running update,downloading", "updating"},
    };
    for (const auto& [state, phase] : cases) EXPECT_EQ(steam_phase(state), phase) << state;
}

TEST(SteamLibraryFolders, WindowsListKeepsOrderAndDropsRepeats) {
    const auto text = read_fixture("libraryfolders.vdf");
    const auto folders = library_folders("C:/Steam", text);
    const std::vector<fs::path> expected = {"C:/Steam", "C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"};
    EXPECT_EQ(folders, expected);
    EXPECT_EQ(library_folders("/root", std::nullopt), std::vector<fs::path>{"/root"});
}

TEST(SteamLibraryFolders, SameFolderWrittenDifferently) {
    const std::string vdf =
        "\"libraryfolders\"\n{\n"
        "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/tmp/x/Steam/\"\n\t}\n"
        "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/tmp/x//Lib2\"\n\t}\n"
        "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"/tmp/x/./Lib2\"\n\t}\n"
        "\t\"3\"\n\t{\n\t\t\"path\"\t\t\"/tmp/x/Lib2\"\n\t}\n}\n";
    const auto folders = library_folders("/tmp/x/Steam", vdf);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], fs::path("/tmp/x/Steam"));
    EXPECT_EQ(folders[1], fs::path("/tmp/x//Lib2"));
    EXPECT_FALSE(same_folder("/tmp/x/lib2", "/tmp/x/Lib2"));
    EXPECT_FALSE(same_folder("/tmp/x/a/b", "/tmp/x/a_b"));
    EXPECT_FALSE(same_folder("/tmp/x/1:a", "/tmp/x/1/a"));

    // A long list with every folder written twice, the second time differently: each once,
    // in the file's order.
    std::string long_vdf;
    std::vector<fs::path> want{"/tmp/x/Steam"};
    for (int i = 0; i < 3000; ++i) {
        const std::string lib = "/tmp/lib" + std::to_string(i);
        long_vdf += "\t\t\"path\"\t\t\"" + lib + "\"\n\t\t\"path\"\t\t\"" + lib + "/./\"\n";
        want.push_back(lib);
    }
    EXPECT_EQ(library_folders("/tmp/x/Steam", long_vdf), want);
    EXPECT_FALSE(same_folder("/tmp/x", "/tmp/x/Lib2"));
}

TEST(SteamManifest, TableAndNumbers) {
    const auto table = manifest_table(read_fixture("appmanifest_730.acf"));
    EXPECT_EQ(table.at("name"), "Sample Game");
    EXPECT_EQ(table.at("language"), "english");  // nesting is flattened
    EXPECT_EQ(table.count("UserConfig"), 0u);

    const ManifestTable numbers = {{"plain", "8388608"}, {"plus", "+12"}, {"empty", ""}, {"word", "12a"},
                                   {"minus", "-1"},      {"max", "18446744073709551615"},
                                   {"over", "18446744073709551616"}};
    const std::pair<std::string_view, uint64_t> cases[] = {
        {"plain", 8388608}, {"plus", 12}, {"empty", 0}, {"word", 0}, {"minus", 0},
        {"max", std::numeric_limits<uint64_t>::max()},  {"over", 0}, {"missing", 0},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(manifest_u64(numbers, key), want) << key;

    // A later key, nested or not, replaces an earlier one.
    const auto later = manifest_table("\"name\"\t\t\"Top\"\n{\n\t\"name\"\t\t\"Nested\"\n}\n");
    EXPECT_EQ(later.at("name"), "Nested");
}

// The native reading of the shared fixtures must match what @node-steam/vdf reads from them
// (tests/peers checks the peer against the same file).
TEST(SteamManifest, AgreesWithPeerReading) {
    const auto peer = Json::parse(read_fixture("peer_reading.json"));

    std::vector<std::string> paths;
    for (const auto& p : library_folders("/unused-root", read_fixture("libraryfolders.vdf"))) paths.push_back(p.string());
    paths.erase(paths.begin());
    EXPECT_EQ(paths, peer["libraryfolders.vdf"]["paths"].get<std::vector<std::string>>());

    const auto table = manifest_table(read_fixture("appmanifest_730.acf"));
    EXPECT_EQ(table, (peer["appmanifest_730.acf"]["table"].get<ManifestTable>()));
}

TEST(SteamSnapshot, CountersAndName) {
    const auto manifest = manifest_table(read_fixture("appmanifest_730.acf"));
    const SteamAppRecord downloading{730, "Running Update,Downloading", 2, 4194304, 5242880, true};
    EXPECT_EQ(steam_snapshot(downloading, manifest),
              (SteamSnapshot{730, "Sample Game", "downloading", 1048576, 4194304, true}));

    auto staging = downloading;
    staging.state = "Running Update,Staging";
    EXPECT_EQ(steam_snapshot(staging, manifest), (SteamSnapshot{730, "Sample Game", "staging", 2097152, 5242880, false}));

    // No stage figure anywhere: the download counters, not downloading.
    auto bare = manifest;
    bare["BytesToStage"] = "0";
    staging.stage_total = 0;
    EXPECT_EQ(steam_snapshot(staging, bare), (SteamSnapshot{730, "Sample Game", "staging", 1048576, 4194304, false}));

    // Only the manifest's stage figure.
    auto committing = staging;
    committing.state = "Running Update,Committing";
    EXPECT_EQ(steam_snapshot(committing, manifest).total, 5242880u);

    // No log totals and an empty manifest figure: total 0; an empty name is kept.
    auto empty = manifest;
    empty["BytesToDownload"] = "";
    empty["name"] = "";
    auto no_totals = downloading;
    no_totals.download_total = 0;
    EXPECT_EQ(steam_snapshot(no_totals, empty), (SteamSnapshot{730, "", "downloading", 1048576, 0, true}));

    EXPECT_EQ(steam_snapshot(downloading, {}), (SteamSnapshot{730, "App 730", "downloading", 0, 4194304, true}));
}

// The files as the client lays them out under its root and a second library.
class SteamFilesTree : public ::testing::Test {
protected:
    fs::path root() const { return tree.path() / "Steam"; }
    fs::path lib2() const { return tree.path() / "Lib2"; }
    void write_log(std::string_view text) const { test::write_text(tree / "Steam/logs/content_log.txt", text); }
    void write_libraries() const {
        test::write_text(tree / "Steam/steamapps/libraryfolders.vdf",
                   "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root().string() +
                       "/\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + lib2().string() + "\"\n\t}\n}\n");
    }
    SteamFiles files() const {
        return SteamFiles([r = root()] { return std::optional<std::string>(r.string()); });
    }

    test::TempDir tree;
};

TEST_F(SteamFilesTree, ReadsTheDownloadFromTheLibraries) {
    write_log(log_a);
    write_libraries();
    test::write_text(tree / "Lib2/steamapps/appmanifest_730.acf", read_fixture("appmanifest_730.acf"));
    auto reader = files();
    EXPECT_EQ(reader.read_steam_download(),
              (SteamSnapshot{730, "Sample Game", "downloading", 1048576, 4194304, true}));

    // The first library's copy wins even when it is not UTF-8; the second is not tried.
    test::write_text(tree / "Steam/steamapps/appmanifest_730.acf", "\"AppState\"\n{\n\t\"name\"\t\t\"Bad \xFF\"\n}\n");
    EXPECT_EQ(reader.read_steam_download(), (SteamSnapshot{730, "App 730", "downloading", 0, 4194304, true}));

    // A library list that is not UTF-8 leaves the root alone.
    fs::remove(root() / "steamapps/appmanifest_730.acf");
    test::write_text(tree / "Steam/steamapps/libraryfolders.vdf", "\"path\"\t\t\"" + lib2().string() + "\"\n\"label\"\t\t\"\xC3\"\n");
    const auto root_only = reader.read_steam_download();
    ASSERT_TRUE(root_only);
    EXPECT_EQ(root_only->name, "App 730");
}

TEST_F(SteamFilesTree, NothingWithoutRootOrActiveRecord) {
    write_log(log_a);
    EXPECT_FALSE(SteamFiles([] { return std::optional<std::string>(); }).read_steam_download());
    EXPECT_FALSE(SteamFiles([] { return std::optional<std::string>(""); }).read_steam_download());

    write_log(std::string(log_a) + "[2025-03-01 10:05:00] AppID 730 update canceled : user\n");
    EXPECT_FALSE(files().read_steam_download());
}

TEST_F(SteamFilesTree, LogIsReadOnlyWhenItsSizeChanges) {
    write_log(log_a);
    auto reader = files();
    const auto phase = [&reader] {
        const auto snap = reader.read_steam_download();
        return snap ? snap->phase : std::string("none");
    };
    ASSERT_EQ(phase(), "downloading");

    // Same size, different text: the cached record stands.
    std::string same_size(log_a);
    same_size.replace(same_size.find("Downloading"), 11, "Validating ");
    ASSERT_EQ(same_size.size(), log_a.size());
    write_log(same_size);
    EXPECT_EQ(phase(), "downloading");

    // A new, shorter log is read again.
    write_log("[x] AppID 730 App update changed : Running Update,Staging\n");
    EXPECT_EQ(phase(), "staging");

    // Only the last 256 KiB count: a state line before them is not seen.
    std::string big = "[x] AppID 730 App update changed : Running Update,Downloading\n";
    big += std::string(content_log_tail_bytes, '.') + "\n";
    write_log(big);
    EXPECT_EQ(phase(), "none");
}

TEST_F(SteamFilesTree, FailedLogReadIsRetriedNotTakenAsTheEnd) {
    write_log(log_a);
    int failures = 0, reads = 0;
    SteamFiles reader([r = root()] { return std::optional<std::string>(r.string()); },
                      [&](const fs::path& path, uint64_t max) -> std::optional<std::string> {
                          ++reads;
                          if (failures > 0) return --failures, std::nullopt;
                          return read_file_tail(path, max);
                      });
    ASSERT_TRUE(reader.read_steam_download());

    // The log grows but cannot be read twice in a row (on Windows: Steam holds it): the
    // download is still shown, and each pass tries again.
    write_log(std::string(log_a) + "[2025-03-01 10:05:00] AppID 730 App update changed : Running Update,Staging\n");
    failures = 2;
    for (int pass = 0; pass < 2; ++pass) {
        const auto snap = reader.read_steam_download();
        ASSERT_TRUE(snap);
        EXPECT_EQ(snap->phase, "downloading");
    }
    const auto snap = reader.read_steam_download();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->phase, "staging");
    EXPECT_EQ(reads, 4);

    // Once read, the same size is not read again.
    reader.read_steam_download();
    EXPECT_EQ(reads, 4);
}

TEST_F(SteamFilesTree, LogThatStaysUnreadableEndsTheDownload) {
    write_log(log_a);
    bool failing = false;
    int reads = 0;
    SteamFiles reader([r = root()] { return std::optional<std::string>(r.string()); },
                      [&](const fs::path& path, uint64_t max) -> std::optional<std::string> {
                          ++reads;
                          if (failing) return std::nullopt;
                          return read_file_tail(path, max);
                      });
    ASSERT_TRUE(reader.read_steam_download());

    // Steam logs the end of the update, and from then on the log cannot be read: the last
    // record holds for a few passes only, then the download is over.
    write_log(std::string(log_a) + "[2025-03-01 10:05:00] AppID 730 finished update\n");
    failing = true;
    for (int pass = 0; pass < stale_log_passes; ++pass) EXPECT_TRUE(reader.read_steam_download()) << pass;
    EXPECT_FALSE(reader.read_steam_download());
    const int tried = reads;
    for (int pass = 0; pass < 5; ++pass) EXPECT_FALSE(reader.read_steam_download());
    EXPECT_EQ(reads, tried);  // not opened again while its size stays

    // A new size is read again, and a new download shows.
    failing = false;
    write_log(std::string(log_a) + "[2025-03-01 10:05:00] AppID 730 finished update\n" +
              "[2025-03-01 10:06:00] AppID 730 App update changed : Running Update,Staging\n");
    const auto snap = reader.read_steam_download();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->phase, "staging");
}

TEST_F(SteamFilesTree, LogThatIsGoneEndsTheDownload) {
    write_log(log_a);
    auto reader = files();
    ASSERT_TRUE(reader.read_steam_download());
    fs::remove(root() / "logs/content_log.txt");
    EXPECT_FALSE(reader.read_steam_download());
    EXPECT_FALSE(reader.read_steam_download());
    write_log(log_a);
    EXPECT_TRUE(reader.read_steam_download());
}

// The library list and the manifest are read again only when their size, time or identity
// changed: unchanged bytes under an unchanged stamp are not read at all.
TEST_F(SteamFilesTree, ManifestAndLibraryListAreReadOnlyWhenTheyChange) {
    write_log(log_a);
    write_libraries();
    const fs::path manifest = tree / "Lib2/steamapps/appmanifest_730.acf";
    const std::string fixture = read_fixture("appmanifest_730.acf");
    test::write_text(manifest, fixture);
    // The times are set through the library first, so putting one back restores it exactly on
    // every system (some file systems keep finer times than the library gives back).
    for (const fs::path& file : {manifest, tree / "Steam/steamapps/libraryfolders.vdf"})
        fs::last_write_time(file, fs::last_write_time(file));
    auto reader = files();
    ASSERT_EQ(reader.read_steam_download()->name, "Sample Game");

    // Same size and time, other text: the bytes are not looked at again.
    const auto written = fs::last_write_time(manifest);
    std::string renamed = fixture;
    renamed.replace(renamed.find("Sample Game"), 11, "Sample Gamf");
    test::write_text(manifest, renamed);
    fs::last_write_time(manifest, written);
    EXPECT_EQ(reader.read_steam_download()->name, "Sample Game");
    // A new time is a change.
    fs::last_write_time(manifest, written + std::chrono::seconds(1));
    EXPECT_EQ(reader.read_steam_download()->name, "Sample Gamf");

    // The same for the library list: the second library stays known until the list changes.
    const fs::path vdf = tree / "Steam/steamapps/libraryfolders.vdf";
    const auto listed = fs::last_write_time(vdf);
    const auto size = fs::file_size(vdf);
    test::write_text(vdf, std::string(size, ' '));
    fs::last_write_time(vdf, listed);
    EXPECT_EQ(reader.read_steam_download()->name, "Sample Gamf");
    fs::last_write_time(vdf, listed + std::chrono::seconds(1));
    EXPECT_EQ(reader.read_steam_download()->name, "App 730");
}

// What stands under a manifest's or the library list's name and is no regular file, or is far
// too large, is skipped at once; the real file that takes its place is read.
TEST_F(SteamFilesTree, AManifestThatIsNoFileOrTooLargeIsSkipped) {
    write_log(log_a);
    write_libraries();
    const fs::path manifest = root() / "steamapps/appmanifest_730.acf";
    ASSERT_TRUE(test::make_non_regular(manifest));
    auto reader = files();
    EXPECT_EQ(reader.read_steam_download(), (SteamSnapshot{730, "App 730", "downloading", 0, 4194304, true}));
    fs::remove(manifest);
    test::write_text(manifest, read_fixture("appmanifest_730.acf"));
    EXPECT_EQ(reader.read_steam_download()->name, "Sample Game");

    std::string huge = read_fixture("appmanifest_730.acf");
    huge.resize(manifest_max_bytes + 1, '\n');
    test::write_text(manifest, huge);
    EXPECT_EQ(reader.read_steam_download()->name, "App 730");

    // A library list that is a link to a device leaves the root alone.
    fs::remove(manifest);
    test::write_text(tree / "Lib2/steamapps/appmanifest_730.acf", read_fixture("appmanifest_730.acf"));
    ASSERT_EQ(reader.read_steam_download()->name, "Sample Game");
    fs::remove(root() / "steamapps/libraryfolders.vdf");
    if (!test::can_make_links()) GTEST_SKIP() << "this system makes no links";
    ASSERT_TRUE(test::make_device_link(root() / "steamapps/libraryfolders.vdf"));
    EXPECT_EQ(reader.read_steam_download()->name, "App 730");

    // A manifest that is a link to nothing is no manifest: the next library's is read.
    fs::remove(root() / "steamapps/libraryfolders.vdf");
    write_libraries();
    ASSERT_TRUE(test::make_link(tree / "gone.acf", manifest));
    EXPECT_EQ(reader.read_steam_download()->name, "Sample Game");
}

}  // namespace
}  // namespace tavrel::steam
