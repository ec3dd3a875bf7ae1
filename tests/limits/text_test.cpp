#include "limits/text.hpp"

#include <gtest/gtest.h>

namespace tavrel::limits {
namespace {

TEST(Rfc3339, ParsesZonesFractionsAndRejectsWhatIsNotRfc3339) {
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    };
    const Case cases[] = {
        {"2025-03-10T10:59:00.000Z", 1741604340000},
        {"2025-03-10t10:59:00z", 1741604340000},
        {"2025-03-10T12:30:00+01:00", 1741606200000},
        {"2025-03-10T09:30:00-01:00", 1741602600000},
        {"2025-03-10T10:59:00.1239999Z", 1741604340123},  // truncated, not rounded
        {"1969-12-31T23:59:59.5Z", -500},
        {"2030-01-01T00:00:00Z", 1893456000000},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2025-03-10T11:40:00", std::nullopt},  // no zone
        {"2025-03-10 11:40:00Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-03-10T24:00:00Z", std::nullopt},
        {"2025-03-10T10:59:00.Z", std::nullopt},
        {"2025-03-10T10:59:00+0100", std::nullopt},
        {"2025-03-10T10:59:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(Utf8, AcceptsWellFormedAndRejectsOverlongsSurrogatesAndTruncation) {
    EXPECT_TRUE(is_valid_utf8("plain ascii text, long enough for the fast path"));
    EXPECT_TRUE(is_valid_utf8("Oturum anahtarı geçersiz \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xFF", "abc\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "xyz\xE2\x82",
                            "0123456789\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_unicode_end("Content-Length: 27\r\n"), "Content-Length: 27");
    EXPECT_EQ(trim_unicode_end("x\xC2\xA0\xE3\x80\x80\xE2\x80\xA8 "), "x");
    EXPECT_EQ(trim_unicode_end(" x\xE2\x80\x8B"), " x\xE2\x80\x8B");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode_end(" \r\n "), "");
}

TEST(PercentEncode, KeepsUnreservedAndEncodesTheRest) {
    EXPECT_EQ(percent_encode_segment("1f3e-org_Id.~"), "1f3e-org_Id.~");
    EXPECT_EQ(percent_encode_segment("../a b/?#%\xC3\xA7"), "..%2Fa%20b%2F%3F%23%25%C3%A7");
}

TEST(Saturating, NeverWraps) {
    EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
    EXPECT_EQ(saturating_add(2, 3), 5u);
    EXPECT_EQ(seconds_to_ms(1900000000), 1900000000000);
    EXPECT_EQ(seconds_to_ms(INT64_MAX / 999), std::nullopt);
    EXPECT_EQ(seconds_to_ms(INT64_MIN / 999), std::nullopt);
}

}  // namespace
}  // namespace tavrel::limits
