/*
 * Tests the desktop-entry form of a shell link. desktop_entry_text writes a [Desktop Entry] group
 * holding target, working folder, description, icon, categories and actions, and
 * parse_desktop_entry reads one back; save_shell_link and read_shell_link wrap these around a
 * file. The tests demand exact round trips for awkward paths, exact quoting in Exec lines,
 * tolerant reading of hand-written files, and refusal of anything that is not a small regular
 * file.
 */
#include "platform/shell_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

TEST(ShellLink, AnyPathSurvivesTheDesktopEntryRules) {
    test::TempDir root;
    // Characters that are special to the Exec rules, to field codes, or to the file's lines.
    const char* names[] = {"plain", "with space", "quote\"d", "dollar$HOME", "back`tick`",
                           "back\\slash", "percent%f", "new\nline", "tab\there"};
    for (const char* name : names) {
        // The target and the working folder both hold the awkward name, so both the Exec line and
        // the Path line are exercised.
        const ShellLink link{root / name / "Tavrel.exe", root / name, "Tavrel"};
        const auto file = root / "entry.desktop";
        ASSERT_TRUE(save_shell_link(file, link)) << name;
        auto read = read_shell_link(file);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(*read, link) << name;
        // One key per line, whatever the path holds.
        const std::string text = test::read_text(file);
        // The count stays six even for the name holding a newline, so newlines inside values must
        // be escaped.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    }
}

TEST(ShellLink, ExecQuotesTheTargetAndEscapesWhatStaysSpecialInQuotes) {
    const ShellLink link{"/opt/a \"b\" $c `d` \\e 100%/Tavrel.exe", "/opt", "Tavrel"};
    const std::string text = desktop_entry_text(link);
    // Under the Exec rules, a quote, $, backtick or backslash inside quotes gets a backslash
    // before it, and the file's own escaping then doubles that backslash. So the quote before b
    // becomes two backslashes and a quote, a backslash in the path becomes four, and % is doubled
    // as a field-code escape.
    EXPECT_NE(text.find("\nExec=\"/opt/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` \\\\\\\\e 100%%/Tavrel.exe\"\n"),
              std::string::npos)
        << text;
    // The group header comes first, then Type, Name and Exec, in that order.
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Tavrel\nExec=")) << text;
    EXPECT_NE(text.find("\nPath=/opt\n"), std::string::npos) << text;
}

TEST(ShellLink, ReadsOnlyTheEntryGroupAndIgnoresBlanksAroundTheEquals) {
    struct Case {
        const char* text;
        ShellLink link;
    };
    // Keys before the group header and in action groups are skipped, and blanks around = and at
    // the start of a value are dropped. Only Exec's first word, unquoted, becomes the target, and
    // a later Comment replaces an earlier one. An unterminated quote runs to the end of the text.
    // Lines without = or with an empty key are skipped, and Comment is preferred over Name for the
    // description.
    const Case cases[] = {
        {"", {}},
        {"Exec=/outside\n[Desktop Entry]\nExec = \"/opt/T a/Tavrel.exe\" --x\nPath=  /opt\n"
         "[Desktop Action y]\nExec=/bin/false\nComment=other\n",
         {"/opt/T a/Tavrel.exe", "/opt", ""}},
        {"[Desktop Entry]\nExec=/plain/Tavrel.exe --flag\nComment=\\sTavrel\nComment=Last\n",
         {"/plain/Tavrel.exe", "", "Last"}},
        // The file doubles the backslash that quotes within Exec.
        {"[Desktop Entry]\nExec=\"unterminated \\\\\" quote", {"unterminated \" quote", "", ""}},
        {"[Desktop Entry]\nno equals sign\n=value without key\n", {}},
        {"[Desktop Entry]\nName=Named\n", {"", "", "Named"}},
        {"[Desktop Entry]\nComment=Said\nName=Named\n", {"", "", "Said"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_desktop_entry(c.text), c.link) << c.text;
    // A description that starts with a blank keeps it through the file.
    const ShellLink blank{"/t", "", " Tavrel"};
    // The reader strips leading blanks after =, so the writer must escape a leading blank for it
    // to come back.
    EXPECT_EQ(parse_desktop_entry(desktop_entry_text(blank)), blank);
}

TEST(ShellLink, IconCategoriesAndActionsSurviveTheFile) {
    ShellLink link{"/opt/T a/Tavrel.exe", "/opt/T a", "Tavrel"};
    link.icon = "com.halvo.tavrel";
    link.categories = {"Utility", "AudioVideo"};
    // The second action packs Exec-special characters, an empty argument and a newline into its
    // name, target and arguments, so each must be escaped and restored.
    link.actions = {{"uninstall", "Uninstall", "/opt/T a/Tavrel.exe", {"--uninstall"}},
                    {"odd-2", "Odd \"name\"", "/opt/$x/100%", {"a b", "\"q\"", "`t`", "back\\slash", "", "new\nline"}}};
    const std::string text = desktop_entry_text(link);
    EXPECT_EQ(parse_desktop_entry(text), link) << text;
    // Each list item is followed by a semicolon, including the last.
    EXPECT_NE(text.find("\nIcon=com.halvo.tavrel\nCategories=Utility;AudioVideo;\nActions=uninstall;odd-2;\n"),
              std::string::npos)
        << text;
    // Every argument is quoted, even a plain one like --uninstall.
    EXPECT_NE(text.find("\n[Desktop Action uninstall]\nName=Uninstall\nExec=\"/opt/T a/Tavrel.exe\" \"--uninstall\"\n"),
              std::string::npos)
        << text;
}

TEST(ShellLink, OnlyListedActionsWithAGroupAndAPlainNameAreRead) {
    // From Actions: gone has no group, the repeated ok is kept once, bad]id is not a plain name,
    // unlisted is not listed, and empty items are skipped, so only ok survives. Its Exec splits on
    // blanks outside quotes.
    const std::string text =
        "[Desktop Entry]\nExec=/t\nActions=gone;ok;ok;bad]id;;\nCategories=;A;;B\n"
        "[Desktop Action ok]\nName=Fine\nExec=/bin/x --y \"z w\"\n"
        "[Desktop Action unlisted]\nName=No\nExec=/bin/no\n"
        "[Desktop Action bad]id]\nName=No\nExec=/bin/no\n";
    ShellLink expected{"/t", "", ""};
    // Empty items between semicolons are dropped.
    expected.categories = {"A", "B"};
    expected.actions = {{"ok", "Fine", "/bin/x", {"--y", "z w"}}};
    EXPECT_EQ(parse_desktop_entry(text), expected);
}

TEST(ShellLink, ReadingRefusesWhatIsNoSmallRegularFile) {
    test::TempDir root;
    std::filesystem::create_directories(root / "folder.desktop");
    // One byte over MAX_SHELL_LINK_BYTES is refused, just like a directory and a missing file.
    test::write_text(root / "big.desktop", std::string(MAX_SHELL_LINK_BYTES + 1, 'x'));
    for (const char* name : {"folder.desktop", "big.desktop", "missing.desktop"})
        EXPECT_FALSE(read_shell_link(root / name)) << name;
}

}  // namespace
}  // namespace tavrel::platform
