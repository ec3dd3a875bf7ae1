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
        const ShellLink link{root / name / "Tavrel.exe", root / name, "Tavrel"};
        const auto file = root / "entry.desktop";
        ASSERT_TRUE(save_shell_link(file, link)) << name;
        auto read = read_shell_link(file);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(*read, link) << name;
        // One key per line, whatever the path holds.
        const std::string text = test::read_text(file);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
    }
}

TEST(ShellLink, ExecQuotesTheTargetAndEscapesWhatStaysSpecialInQuotes) {
    const ShellLink link{"/opt/a \"b\" $c `d` \\e 100%/Tavrel.exe", "/opt", "Tavrel"};
    const std::string text = desktop_entry_text(link);
    EXPECT_NE(text.find("\nExec=\"/opt/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` \\\\\\\\e 100%%/Tavrel.exe\"\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Tavrel\nComment=Tavrel\n")) << text;
    EXPECT_NE(text.find("\nPath=/opt\n"), std::string::npos) << text;
}

TEST(ShellLink, ReadsOnlyTheEntryGroupAndIgnoresBlanksAroundTheEquals) {
    struct Case {
        const char* text;
        ShellLink link;
    };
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
    };
    for (const auto& c : cases) EXPECT_EQ(parse_desktop_entry(c.text), c.link) << c.text;
    // A description that starts with a blank keeps it through the file.
    const ShellLink blank{"/t", "", " Tavrel"};
    EXPECT_EQ(parse_desktop_entry(desktop_entry_text(blank)), blank);
}

}  // namespace
}  // namespace tavrel::platform
