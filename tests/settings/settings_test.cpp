#include "settings/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "program/flags.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::settings {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// An os error said between `before` and `after`: on Linux in these words; on Windows only its
// form, since the system's words (and Wine's) differ.
::testing::Matcher<const std::string&> os_error_said(const std::string& before, const std::string& linux_words,
                                                     const std::string& after = "") {
#ifdef _WIN32
    (void)linux_words;
    using namespace ::testing;
    return AllOf(StartsWith(before), HasSubstr(" (os error "), EndsWith(")" + after));
#else
    return ::testing::Eq(before + linux_words + after);
#endif
}

class SettingsTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path file = tmp / "roaming/com.halvo.tavrel/settings.json";
    platform::DataProtection protection{tmp / "state/protection.key"};

    std::shared_ptr<Settings> load_file() { return load(file, protection); }
    void TearDown() override { common::LANGUAGE_TR = false; }
};

TEST_F(SettingsTest, LoadingGivesTheEmptyObjectForAnythingThatDoesNotParse) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nothing: no file
        SortedJson doc;
        bool tr;
    } cases[] = {
        {"missing file", std::nullopt, SortedJson::object(), false},
        {"empty file", "", SortedJson::object(), false},
        {"empty array stays an array", "[]", SortedJson::array(), false},
        {"trailing comma", R"({"general": {"language": "tr"},})", SortedJson::object(), false},
        {"trailing text", R"({"general": {"language": "tr"}} x)", SortedJson::object(), false},
        {"not UTF-8", "{\"general\": {\"language\": \"tr\xFF\"}}", SortedJson::object(), false},
        {"tr", R"({"general": {"language": "tr"}})", {{"general", {{"language", "tr"}}}}, true},
        {"TR", R"({"general": {"language": "TR"}})", {{"general", {{"language", "TR"}}}}, false},
        {"tr and a space", R"({"general": {"language": "tr "}})", {{"general", {{"language", "tr "}}}}, false},
        {"a number", R"({"general": {"language": 1}})", {{"general", {{"language", 1}}}}, false},
        {"nested 100,000 deep", std::string(100'000, '[') + std::string(100'000, ']'), SortedJson::object(), false},
        {"a byte-order mark first", "\xEF\xBB\xBF{\"general\": {\"language\": \"tr\"}}", {{"general", {{"language", "tr"}}}}, true},
        {"a byte-order mark alone", "\xEF\xBB\xBF", SortedJson::object(), false},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", SortedJson::object(), false},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        if (c.text) write_text(file, *c.text);
        common::LANGUAGE_TR = !c.tr;  // loading must set the flag either way
        auto s = load_file();
        EXPECT_EQ(s->snapshot(), c.doc) << c.name;
        EXPECT_EQ(common::LANGUAGE_TR.load(), c.tr) << c.name;
        EXPECT_EQ(s->get(LANGUAGE_POINTER).has_value(), c.doc.is_object() && !c.doc.empty()) << c.name;
    }

    fs::remove(file);
    fs::create_directories(file);  // unreadable: a folder where the file should be
    EXPECT_EQ(load_file()->snapshot(), SortedJson::object());
}

TEST_F(SettingsTest, ADamagedFileIsKeptAsideAtTheFirstWriteNotOverwritten) {
    const std::string deep = "{\"general\": {\"language\": \"tr\"}, \"x\": " + std::string(600, '[') + std::string(600, ']') + "}";
    struct Case {
        const char* name;
        std::string text;
        bool kept_aside;
    } cases[] = {
        {"trailing comma", R"({"general": {"language": "tr"},})", true},
        {"nested deeper than it may be", deep, true},
        {"readable", R"({"general": {"language": "tr"}})", false},
        {"empty", " \n", false},
        {"a byte-order mark first", "\xEF\xBB\xBF{\"general\": {\"language\": \"tr\"}}", false},
        {"larger than any settings file", "{\"general\": {}}" + std::string(5 << 20, ' '), true},
    };
    for (const auto& c : cases) {
        fs::remove(damaged_path(file));
        write_text(file, c.text);
        auto s = load_file();
        EXPECT_EQ(read_text(file), c.text) << c.name << ": nothing is written at load";
        s->set("/general/autostart", true);
        EXPECT_EQ(fs::exists(damaged_path(file)), c.kept_aside) << c.name;
        if (c.kept_aside) {
            EXPECT_EQ(read_text(damaged_path(file)), c.text) << c.name;
        }
        EXPECT_EQ(load_file()->get("/general/autostart"), SortedJson(true)) << c.name;
        // Only the first write moves the file.
        s->set("/general/autostart", false);
        if (c.kept_aside) {
            EXPECT_EQ(read_text(damaged_path(file)), c.text) << c.name;
        }
    }
}

