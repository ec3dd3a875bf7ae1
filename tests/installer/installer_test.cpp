/*
 * Drives install, uninstall, scheduled folder removal, launching and the stopping of other copies
 * through an InstallerEnv whose folders all sit in a temporary root. File and registry work is
 * real, while ending processes, deferred removals, program starts and log lines are only recorded
 * in Rig::trace, and each run's reported steps in Rig::steps. Faults come from replacing single
 * env functions, from blocking a path with a file, or from fail_nth, which fails one chosen call.
 * Each test then reads back what the run left on disk, in the registry and in the settings.
 */
#include "installer/installer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "launch/autostart.hpp"
#include "launch/system_commands.hpp"
#include "platform/os_error.hpp"
#include "platform/registry.hpp"
#include "program/app_dirs.hpp"
#include "support/temp_dir.hpp"
#include "support/test_registry.hpp"

namespace tavrel::installer {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What the system answers where the tests make it fail for real (the other failures are made
// up by the tests, with any code): a file where a folder must go, as the C++ library finds it
// on either system, and a missing file (ENOENT and ERROR_FILE_NOT_FOUND alike).
const std::string kFileInTheWay = platform::os_error_text(std::make_error_code(std::errc::not_a_directory));
// Used for the copy step when the downloaded file has been deleted.
constexpr int kNotFound = 2;

// One user's folders in a temporary root, the real file and registry work, and recorders for
// what must not happen for real in a test: ending processes, removals, starting programs.
struct Rig {
    // Holds every folder of the run; all the path helpers below derive from it.
    TempDir root;
    // The names passed to the step callback, in order.
    std::vector<std::string> steps;
    std::vector<std::string> trace;  // stops, removals, starts, log lines
    // Settings loaded from the roaming app folder; install writes the chosen values into it.
    std::shared_ptr<settings::Settings> store;
    InstallerEnv env;

    fs::path roaming() const { return root / "roaming"; }
    fs::path local() const { return root / "local"; }
    fs::path folder() const { return local() / "Programs" / "Tavrel"; }
    fs::path target() const { return folder() / "Tavrel.exe"; }
    fs::path downloaded() const { return root / "Downloads" / "Tavrel.exe"; }
    // Checked on both systems, so the test reads the Start menu entry back on either.
    fs::path shortcut() const { return roaming() / "Microsoft/Windows/Start Menu/Programs/Tavrel.lnk"; }
    fs::path menu_entry() const { return local() / "applications" / "com.halvo.tavrel.desktop"; }
    fs::path autostart_dir() const { return roaming() / "autostart"; }
    fs::path autostart_file() const { return autostart_dir() / "com.halvo.tavrel.desktop"; }
    test::TestRegistry own_registry;
    // Each call returns a view onto the same test registry, so the install's writes and the test's
    // reads meet.
    platform::Registry registry() const { return own_registry.registry(); }

    // Starts from the process's env, then replaces every hook that would reach outside the
    // temporary root or act for real; from_process must come first or it would overwrite these.
    Rig() {
        // 3000 bytes make an EstimatedSize of 2 KiB and give the copy something to compare.
        write_text(downloaded(), std::string(3000, 'x'));
        store = settings::load(roaming() / "com.halvo.tavrel" / "settings.json",
                               platform::DataProtection(root / "user.key"));
        // "0.1.2" becomes the DisplayVersion value.
        env = InstallerEnv::from_process("0.1.2");
        env.current_exe = [this]() -> Result<fs::path> { return downloaded(); };
        env.install_dir = [this] { return folder(); };
        env.roaming_app_data = [this]() -> std::optional<fs::path> { return roaming(); };
        env.local_app_data = [this]() -> std::optional<fs::path> { return local(); };
        env.stop_other_instances = [this] { trace.push_back("stop others"); };
        env.registry = [this] { return registry(); };
        // A fixed date so InstallDate can be compared.
        env.local_date = [] { return std::string("20240131"); };
        env.autostart_entry = [this] { return platform::AutostartEntry(autostart_dir(), "com.halvo.tavrel.desktop"); };
        // Records the folder, the delay in seconds and the parent folders to remove afterwards if
        // empty, in the form the removal tests compare; always succeeds.
        env.start_deferred_removal = [this](const fs::path& dir, std::chrono::seconds delay,
                                            const std::vector<fs::path>& then_if_empty) {
            std::string line = "remove " + dir.string() + " after " + std::to_string(delay.count()) + "s";
            for (const auto& d : then_if_empty) line += ", then " + d.string();
            trace.push_back(line);
            return Status{};
        };
        // Records the program and its working folder instead of starting it.
        env.start_detached = [this](const fs::path& exe, const fs::path& cwd) {
            trace.push_back("start " + exe.string() + " in " + cwd.string());
            return Status{};
        };
        env.log = [this](std::string_view line) { trace.push_back("log " + std::string(line)); };
    }

    StepFn recorder() {
        return [this](std::string_view s) { steps.emplace_back(s); };
    }
    Status install(bool autostart = true, std::vector<Choice> choices = {}) {
        // The same store goes to every install, so a later run sees what earlier ones wrote.
        return installer::install(env, *store, autostart, choices, recorder());
    }
    Status uninstall(bool keep) { return installer::uninstall(env, keep, recorder()); }
    bool traced(const std::string& prefix) const {
        for (const auto& t : trace)
            if (t.starts_with(prefix)) return true;
        return false;
    }
};

// An OS error for code, whose text carries "(os error " as the step test checks.
Error failure(int code) { return platform::os_error(code); }

// The n-th call (from 1) of a wrapped function fails with `code`; the others go through.
template <class F>
F fail_nth(F real, int n, int code) {
    // The count is shared between copies of the returned function, so the n-th call is counted
    // across all of them.
    auto calls = std::make_shared<int>(0);
    // The lambda returns the wrapped function's type, so the Error from failure converts to that
    // Status or Result.
    return [real, n, code, calls](auto&&... args) -> decltype(real(args...)) {
        if (++*calls == n) return failure(code);
        return real(args...);
    };
}

// Install and repair report the same six steps; uninstall has its own order, with a settings step
// only when the settings go. A rejected step is the last one reported and its OS error text is the
// run's error, "!any" checking only that such a text is present. A failure before "stop" reports
// no steps, and other copies are stopped exactly when some step was reported.
TEST(InstallerSteps, EachRunReportsItsStepsAndARejectionEndsThem) {
    enum Run { Install, Repair, UninstallKeep, UninstallAll };
    struct Case {
        std::string name;
        Run run;
        std::function<void(Rig&)> fault;
        std::vector<std::string> steps;
        std::string error;  // empty: the run succeeds
        std::string logged = "";  // a diagnostic line that must start so
    };
    // Repair goes through the same steps as install, so one list serves both.
    const std::vector<std::string> kInstall = {"stop", "copy", "shortcut", "register", "autostart", "done"};
    const std::vector<std::string> kKeep = {"stop", "register", "shortcut", "copy", "done"};
    const std::vector<std::string> kAll = {"stop", "register", "shortcut", "settings", "copy", "done"};
    const auto none = [](Rig&) {};
    // Some faults end the run and others are only logged: a blocked shortcut folder writes a line
    // and the install goes on, and unknown known folders still let an uninstall finish.
    const Case cases[] = {
        {"install", Install, none, kInstall, ""},
        {"repair from the installed copy", Repair, none, kInstall, ""},
        {"uninstall keeping settings", UninstallKeep, none, kKeep, ""},
        {"uninstall with settings", UninstallAll, none, kAll, ""},
        {"running executable unknown", Install,
         [](Rig& r) { r.env.current_exe = []() -> Result<fs::path> { return failure(ENOENT); }; },
         {}, platform::os_error_text(ENOENT)},
        {"install folder blocked by a file", Install,
         [](Rig& r) { write_text(r.local() / "Programs", "a file"); },
         {"stop", "copy"}, kFileInTheWay},
        {"old copy neither deleted nor moved aside", Install,
         [](Rig& r) {
             // Both ways of clearing the old copy fail, deletion as busy and renaming with EACCES,
             // whose text becomes the run's error.
             write_text(r.target(), "old");
             r.env.remove_file = [](const fs::path&) -> Status { return failure(ETXTBSY); };
             r.env.rename_file = [](const fs::path&, const fs::path&) -> Status { return failure(EACCES); };
         },
         {"stop", "copy"}, platform::os_error_text(EACCES)},
        {"copy fails", Install, [](Rig& r) { fs::remove(r.downloaded()); },
         {"stop", "copy"}, platform::os_error_text(kNotFound)},
        {"shortcut folder blocked: a line, and the install goes on", Install,
         [](Rig& r) { write_text(r.roaming() / "Microsoft", "a file"); }, kInstall, "",
         "log shortcut: " + kFileInTheWay},
        {"uninstall key cannot be created", Install,
         [](Rig& r) { r.env.registry = [] { return platform::Registry(""); }; },
         {"stop", "copy", "shortcut", "register"}, "!any"},
        {"fifth value of the entry cannot be written", Install,
         [](Rig& r) { r.env.set_value = fail_nth(r.env.set_value, 5, EIO); },
         {"stop", "copy", "shortcut", "register"}, platform::os_error_text(EIO)},
        {"sign-in value cannot be written", Install,
         [](Rig& r) {
             // The sign-in entry fails after register succeeded, so autostart is the last step
             // reported.
             r.env.set_autostart = [](const lib::SignInPlaces&, const fs::path&, bool) -> Status { return failure(EIO); };
         },
         {"stop", "copy", "shortcut", "register", "autostart"}, platform::os_error_text(EIO)},
        {"uninstall: Run key out of reach", UninstallKeep,
         [](Rig& r) { r.env.registry = [] { return platform::Registry(""); }; },
         {"stop", "register"}, "!any"},
        {"uninstall: known folders unknown", UninstallAll,
         [](Rig& r) {
             // With both known folders unknown, the uninstall still reports all its steps and
             // succeeds.
             r.env.roaming_app_data = [] { return std::optional<fs::path>(); };
             r.env.local_app_data = [] { return std::optional<fs::path>(); };
         },
         kAll, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Every run but a first install starts from a clean install, so there is something to
        // repair or remove.
        if (c.run != Install) {
            ASSERT_TRUE(rig.install());
        }
        // Running from the installed copy itself makes this a repair.
        if (c.run == Repair) rig.env.current_exe = [&rig]() -> Result<fs::path> { return rig.target(); };
        // Cleared so only the run under test is compared.
        rig.steps.clear();
        rig.trace.clear();
        c.fault(rig);
        Status result = c.run == UninstallKeep ? rig.uninstall(true)
                        : c.run == UninstallAll ? rig.uninstall(false)
                                                : rig.install();
        EXPECT_THAT(rig.steps, ElementsAreArray(c.steps));
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            if (c.error != "!any") {
                EXPECT_EQ(result.error(), c.error);
            }
            EXPECT_THAT(result.error(), ::testing::HasSubstr("(os error "));
        }
        if (!c.logged.empty()) {
            // On a miss the whole trace is printed to show what was logged instead.
            EXPECT_TRUE(rig.traced(c.logged)) << ::testing::PrintToString(rig.trace);
        }
        // Other copies are ended whenever the run got past its start.
        EXPECT_EQ(rig.traced("stop others"), !c.steps.empty());
    }
}

// Choices are applied only for non-empty paths beginning with '/'.
TEST(Installer, AnInstallWritesTheCopyShortcutsEntrySignInAndChoices) {
    Rig rig;
    ASSERT_TRUE(rig.install(true, {{"/general/language", "tr"},
                                   {"/modules/discord", true},
                                   {"general/theme", "skipped: no leading slash"},
                                   {"", "skipped: empty"}}));

    EXPECT_EQ(read_text(rig.target()), read_text(rig.downloaded()));
#ifndef _WIN32  // Windows keeps no mode bits
    struct stat st{};
    ASSERT_EQ(::stat(rig.target().c_str(), &st), 0);
    // The copy is made executable: read, write and run for the owner, read and run for the rest.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif

    // Both entries start the copy, show the program's icon, sit among the utilities and offer
    // the uninstall entry's own command.
    platform::ShellLink link{rig.target(), rig.folder(), "Tavrel", "com.halvo.tavrel", {"Utility"}};
    // One extra action runs the installed copy with --uninstall.
    link.actions = {{"uninstall", "Uninstall", rig.target(), {"--uninstall"}}};
#ifdef _WIN32
    // A shell link keeps the target, its folder and the description; the rest is the desktop
    // entry's. The Start menu's shortcut is the only entry: no menu or icon theme folder here.
    link = platform::ShellLink{rig.target(), rig.folder(), "Tavrel"};
    const fs::path entries[] = {rig.shortcut()};
    EXPECT_FALSE(fs::exists(rig.local() / "applications"));
    EXPECT_FALSE(fs::exists(rig.local() / "icons"));
#else
    const fs::path entries[] = {rig.shortcut(), rig.menu_entry()};
    // Icons go into three sizes of the hicolor theme; the 256x256 one comes from the 128x128@2x
    // source.
    for (const auto& [size, source] : {std::pair{"32x32", "32x32.png"}, std::pair{"128x128", "128x128.png"},
                                       std::pair{"256x256", "128x128@2x.png"}}) {
        const fs::path icon = rig.local() / "icons/hicolor" / size / "apps/com.halvo.tavrel.png";
        EXPECT_EQ(read_text(icon), read_text(fs::path(TAVREL_SOURCE_DIR) / "config/icons" / source)) << icon;
    }
#endif
    for (const auto& file : entries) {
        auto read = platform::read_shell_link(file);
        ASSERT_TRUE(read) << file;
        EXPECT_EQ(*read, link);
    }
    // The autostart entry is read with the same reader and starts the installed copy.
    auto started = platform::read_shell_link(rig.autostart_file());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->target, rig.target());

    const auto reg = rig.registry();
    // The uninstall entry; each value below is a plain string of type sz.
    const std::string key(lib::UNINSTALL_KEY);
    const std::string exe = rig.target().string();
    const std::pair<const char*, std::string> texts[] = {
        {"DisplayName", "Tavrel"},
        {"DisplayVersion", "0.1.2"},
        {"Publisher", "Halvo"},
        {"DisplayIcon", exe + ",0"},
        {"InstallLocation", rig.folder().string()},
        {"UninstallString", "\"" + exe + "\" --uninstall"},
        {"URLInfoAbout", "https://halvo.app/tavrel"},
        {"InstallDate", "20240131"},
    };
    for (const auto& [name, text] : texts) {
        auto value = reg.read_value(key, name);
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(value->type, platform::RegType::sz) << name;
        EXPECT_EQ(platform::reg_value_text(*value), text) << name;
    }
    // 3000 bytes are two whole KiB.
    const std::pair<const char*, std::vector<uint8_t>> dwords[] = {
        {"EstimatedSize", {2, 0, 0, 0}}, {"NoModify", {1, 0, 0, 0}}, {"NoRepair", {1, 0, 0, 0}}};
    // DWORDs are compared as four little-endian bytes: 2 for the size, 1 for both flags.
    for (const auto& [name, bytes] : dwords)
        EXPECT_EQ(reg.read_value(key, name), (platform::RegValue{platform::RegType::dword, bytes})) << name;

    // The Run value is the executable's path with one trailing space and no quotes.
    EXPECT_EQ(reg.read_string(lib::RUN_KEY, lib::AUTOSTART_VALUE), exe + " ");
    // Asking for autostart also stores it as a setting.
    EXPECT_EQ(rig.store->get("/general/autostart"), SortedJson(true));
    EXPECT_EQ(rig.store->get("/general/language"), SortedJson("tr"));
    EXPECT_EQ(rig.store->get("/modules/discord"), SortedJson(true));
    EXPECT_FALSE(rig.store->get("/general/theme"));
    // Every Settings::set reached the file.
    EXPECT_THAT(read_text(rig.store->path()), ::testing::HasSubstr("\"language\": \"tr\""));
}

// A repair over an existing copy keeps registry values it does not own; one run from the installed
// copy copies nothing and can turn sign-in off; a copy that cannot be deleted is renamed aside.
TEST(Installer, RepairsAndReplacesWithoutLosingTheInstalledCopy) {
    Rig rig;
    // A copy already there, with an entry value the installer does not own and sign-in on.
    write_text(rig.target(), "installed");
    // A value the installer does not own, which must survive the repair.
    ASSERT_TRUE(rig.registry().set_string(lib::UNINSTALL_KEY, "Comments", "kept"));
    ASSERT_TRUE(rig.install(true));
    EXPECT_EQ(read_text(rig.target()), read_text(rig.downloaded()));
    EXPECT_EQ(rig.registry().read_string(lib::UNINSTALL_KEY, "Comments"), "kept");

    // From the installed copy itself: nothing is copied, sign-in goes off, the date is new.
    write_text(rig.target(), "installed");
    rig.env.current_exe = [&rig]() -> Result<fs::path> { return rig.target(); };
    rig.env.local_date = [] { return std::string("20240201"); };
    ASSERT_TRUE(rig.install(false));
    EXPECT_EQ(read_text(rig.target()), "installed");
    EXPECT_EQ(rig.registry().read_string(lib::UNINSTALL_KEY, "InstallDate"), "20240201");
    // Turning sign-in off removes the Run value but leaves the StartupApproved value in place.
    EXPECT_FALSE(rig.registry().read_value(lib::RUN_KEY, lib::AUTOSTART_VALUE));
    EXPECT_TRUE(rig.registry().read_value(lib::STARTUP_APPROVED_KEY, lib::AUTOSTART_VALUE));
    EXPECT_EQ(rig.store->get("/general/autostart"), SortedJson(false));

    // A target that cannot be deleted is moved aside, replacing an older leftover.
    rig.env.current_exe = [&rig]() -> Result<fs::path> { return rig.downloaded(); };
    // An older leftover at the aside name, which the rename must replace.
    write_text(rig.folder() / "Tavrel.old.exe", "older");
    auto real_remove = rig.env.remove_file;
    // Only the target refuses deletion, so the leftover and every other file are removed for real.
    rig.env.remove_file = [&](const fs::path& p) -> Status {
        if (p == rig.target()) return failure(ETXTBSY);
        return real_remove(p);
    };
    ASSERT_TRUE(rig.install(true));
    // The leftover now holds "installed": the previous target was moved aside before the new copy
    // went in.
    EXPECT_EQ(read_text(rig.folder() / "Tavrel.old.exe"), "installed");
    EXPECT_EQ(read_text(rig.target()), read_text(rig.downloaded()));
}

// Uninstall removes the entry, the Run value and the shortcuts at once, but leaves the running
// copy and the web view's data to removals scheduled five seconds out.
TEST(Installer, UninstallRemovesWhatTheInstallMadeAndDefersTheFolders) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keeping settings" : "with settings");
        Rig rig;
        ASSERT_TRUE(rig.install(true));
        // Web view data in the local app folder, which only a full uninstall schedules for
        // removal.
        write_text(rig.local() / "com.halvo.tavrel" / "web" / "data", "x");
        rig.trace.clear();
        ASSERT_TRUE(rig.uninstall(keep));

