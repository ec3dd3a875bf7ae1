#include "media/media_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrel::media {
namespace {

using Tag = MediaCommand::Tag;

TEST(MediaCommandItem, MapsExactActionNamesAndPositions) {
    struct Case {
        std::string action;
        std::optional<Json> position;  // nothing: key absent
        Tag tag;
        double positionMs;
    };
    const std::vector<Case> cases = {
        {"toggle", std::nullopt, Tag::TogglePlayPause, 0},
        {"next", std::nullopt, Tag::Next, 0},
        {"previous", std::nullopt, Tag::Previous, 0},
        {"seek", Json(12345), Tag::Seek, 12345.0},
        {"seek", Json(61234.75), Tag::Seek, 61234.75},
        {"seek", Json(-20), Tag::Seek, -20.0},
        {"seek", Json(18446744073709551615ull), Tag::Seek, 18446744073709551615.0},
        {"seek", std::nullopt, Tag::Seek, 0},
        {"seek", Json(nullptr), Tag::Seek, 0},
        {"refresh", std::nullopt, Tag::Refresh, 0},
        {"Toggle", std::nullopt, Tag::Refresh, 0},
        {"pause", std::nullopt, Tag::Refresh, 0},
        {"seek ", Json(5), Tag::Refresh, 5.0},
        {"", std::nullopt, Tag::Refresh, 0},
    };
    for (const auto& c : cases) {
        auto item = media_command_item(c.action, c.position ? &*c.position : nullptr);
        ASSERT_TRUE(item.ok()) << c.action;
        EXPECT_EQ(item->tag, c.tag) << "action \"" << c.action << "\"";
        EXPECT_EQ(item->positionMs, c.positionMs) << "action \"" << c.action << "\"";
    }
}

TEST(MediaCommandItem, PositionThatIsNoNumberIsAnArgumentError) {
    for (const Json& bad : {Json("12345"), Json(true), Json::array({1}), Json::object()}) {
        auto item = media_command_item("seek", &bad);
        ASSERT_FALSE(item.ok()) << bad.dump();
        EXPECT_NE(item.error().find(bad.type_name()), std::string::npos) << item.error();
    }
}

}  // namespace
}  // namespace tavrel::media
