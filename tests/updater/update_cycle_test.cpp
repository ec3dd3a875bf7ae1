// The update cycle end to end against a loopback update server: the facility fetches and
// verifies for real, the swap runs in a temporary install folder.

#include "updater/update_cycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "limits/http_test_server.hpp"
#include "platform/os_error.hpp"
#include "support/temp_dir.hpp"
#include "support/test_registry.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/signing.hpp"
#include "updater/updater.hpp"

namespace tavrel::updater {
namespace {

namespace fs = std::filesystem;
using limits::test::HttpRequest;
using limits::test::HttpResponse;
using limits::test::HttpTestServer;
using tavrel::test::read_text;
using tavrel::test::TempDir;
using tavrel::test::write_text;

const Json kChangelog = Json::parse(
    R"([{"version":"0.1.3","date":"2025-03-10","en":["Faster start"],"tr":["Daha hızlı açılış"]}])");

std::string binary(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7919) >> 3);
    return out;
}

class Recorder {
public:
    void add(const UpdateStatus& s) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(update_status_json(s));
        changed_.notify_all();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        statuses_.clear();
    }
    std::vector<Json> all() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto& s : all()) out.push_back(s["state"]);
        return out;
    }
    bool wait_for(const std::string& state) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& s : statuses_)
                if (s["state"] == state) return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> statuses_;
};

class UpdateCycle : public ::testing::Test {
protected:
    void SetUp() override {
        UPDATE_READY = false;
        UPDATE_BUSY = false;
        write_text(exe(), old_build);
        ASSERT_TRUE(registry().create_key(lib_uninstall_key()));
    }
    void TearDown() override {
        UPDATE_READY = false;
        UPDATE_BUSY = false;
#ifdef _WIN32
        (void)platform::Registry(L"HKEY_CURRENT_USER").delete_tree(registry_key());
#endif
    }
    static std::string lib_uninstall_key() { return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrel"; }

    fs::path install() const { return root / "install"; }
    fs::path exe() const { return install() / "Tavrel.exe"; }
    fs::path fresh() const { return install() / "Tavrel.new.exe"; }
    fs::path old() const { return install() / "Tavrel.old.exe"; }
    fs::path changelog() const { return root / "roaming" / "changelog.json"; }
    // A file in the test's folder; on Windows, where the registry is the system's, a key of the
    // test's own under the user's one, removed after it.
#ifdef _WIN32
    platform::Registry registry() const { return platform::Registry("HKEY_CURRENT_USER\\" + registry_key()); }
#else
    platform::Registry registry() const { return platform::Registry(root / "registry.json"); }
#endif
    std::string registry_key() const { return "Software\\tavrel-tests\\" + root.path().filename().string(); }

    // The manifest the server hands out, signed over `served` unless told otherwise.
    Json manifest(const std::string& version, const std::string& signature) const {
        Json m = {{"version", version},
                  {"platforms", {{std::string(PLATFORM_TARGET), {{"url", server.base() + "/Tavrel"}, {"signature", test::b64(signature)}}}}},
                  {"changelog", kChangelog}};
        return m;
    }
    void serve(const std::string& version, const std::string& bytes) {
        std::lock_guard lock(mutex);
        served = bytes;
        manifest_text = manifest(version, key.sign(bytes)).dump();
    }

    CycleEnv env() {
        CycleEnv e;
        e.emit = [this](const UpdateStatus& s) { recorder.add(s); };
        auto facility = std::make_shared<ManifestUpdater>(
            shell::UpdaterConfig{{server.base() + "/latest.json"}, test::b64(key.public_file())}, "0.1.2");
        e.updater = [facility] { return facility; };
        e.install_dir = install();
        e.registry = registry();
        e.changelog_path = changelog();
        return e;
    }

    TempDir root;
    test::SodiumKey key;
    const std::string old_build = "the installed build";
    std::mutex mutex;
    std::string manifest_text = R"({"version":"0.1.2","platforms":{}})";
    std::string served;
    std::optional<HttpResponse> download_override;
    std::function<void()> before_download;
    HttpTestServer server{[this](const HttpRequest& r) {
        if (r.path == "/latest.json") {
            std::lock_guard lock(mutex);
            return HttpResponse{200, manifest_text};
        }
        if (r.path == "/Tavrel") {
            if (before_download) before_download();
            std::lock_guard lock(mutex);
            if (download_override) return *download_override;
            return HttpResponse{200, served};
        }
        return HttpResponse{404, "missing"};
    }};
    Recorder recorder;
};

TEST_F(UpdateCycle, NoNewerVersion) {
    for (const char* version : {"0.1.2", "0.1.1", "0.1.2-rc.1", "0.1.2+build.5"}) {
        SCOPED_TRACE(version);
        serve(version, binary(1000));
        recorder.clear();
        auto got = check_and_install_update(env());
        ASSERT_TRUE(got) << got.error();
        EXPECT_FALSE(*got);
        EXPECT_THAT(recorder.states(), ::testing::ElementsAre("checking", "latest"));
        EXPECT_EQ(recorder.all()[1].dump(), R"({"state":"latest","version":null,"progress":null,"error":null})");
    }
    EXPECT_EQ(read_text(exe()), old_build);
    EXPECT_FALSE(fs::exists(fresh()));
    EXPECT_FALSE(UPDATE_BUSY);
}

TEST_F(UpdateCycle, InstallsAVerifiedUpdateAndReportsProgress) {
    const std::string build = binary(300'000);
    serve("0.1.3", build);
    write_text(old(), "left from before");

    ::testing::internal::CaptureStderr();
    auto got = check_and_install_update(env());
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "0.1.3");
    EXPECT_EQ(diagnostics, "");

    auto all = recorder.all();
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all.front().dump(), R"({"state":"checking","version":null,"progress":null,"error":null})");
    EXPECT_EQ(all[1].dump(), R"({"state":"downloading","version":"0.1.3","progress":0.0,"error":null})");
    EXPECT_EQ(all.back().dump(), R"({"state":"ready","version":"0.1.3","progress":null,"error":null})");
    // One event per whole percent at most, rising to exactly 1.
    std::set<int> percents;
    double last = 0;
    for (size_t i = 2; i + 1 < all.size(); ++i) {
        ASSERT_EQ(all[i]["state"], "downloading");
        double p = all[i]["progress"];
        EXPECT_GT(p, last);
        last = p;
        EXPECT_TRUE(percents.insert(static_cast<int>(p * 100)).second);
    }
    EXPECT_EQ(last, 1.0);