        EXPECT_FALSE(rig.registry().key_exists(lib::UNINSTALL_KEY));
        EXPECT_FALSE(rig.registry().read_value(lib::RUN_KEY, lib::AUTOSTART_VALUE));
        EXPECT_FALSE(fs::exists(rig.shortcut()));
        EXPECT_FALSE(fs::exists(rig.menu_entry()));
        // The running copy and the web view's data go only after this process has ended.
        EXPECT_TRUE(fs::exists(rig.target()));
        EXPECT_TRUE(fs::exists(rig.local() / "com.halvo.tavrel"));
        // The settings file is deleted only when the settings are not kept.
        EXPECT_EQ(fs::exists(rig.store->path()), keep);

        std::vector<std::string> removals;
        for (const auto& t : rig.trace)
            if (t.starts_with("remove ")) removals.push_back(t);
        // The folders above the install folder were made by the install too: they follow it
        // once empty.
        const std::string folder = "remove " + rig.folder().string() + " after 5s, then " +
                                   (rig.local() / "Programs").string() + ", then " + rig.local().string();
        const std::string web = "remove " + (rig.local() / "com.halvo.tavrel").string() + " after 5s";
        // With the settings going, the web data's removal is scheduled before the install
        // folder's.
        if (keep)
            EXPECT_THAT(removals, ElementsAre(folder));
        else
            EXPECT_THAT(removals, ElementsAre(web, folder));
    }
}

