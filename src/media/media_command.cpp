/*
 * Turns the page's media_command arguments into a MediaCommand. The position is checked first, so
 * a bad one is rejected whatever the action is. The action name then picks the tag.
 */
#include "media/media_command.hpp"

#include <string>

namespace tavrel::media {

Result<MediaCommand> media_command_item(std::string_view action, const Json* positionMs) {
    double position = 0;
    if (positionMs != nullptr && !positionMs->is_null()) {
        if (!positionMs->is_number()) {
            return error(std::string("invalid type: ") + positionMs->type_name() +
                         ", expected a number");
        }
        // Any JSON number, integer or float, is read as a double and is not range-checked here.
        position = positionMs->get<double>();
    }
    using Tag = MediaCommand::Tag;
    Tag tag = Tag::Refresh;
    if (action == "toggle") {
        tag = Tag::TogglePlayPause;
    } else if (action == "next") {
        tag = Tag::Next;
    } else if (action == "previous") {
        tag = Tag::Previous;
    } else if (action == "seek") {
        tag = Tag::Seek;
    }
    return MediaCommand{tag, position};
}

}  // namespace tavrel::media