    EXPECT_EQ(read_text(exe()), build);
    EXPECT_EQ(read_text(old()), old_build);
    EXPECT_FALSE(fs::exists(fresh()));
#ifndef _WIN32  // Windows keeps no mode bits
    struct stat info {};
    ASSERT_EQ(::stat(exe().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
#endif
    EXPECT_EQ(registry().read_string(lib_uninstall_key(), "DisplayVersion"), "0.1.3");
    EXPECT_EQ(read_text(changelog()), kChangelog.dump());
    EXPECT_TRUE(UPDATE_READY);
    EXPECT_FALSE(UPDATE_BUSY);

    // Installed in this run: every later check is silent and does nothing.
    recorder.clear();
    serve("0.1.4", binary(10));
    auto again = check_and_install_update(env());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_TRUE(recorder.all().empty());
    EXPECT_EQ(read_text(exe()), build);
}

TEST_F(UpdateCycle, ASecondCheckWhileOneDownloadsIsBusy) {
    serve("0.1.3", binary(5000));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    before_download = [released] { released.wait(); };

    auto first = std::async(std::launch::async, [this] { return check_and_install_update(env()); });
    ASSERT_TRUE(recorder.wait_for("downloading"));
    const size_t seen = recorder.all().size();
    auto second = check_and_install_update(env());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "busy");
    EXPECT_EQ(recorder.all().size(), seen);  // no event for the refusal
    EXPECT_TRUE(UPDATE_BUSY);                // still the first one's

    release.set_value();
    auto done = first.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, "0.1.3");
    EXPECT_EQ(recorder.states().back(), "ready");
    EXPECT_FALSE(UPDATE_BUSY);
}