// The install records which folders it created; uninstall removes those once empty and leaves
// every folder that existed before, along with anything the user put there.
TEST(Installer, UninstallTakesAwayOnlyTheEmptyFoldersTheInstallsMade) {
    Rig rig;
    // The user's own: a menu entry, an icon and an empty autostart folder.
    write_text(rig.local() / "applications" / "other.desktop", "[Desktop Entry]\n");
    write_text(rig.local() / "icons/hicolor/32x32/apps/other.png", "png");
    fs::create_directories(rig.autostart_dir());
    ASSERT_TRUE(rig.install(true));
    // Install, repair without autostart, install again: the record from the first run survives the
    // later ones.
    ASSERT_TRUE(rig.install(false));  // a repair remembers what the first install made
    ASSERT_TRUE(rig.install(true));
    rig.trace.clear();
    ASSERT_TRUE(rig.uninstall(true));

    EXPECT_FALSE(fs::exists(rig.roaming() / "Microsoft")) << "the Start menu's folders were made by the install";
    EXPECT_FALSE(fs::exists(rig.local() / "icons/hicolor/128x128"));
    EXPECT_FALSE(fs::exists(rig.local() / "icons/hicolor/256x256"));
    EXPECT_FALSE(fs::exists(rig.local() / "icons/hicolor/32x32/apps/com.halvo.tavrel.png"));
    EXPECT_FALSE(fs::exists(rig.autostart_file()));
    EXPECT_EQ(read_text(rig.local() / "icons/hicolor/32x32/apps/other.png"), "png");
    EXPECT_TRUE(fs::exists(rig.local() / "applications" / "other.desktop"));
    // It existed before the first install, so it stays even though empty.
    EXPECT_TRUE(fs::is_directory(rig.autostart_dir())) << "empty, but the user's";
    // The installer's own record key goes with the uninstall.
    EXPECT_FALSE(rig.registry().key_exists(INSTALLER_KEY));
    // "local" was there before: only "Programs" follows the install folder.
    EXPECT_THAT(rig.trace, ::testing::Contains("remove " + rig.folder().string() + " after 5s, then " +
                                               (rig.local() / "Programs").string()));

#ifndef _WIN32  // Windows names hold no line break
    // A folder whose name holds a line break is not recorded: read back, its record would name
    // another folder.
    Rig broken;
    // Made first, so local is not among the folders the install created.
    fs::create_directories(broken.local());
    broken.env.install_dir = [&broken] { return broken.local() / "new\nline" / "Tavrel"; };
    ASSERT_TRUE(broken.install(true));
    broken.trace.clear();
    ASSERT_TRUE(broken.uninstall(true));
    // With nothing recorded, the removal names the install folder alone, with no parent folders
    // after it.
    EXPECT_THAT(broken.trace, ::testing::Contains("remove " + (broken.local() / "new\nline" / "Tavrel").string() + " after 5s"));
#endif

    // A folder the install made that holds something of the user's by then stays.
    Rig second;
    ASSERT_TRUE(second.install(true));
    // A file of the user's, put into the Start menu folder the install created.
    write_text(second.shortcut().parent_path() / "Other.lnk", "x");
    ASSERT_TRUE(second.uninstall(true));
    // The folder stays because it is not empty; only the shortcut goes.
    EXPECT_TRUE(fs::exists(second.shortcut().parent_path() / "Other.lnk"));
    EXPECT_FALSE(fs::exists(second.shortcut()));
}

