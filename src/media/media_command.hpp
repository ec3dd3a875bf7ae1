#pragma once
// What the page's `media_command` asks of the media loop.

#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavrel::media {

struct MediaCommand {
    enum class Tag : uint8_t {
        TogglePlayPause = 0,
        Next = 1,
        Previous = 2,
        Seek = 3,
        Refresh = 4,
    };
    Tag tag = Tag::Refresh;
    // Milliseconds; only Seek uses it.
    double positionMs = 0;

    bool operator==(const MediaCommand&) const = default;
};

// The item `media_command` sends for its `action` and `positionMs` arguments. `positionMs` is
// null when the key is absent. Any action other than the four exact names is a Refresh; an
// absent or null position is 0. A position that is not a JSON number is an argument error,
// whose text is the detail of the command's "invalid args" rejection.
Result<MediaCommand> media_command_item(std::string_view action, const Json* positionMs);

}  // namespace tavrel::media