TEST_F(UpdateCycle, FailuresLeaveTheInstalledFileAlone) {
    const std::string build = binary(2000);
    test::SodiumKey stranger;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"download 404", [&] { download_override = HttpResponse{404, "gone"}; }, "download failed: HTTP 404"},
        {"signed by another key",
         [&] { manifest_text = manifest("0.1.3", stranger.sign(build)).dump(); },
         std::string(OTHER_KEY_TEXT)},
        {"one byte changed on the way",
         [&] { download_override = HttpResponse{200, build.substr(0, 100) + "X" + build.substr(101)}; },
         std::string(MISMATCH_TEXT)},
        {"truncated download", [&] { download_override = HttpResponse{200, build.substr(0, 1999)}; },
         std::string(MISMATCH_TEXT)},
        {"download elsewhere over plain HTTP",
         [&] {
             Json m = manifest("0.1.3", key.sign(build));
             m["platforms"][std::string(PLATFORM_TARGET)]["url"] = "http://example.com/Tavrel";
             manifest_text = m.dump();
         },
         "the update address must use HTTPS: http://example.com/Tavrel"},
        {"download by another scheme",
         [&] {
             Json m = manifest("0.1.3", key.sign(build));
             m["platforms"][std::string(PLATFORM_TARGET)]["url"] = "file:///etc/passwd";
             manifest_text = m.dump();
         },
         "the update address must use HTTPS: file:///etc/passwd"},
        {"redirect to plain HTTP",
         [&] { download_override = HttpResponse{302, "", {"Location: " + server.base() + "/elsewhere"}}; },
#ifdef _WIN32
         // WinHTTP follows redirects from TLS only: from plain HTTP the redirect is the reply.
         "download failed: HTTP 302"},
#else
         // libcurl follows it and refuses the plain HTTP it leads to.
         "download failed: Protocol \"http\" not supported or disabled in libcurl"},
#endif
        {"download announced larger than the cap",
         [&] {
             download_override = HttpResponse{200, "x", {"Content-Length: 300000000"}};
             download_override->no_length = true;
         },
         "download failed: the response body is larger than 268435456 bytes"},
        {"manifest unreadable", [&] { manifest_text = std::string(100000, '['); }, "the update manifest is not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve("0.1.3", build);
        download_override.reset();
        c.arrange();
        recorder.clear();
        ::testing::internal::CaptureStderr();
        auto got = check_and_install_update(env());
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(diagnostics, "[tavrel] update: " + c.error + "\n");
        ASSERT_FALSE(recorder.all().empty());
        EXPECT_EQ(recorder.all().back(), update_status_json({"error", std::nullopt, std::nullopt, c.error}));
        EXPECT_EQ(read_text(exe()), old_build);
        EXPECT_FALSE(fs::exists(fresh()));
        EXPECT_FALSE(UPDATE_BUSY);
        EXPECT_FALSE(UPDATE_READY);
    }
    EXPECT_FALSE(registry().read_string(lib_uninstall_key(), "DisplayVersion"));
}

TEST_F(UpdateCycle, ADownloadCutShortOfItsAnnouncedLengthFailsAsADownload) {
    const std::string build = binary(2000);
    serve("0.1.3", build);
    download_override = HttpResponse{200, build.substr(0, 1000), {"Content-Length: 2000"}};
    download_override->no_length = true;
    ::testing::internal::CaptureStderr();
    auto got = check_and_install_update(env());
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got);
    // The transport's own words; never taken for a whole file that fails its signature.
    EXPECT_THAT(got.error(), ::testing::StartsWith("download failed: "));
    EXPECT_EQ(read_text(exe()), old_build);
    EXPECT_FALSE(fs::exists(fresh()));
}

#ifdef _WIN32
constexpr int kDenied = 5;  // ERROR_ACCESS_DENIED; the system's words for it are its own
const std::string kDeniedText = platform::os_error_text(kDenied);
#else
constexpr int kDenied = EACCES;
const std::string kDeniedText = "Permission denied (os error 13)";
#endif

TEST_F(UpdateCycle, FailedRenamesKeepOrRestoreTheOldExecutable) {
    const std::string build = binary(3000);
    serve("0.1.3", build);
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing == 1 ? "Tavrel.exe locked" : "the new file cannot take its place");
        write_text(exe(), old_build);
        fs::remove(fresh());
        recorder.clear();
        CycleEnv e = env();
        int renames = 0;
        auto real = e.files.rename;
        e.files.rename = [&](const fs::path& from, const fs::path& to) -> Status {
            if (++renames == failing) return platform::os_error(kDenied);
            return real(from, to);
        };
        ::testing::internal::CaptureStderr();
        auto got = check_and_install_update(e);
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), kDeniedText);
        EXPECT_EQ(recorder.states().back(), "error");
        EXPECT_EQ(read_text(exe()), old_build);
        // The downloaded file stays beside it either way.
        EXPECT_EQ(read_text(fresh()), build);
        EXPECT_FALSE(UPDATE_READY);
    }
}