#ifndef _WIN32  // desktop entries are the Linux desktop's; Windows writes shell links
// desktop-file-validate must accept both written entries with no output at all, warnings included,
// even when the folder name holds a space, quotes, '$' and '%'.
TEST(Installer, TheEntriesItWritesAreValidDesktopEntries) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    Rig rig;
    // A folder name with the characters the Exec rules treat specially.
    rig.env.install_dir = [&rig] { return rig.local() / "Pro grams \"$x\" 100%" / "Tavrel"; };
    ASSERT_TRUE(rig.install(true));
    const fs::path target = rig.local() / "Pro grams \"$x\" 100%" / "Tavrel" / "Tavrel.exe";
    // The Exec line's escaping must read back to the exact path.
    EXPECT_EQ(platform::read_shell_link(rig.menu_entry())->target, target);
    for (const auto& file : {rig.menu_entry(), rig.autostart_file()}) {
        const std::string out = (rig.root / "validate.txt").string();
        // The validator's output goes to a file so both its status and its text can be checked.
        const int status = std::system(("desktop-file-validate '" + file.string() + "' >'" + out + "' 2>&1").c_str());
        EXPECT_EQ(status, 0) << file << "\n" << read_text(out);
        EXPECT_EQ(read_text(out), "") << file;
    }
}
#endif

