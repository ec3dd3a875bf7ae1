#pragma once
// The headless host's control lines for the simulated desktop's media session: a test plays a
// track, changes it, pauses, moves the position, makes calls fail, and reads back the
// transport calls the media loop made. Times on the wire are milliseconds; art is base64.
//
//   media-open     {source, tracks: [Track], status?}    a new session becomes current
//   media-close    {}                                     no session is current
//   media-track    Track                                  replaces the current track (from 0)
//   media-art      {data: base64 | null, type?}           the current track's thumbnail; data
//                                                         null: none; type absent: empty;
//                                                         type null: unreadable
//   media-playback {status?, positionMs?, source?}        play state, where the player is now,
//                                                         the player's id
//   media-fail     {call: name | null, times?}            the next `times` calls fail (absent:
//                                                         every one; 0 clears); null clears all
//   media-calls    {clear?}                               answers the transport calls so far,
//                                                         [{call, ok, positionMs?}], oldest
//                                                         first; clear empties the record after
//   media-state    {}                                     answers the session or null
//
//   Track  {title?, artist?, album?, durationMs?, art?: {data, type?}}
//   status "closed" | "opened" | "changing" | "stopped" | "playing" | "paused"
//   call   a MediaCall name: request_manager, current_session, media_properties,
//          source_app_id, playback_status, timeline, thumbnail, toggle_play_pause, skip_next,
//          skip_previous, change_playback_position
//
// Every answer of a changing line is the session afterwards (media-state's answer).

#include <memory>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/sim/media_session.hpp"
#include "shell/headless/controls.hpp"

namespace tavrel::shell::headless {

// The session as media-state answers it: {source, status, index, positionMs, durationMs,
// track: {title, artist, album, art: {bytes, type} | null}}, or null.
Json media_state_json(const platform::sim::SimMediaSessions& sessions);

// Adds the lines above to `registry`, all driving `sessions`.
void add_media_controls(ControlRegistry& registry, std::shared_ptr<platform::sim::SimMediaSessions> sessions);

// The host's own: the process's registry over the simulated desktop's sessions.
void use_media_controls();

}  // namespace tavrel::shell::headless
