#include "base/utf.hpp"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain/ascii", "plain/ascii"},
        {"T\xC3\xBCrk\xC3\xA7\x65", "T\xC3\xBCrk\xC3\xA7\x65"},  // valid two-byte letters
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                    // byte never valid
        {"a\xE2\x82", "a\xEF\xBF\xBD"},                        // truncated at the end: one U+FFFD
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                  // truncated before another char
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                      // a real U+FFFD stays one
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},              // four-byte character
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

TEST(Utf16, RoundTripsAndReplacesLoneSurrogates) {
    std::string text = "C:\\Users\\\xC3\xBC\xF0\x9F\x8E\xB5";
    std::u16string units = utf8_to_utf16(text);
    EXPECT_EQ(units.size(), 12u);  // the emoji takes a surrogate pair
    EXPECT_EQ(utf16_to_utf8_lossy(units), text);
    EXPECT_EQ(utf16_to_utf8_lossy(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf16_to_utf8_lossy(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

TEST(TrimUnicodeWhitespace, StripsOnlyWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80path\xE2\x80\xA8"), "path");  // NBSP, ideographic, LS
    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode_whitespace("   "), "");
}

}  // namespace
}  // namespace tavrel