// Only an absolute path whose last name is exactly the given one is scheduled; a trailing
// separator leaves an empty last name, and every refusal is logged instead.
TEST(Installer, ARemovalIsScheduledOnlyForTheProgramsOwnAbsoluteFolder) {
    Rig rig;
    const fs::path local = rig.local();  // absolute, in this system's form
    const std::pair<fs::path, bool> cases[] = {
        {local / "Programs" / "Tavrel", true},
        {"Programs/Tavrel", false},           // relative: depends on where the process stands
        {local / "Programs", false},
        {local / "Programs" / "Tavrel" / "", false},
        {local.root_path(), false},
        {"", false},
    };
    for (const auto& [folder, allowed] : cases) {
        rig.trace.clear();
        // It returns nothing, so the trace shows whether it scheduled or refused.
        schedule_dir_removal(rig.env, folder, "Tavrel");
        EXPECT_EQ(rig.traced("remove "), allowed) << folder;
        EXPECT_EQ(rig.traced("log removal refused: "), !allowed) << folder;
    }
}

TEST(Installer, LaunchStartsTheInstalledCopyInItsFolder) {
    Rig rig;
    // The installed copy is started with its own folder as the working folder.
    ASSERT_TRUE(launch_installed(rig.env));
    EXPECT_THAT(rig.trace, ElementsAre("start " + rig.target().string() + " in " + rig.folder().string()));
}