// What an editor on Windows saves: the mark is read past, and the file is written without it.
TEST_F(SettingsTest, AByteOrderMarkIsReadPastAndNotWrittenBack) {
    write_text(file, "\xEF\xBB\xBF{\"general\": {\"language\": \"tr\"}}");
    auto s = load_file();
    EXPECT_EQ(s->get(LANGUAGE_POINTER), SortedJson("tr"));
    s->set("/general/autostart", true);
    EXPECT_EQ(read_text(file), "{\n  \"general\": {\n    \"autostart\": true,\n    \"language\": \"tr\"\n  }\n}");
    EXPECT_FALSE(fs::exists(damaged_path(file)));
}

TEST_F(SettingsTest, GetFollowsJsonPointer) {
    SortedJson doc = {{"general", {{"language", "en"}}},
                      {"a/b", 1},
                      {"m~n", 2},
                      {"", 3},
                      {"list", {10, 20, 30}}};
    Settings s(file, doc, protection);
    struct Case {
        const char* pointer;
        std::optional<SortedJson> want;
    } cases[] = {
        {"", doc},
        {"/general/language", "en"},
        {"general/language", std::nullopt},  // no leading '/'
        {"/a~1b", 1},
        {"/m~0n", 2},
        {"/", 3},
        {"/list/1", 20},
        {"/list/01", std::nullopt},
        {"/list/3", std::nullopt},
        {"/list/-", std::nullopt},
        {"/~2", std::nullopt},
        {"/general/language/x", std::nullopt},  // through a string
        {"/general/missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(s.get(c.pointer), c.want) << c.pointer;
}

TEST_F(SettingsTest, SetTakesPathTokensLiterally) {
    struct Case {
        const char* path;
        SortedJson before, after;
    } cases[] = {
        {"/general/autostart", SortedJson::object(), {{"general", {{"autostart", true}}}}},
        {"/general/x", {{"general", "text"}, {"k", 1}}, {{"general", {{"x", true}}}, {"k", 1}}},
        {"//a/b", SortedJson::object(), {{"a", {{"b", true}}}}},
        {"/", SortedJson::object(), {{"", true}}},
        {"", SortedJson::object(), {{"", true}}},
        {"/a~1b", SortedJson::object(), {{"a~1b", true}}},
        {"/a//b", SortedJson::object(), {{"a", {{"", {{"b", true}}}}}}},
        {"/general/x", SortedJson::array(), {{"general", {{"x", true}}}}},  // array root replaced
        {"/general/x", {{"general", {{"x", 1}, {"y", 2}}}}, {{"general", {{"x", true}, {"y", 2}}}}},
    };
    for (const auto& c : cases) {
        Settings s(file, c.before, protection);
        s.set(c.path, true);
        EXPECT_EQ(s.snapshot(), c.after) << c.path;
        EXPECT_EQ(SortedJson::parse(read_text(file)), c.after) << c.path;
    }
}

TEST_F(SettingsTest, FileFormIsTwoSpaceIndentWithKeysInByteOrder) {
    auto s = load_file();
    s->set("/general/autostart", true);
    EXPECT_EQ(read_text(file), "{\n  \"general\": {\n    \"autostart\": true\n  }\n}");
    s->set("/b", 1);
    s->set("/a", 1);
    s->set("/B", 1);
    s->set("/\xC3\xBC", 1);
    EXPECT_EQ(read_text(file),
              "{\n  \"B\": 1,\n  \"a\": 1,\n  \"b\": 1,\n  \"general\": {\n    \"autostart\": true\n  },\n"
              "  \"\xC3\xBC\": 1\n}");
}

TEST_F(SettingsTest, SetThatCannotWriteKeepsMemoryAndTheOldFileAndSaysWhy) {
    struct Case {
        const char* name;
        fs::path path;
        std::function<void()> block;
        std::string words;
    } cases[] = {
        {"folder is a file", tmp / "blocked/sub/settings.json",
         [&] { write_text(tmp / "blocked/sub", "x"); },
         "Not a directory (os error 20)"},
        {"file is a folder", tmp / "dir/settings.json",
         [&] { fs::create_directories(tmp / "dir/settings.json"); },
         "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        c.block();
        Settings s(c.path, {{"kept", 1}}, protection);
        testing::internal::CaptureStderr();
        s.set("/general/autostart", false);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), os_error_said("[tavrel] settings: ", c.words, "\n"))
            << c.name;
        EXPECT_EQ(s.get("/general/autostart"), SortedJson(false)) << c.name;
    }
    EXPECT_EQ(read_text(tmp / "blocked/sub"), "x");
}

TEST_F(SettingsTest, ReplaceWritesThenSwapsAndChangesNothingOnFailure) {
    write_text(file, R"({"general": {"language": "en"}})");
    auto s = load_file();
    ASSERT_FALSE(common::LANGUAGE_TR);

    SortedJson tr = {{"general", {{"language", "tr"}}}};
    ASSERT_TRUE(s->replace(tr).ok());
    EXPECT_EQ(s->snapshot(), tr);
    EXPECT_TRUE(common::LANGUAGE_TR);
    EXPECT_EQ(SortedJson::parse(read_text(file)), tr);

    // The file's place taken by a folder: the write fails, nothing moves.
    fs::remove(file);
    fs::create_directories(file);
    auto r = s->replace({{"general", {{"language", "en"}}}});
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), os_error_said("", "Is a directory (os error 21)"));
    EXPECT_EQ(s->snapshot(), tr);
    EXPECT_TRUE(common::LANGUAGE_TR);

    // A tree the JSON writer refuses (a text that is not UTF-8) is the writer's error.
    fs::remove(file);
    auto bad = s->replace({{"general", {{"language", "en"}}}, {"x", "\xFF"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(s->snapshot(), tr);

    // An array is a document too: written and stored, and it is not Turkish.
    ASSERT_TRUE(s->replace(SortedJson::array({1, 2})).ok());
    EXPECT_EQ(read_text(file), "[\n  1,\n  2\n]");
    EXPECT_FALSE(common::LANGUAGE_TR);
}

TEST_F(SettingsTest, SecretsAreSealedOnDiskAndPlainEverywhereElse) {
    write_text(file, R"({"claude": {"sessionKey": "sk-ant-plain"}, "discord": {"clientSecret": ""}})");
    auto s = load_file();
    EXPECT_EQ(s->get(SESSION_KEY_POINTER), SortedJson("sk-ant-plain"));  // plain is read as it is

    s->set("/discord/clientSecret", "disc-secret");
    s->set("/other", "sk-ant-plain-not-a-secret-pointer");
    std::string on_disk = read_text(file);
    EXPECT_EQ(on_disk.find("\"sk-ant-plain\""), std::string::npos);
    EXPECT_EQ(on_disk.find("disc-secret"), std::string::npos);
    SortedJson stored = SortedJson::parse(on_disk);
    EXPECT_TRUE(platform::is_protected_text(stored["claude"]["sessionKey"].get<std::string>()));
    EXPECT_EQ(stored["other"], "sk-ant-plain-not-a-secret-pointer");
    EXPECT_EQ(s->snapshot()["claude"]["sessionKey"], "sk-ant-plain");

    auto again = load_file();
    EXPECT_EQ(again->snapshot(), s->snapshot());

    // Empty or non-text secrets are stored as they are.
    ASSERT_TRUE(s->replace({{"claude", {{"sessionKey", ""}}}, {"discord", {{"clientSecret", 42}}}}).ok());
    EXPECT_EQ(SortedJson::parse(read_text(file)),
              (SortedJson{{"claude", {{"sessionKey", ""}}}, {"discord", {{"clientSecret", 42}}}}));

    // A secret that cannot be opened reads as no secret, and the rest of the file is still there.
    const std::string sealed_mine = *platform::protect_text(protection, "mine");
    const std::pair<const char*, std::string> unopenable[] = {
        // Four base64 letters fewer: still base64, a few bytes short.
        {"cut short", sealed_mine.substr(0, sealed_mine.size() - 4)},
#ifndef _WIN32
        // Windows seals for the signed-in user: a test has no other user's key.
        {"sealed under another user's key",
         *platform::protect_text(platform::DataProtection(tmp / "them/protection.key"), "theirs")},
#endif
    };
    for (const auto& [what, sealed] : unopenable) {
        write_text(file, R"({"claude": {"sessionKey": ")" + sealed + R"("}, "general": {"language": "tr"}})");
        auto foreign = load_file();
        EXPECT_EQ(foreign->get(SESSION_KEY_POINTER), SortedJson("")) << what;
        EXPECT_EQ(foreign->get(LANGUAGE_POINTER), SortedJson("tr")) << what;
    }
}

TEST_F(SettingsTest, ASecretThatCannotBeSealedIsNeverWrittenInTheClear) {
#ifdef _WIN32
    GTEST_SKIP() << "the system seals with the signed-in user's own secret: a test cannot take it away";
#endif
    write_text(file, R"({"old": true})");
    fs::create_directories(tmp / "state/protection.key");  // no key can be read or made
    auto s = load_file();

    auto r = s->replace({{"claude", {{"sessionKey", "sk-ant-new"}}}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(s->snapshot(), (SortedJson{{"old", true}}));

    testing::internal::CaptureStderr();
    s->set(CLIENT_SECRET_POINTER, "disc-secret");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[tavrel] settings: ", 0), 0u);
    EXPECT_EQ(s->get(CLIENT_SECRET_POINTER), SortedJson("disc-secret"));
    EXPECT_EQ(read_text(file), R"({"old": true})");
}

TEST(SettingsPath, RoamingFolderAndIdentifierElseTheWorkingFolder) {
#ifdef _WIN32
    // The roaming application data folder, which the system also names in %APPDATA%. It cannot
    // be made unknown here, so the working folder's case is not tried.
    const char* roaming = std::getenv("APPDATA");
    ASSERT_TRUE(roaming && *roaming);
    EXPECT_EQ(settings_path(), fs::path(roaming) / "com.halvo.tavrel" / "settings.json");
#else
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/config");
    EXPECT_EQ(settings_path(), fs::path("/config/com.halvo.tavrel/settings.json"));
    env.unset("XDG_CONFIG_HOME").unset("HOME");
    EXPECT_EQ(settings_path(), fs::path("./settings.json"));
#endif
}

}  // namespace
}  // namespace tavrel::settings
