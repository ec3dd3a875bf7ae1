/*
 * Tests three parsers of /proc text. One takes the real uid from status text, one takes a single
 * variable's value from NUL-separated environ text, and one takes the command name from comm text.
 */
#include "platform/process_table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrel::platform {
namespace {

using namespace std::string_literals;

TEST(ProcFiles, StatusEnvironAndCommTexts) {
    // The real uid is the first field of a Uid line that begins a line. An empty, negative or
    // over-32-bit field gives no uid, and a space works as a separator as well as a tab.
    const std::pair<std::string, std::optional<uint32_t>> statuses[] = {
        {"Name:\tTavrel.exe\nUid:\t1000\t1001\t1000\t1000\nGid:\t5\n", 1000},
        {"Uid: 0\t0\n", 0},
        {"Name:\tx\nGid:\t5\n", std::nullopt},
        {"Name:\tUid:\t7\n", std::nullopt},  // only at a line's start
        {"Uid:\t\n", std::nullopt},
        {"Uid:\t-1\n", std::nullopt},
        {"Uid:\t4294967296\n", std::nullopt},  // past 32 bits
        {"\nUid:\t12", 12},
        {"", std::nullopt},
    };
    for (const auto& [text, uid] : statuses) EXPECT_EQ(proc_status_real_uid(text), uid) << text;

    const std::string name = "TAVREL_PLATFORM_ROOT";
    // The first exact match wins. An entry without '=' does not count, nor does the name inside
    // another entry, and the last entry may lack its closing NUL.
    const std::pair<std::string, std::optional<std::string>> environs[] = {
        {"HOME=/h\0TAVREL_PLATFORM_ROOT=/r a\0TAVREL_PLATFORM_ROOT=/later\0"s, "/r a"},
        {"TAVREL_PLATFORM_ROOT=\0"s, ""},
        {"TAVREL_PLATFORM_ROOTX=/no\0TAVREL_PLATFORM_ROOT\0"s, std::nullopt},
        {"A=TAVREL_PLATFORM_ROOT=/inside\0"s, std::nullopt},
        {"TAVREL_PLATFORM_ROOT=/no end"s, "/no end"},
        {""s, std::nullopt},
    };
    for (const auto& [text, value] : environs) EXPECT_EQ(proc_environ_value(text, name), value) << text;

    EXPECT_EQ(proc_comm_name("Tavrel.exe\n"), "Tavrel.exe");
    EXPECT_EQ(proc_comm_name("Tavrel.exe"), "Tavrel.exe");
    // Only one trailing newline is removed.
    EXPECT_EQ(proc_comm_name("a\n\n"), "a\n");
}

}  // namespace
}  // namespace tavrel::platform