// A process table that records what was asked of it.
class FakeTable final : public platform::ProcessTable {
public:
    // What snapshot returns: each entry is a pid and a process name.
    std::vector<platform::ProcessEntry> entries;
    // Pids whose open fails with ESRCH.
    std::vector<int32_t> unopenable;
    std::vector<std::string> calls;

    // The caller's own pid, which must never be opened.
    int32_t self_pid() const override { return 10; }
    std::optional<std::vector<platform::ProcessEntry>> snapshot() override { return entries; }
    Result<std::unique_ptr<platform::ProcessHandle>> open(const platform::ProcessEntry& e) override {
        calls.push_back("open " + std::to_string(e.pid));
        if (std::find(unopenable.begin(), unopenable.end(), e.pid) != unopenable.end())
            return failure(ESRCH);
        return std::unique_ptr<platform::ProcessHandle>(std::make_unique<Handle>(this, e.pid));
    }

private:
    struct Handle final : platform::ProcessHandle {
        Handle(FakeTable* t, int32_t p) : table(t), pid(p) {}
        // Ending always fails here, so the test shows the wait follows even a failed end.
        Status terminate(uint32_t code) override {
            table->calls.push_back("end " + std::to_string(pid) + " with " + std::to_string(code));
            return failure(EPERM);  // ignored: the wait still happens
        }
        bool wait(std::chrono::milliseconds t) override {
            table->calls.push_back("wait " + std::to_string(pid) + " " + std::to_string(t.count()) + "ms");
            // The process never exits within the wait.
            return false;
        }
        FakeTable* table;
        int32_t pid;
    };
};

// A copy matches when its name equals the executable's file name ignoring case, so the bare name
// and the one with an extra suffix are passed over, and pid 10, the caller itself, is skipped.
// Each match is opened, ended with code 0 and waited for up to 5000 ms before the next; pid 13,
// which cannot be opened, is simply passed by.
TEST(StopOtherInstances, EndsEveryOtherCopyByNameOneAfterAnother) {
    FakeTable table;
    table.entries = {{10, "Tavrel.exe"}, {11, "TAVREL.EXE"}, {12, "tavrel"},
                     {13, "Tavrel.exe"}, {14, "tavrel.exe"}, {15, "Tavrel.exe.bak"}};
    table.unopenable = {13};
    stop_other_instances(table);
    EXPECT_THAT(table.calls, ElementsAre("open 11", "end 11 with 0", "wait 11 5000ms", "open 13", "open 14",
                                         "end 14 with 0", "wait 14 5000ms"));
}

}  // namespace
}  // namespace tavrel::installer