TEST_F(UpdateCycle, WithoutALengthThereIsNoProgressAndWithoutChangelogTheOldNotesStay) {
    const std::string build = binary(40'000);
    serve("0.1.3", build);
    Json m = manifest("0.1.3", key.sign(build));
    m.erase("changelog");
    manifest_text = m.dump();
    download_override = HttpResponse{200, build};
    download_override->no_length = true;
    write_text(changelog(), "[\"kept\"]");

    auto got = check_and_install_update(env());
    ASSERT_TRUE(got) << got.error();
    EXPECT_THAT(recorder.states(), ::testing::ElementsAre("checking", "downloading", "ready"));
    EXPECT_EQ(read_text(changelog()), "[\"kept\"]");
    EXPECT_EQ(read_text(exe()), build);
}

// A facility that hands out a fixed-size body in fixed chunks, for the progress rule itself.
class ChunkedUpdate final : public shell::Update {
public:
    ChunkedUpdate(std::size_t size, std::size_t chunk, bool announce) : size_(size), chunk_(chunk), announce_(announce) {}
    const std::string& version() const override { return version_; }
    const Json& manifest() const override { return manifest_; }
    Result<std::string> download(const shell::ChunkFn& on_chunk) override {
        for (std::size_t done = 0; done < size_; done += chunk_)
            on_chunk(std::min(chunk_, size_ - done), announce_ ? std::optional<std::uint64_t>(size_) : std::nullopt);
        return std::string(size_, '\x90');
    }

private:
    std::size_t size_, chunk_;
    bool announce_;
    std::string version_ = "0.1.3";
    Json manifest_ = Json::object();
};

class ChunkedUpdater final : public shell::Updater {
public:
    explicit ChunkedUpdater(bool announce) : announce_(announce) {}
    Result<std::unique_ptr<shell::Update>> check() override {
        return std::unique_ptr<shell::Update>(std::make_unique<ChunkedUpdate>(1'000'000, 4096, announce_));
    }
    bool announce_;
};

TEST_F(UpdateCycle, OneProgressEventPerWholePercent) {
    for (bool announce : {true, false}) {
        UPDATE_READY = false;
        recorder.clear();
        CycleEnv e = env();
        auto facility = std::make_shared<ChunkedUpdater>(announce);
        e.updater = [facility] { return facility; };
        ASSERT_TRUE(check_and_install_update(e));
        auto all = recorder.all();
        size_t downloading = 0;
        for (const auto& s : all) downloading += s["state"] == "downloading";
        if (announce) {
            EXPECT_EQ(downloading, 102u);
            EXPECT_EQ(all[2]["progress"], 0.004096);
            EXPECT_EQ(all[all.size() - 2]["progress"], 1.0);
        } else {
            EXPECT_EQ(downloading, 1u);
        }
        EXPECT_EQ(all.back()["state"], "ready");
    }
}

TEST(DisplayVersion, WrittenOnlyIntoAnExistingEntry) {
    tavrel::test::TestRegistry own;
    const platform::Registry& registry = own.registry();
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrel";
    write_display_version(registry, "0.1.3");
    EXPECT_FALSE(registry.key_exists(key));
    ASSERT_TRUE(registry.create_key(key));
    write_display_version(registry, "0.1.3");
    auto value = registry.read_value(key, "DisplayVersion");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, platform::RegType::sz);
    EXPECT_EQ(value->data, platform::reg_sz_bytes("0.1.3"));
}

TEST(AutoUpdate, FirstCheckAfterTwentySecondsThenEverySixHours) {
    struct Case {
        std::optional<SortedJson> setting;
        int checks;
    } cases[] = {
        {std::nullopt, 3}, {SortedJson(true), 3}, {SortedJson(false), 0}, {SortedJson("false"), 3}, {SortedJson(0), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting->dump() : "missing");
        std::vector<std::string> timeline;
        int sleeps = 0;
        AutoUpdateEnv env;
        env.sleep = [&](std::chrono::seconds d) {
            timeline.push_back("sleep " + std::to_string(d.count()));
            return ++sleeps < 4;
        };
        env.setting = [&](std::string_view pointer) -> std::optional<SortedJson> {
            EXPECT_EQ(pointer, "/general/autoUpdate");
            return c.setting;
        };
        env.check = [&] { timeline.push_back("check"); };
        auto_update_loop(env);
        std::vector<std::string> expected = {"sleep 20"};
        for (int turn = 0; turn < 3; ++turn) {
            if (c.checks) expected.push_back("check");
            expected.push_back("sleep 21600");
        }
        EXPECT_EQ(timeline, expected);
    }
}

}  // namespace
}  // namespace tavrel::updater
