/*
 * Checks two helpers. The first is base64, with the data_url built on it, against fixed vectors
 * that use standard padding. The second is saturate_cast from double to integer types: it
 * truncates toward zero, turns NaN into zero and clamps anything out of range to the nearest bound
 * of the target type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/data_url.hpp"
#include "base/saturate.hpp"

namespace tavrel {
namespace {

TEST(DataUrl, StandardPaddedBase64) {
    const auto bytes = [](std::string_view s) {
        return std::vector<uint8_t>(s.begin(), s.end());
    };
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"},
        {"\x89PNG", "iVBORw=="},
        {"\x89PNG\r\n\x1a\n", "iVBORw0KGgo="},
        {"\xFB\xFF\xBF", "+/+/"},  // the standard alphabet, not the URL one
    };
    // One leftover input byte adds two padding characters and two leftover bytes add one, as the
    // f, fo and foo rows show. The streamed output is the expected text, so a failing row names
    // itself.
    for (const auto& [in, out] : vectors) EXPECT_EQ(base64(bytes(in)), out) << out;
    // The data URL is the media type and the base64 text joined by the fixed data and base64
    // markers.
    EXPECT_EQ(data_url("image/png", bytes("\x89PNG")), "data:image/png;base64,iVBORw==");
    // An empty payload still gives the full prefix, with nothing after the comma.
    EXPECT_EQ(data_url("image/jpeg", {}), "data:image/jpeg;base64,");
}

TEST(SaturateCast, NanIsZeroAndOutOfRangeTakesTheNearestBound) {
    constexpr auto i64max = std::numeric_limits<int64_t>::max();
    constexpr auto i64min = std::numeric_limits<int64_t>::min();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in;
        int64_t out;
    };
    const std::vector<Case> cases = {
        {0.0, 0},
        {123450000.0, 123450000},
        {1.9, 1},
        {-1.9, -1},
        {nan, 0},
        {inf, i64max},
        {-inf, i64min},
        {1e300, i64max},
        {9223372036854775808.0, i64max},   // 2^63
        {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
        {-9223372036854775808.0, i64min},  // -2^63 is in range
    };
    // 2^63 is one past the int64 maximum, so it clamps. The largest double below it fits exactly
    // and comes back unchanged. -2^63 is exactly the minimum, so it passes through.
    for (const auto& c : cases) EXPECT_EQ(saturate_cast<int64_t>(c.in), c.out) << c.in;

    EXPECT_EQ(saturate_cast<int32_t>(3e9), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturate_cast<int32_t>(-3e9), std::numeric_limits<int32_t>::min());
    // Truncating 2147483647.5 gives the int32 maximum itself, so the result sits on the bound
    // without clamping.
    EXPECT_EQ(saturate_cast<int32_t>(2147483647.5), 2147483647);
    // For unsigned targets, negatives clamp to zero and 2^32 clamps to the largest value.
    EXPECT_EQ(saturate_cast<uint32_t>(-5.0), 0u);
    EXPECT_EQ(saturate_cast<uint32_t>(4294967296.0), 4294967295u);
}

}  // namespace
}  // namespace tavrel
