/*
 * Turns control lines into calls on the simulated media sessions and renders the current session
 * back as JSON. Parsing helpers turn each argument into a platform type: milliseconds become
 * timeline ticks, base64 art becomes a thumbnail and a status name becomes a PlaybackStatus. Each
 * helper stops at the first invalid member and returns that error. Each registered handler drives
 * one shared SimMediaSessions through its own captured shared_ptr, and most handlers that change
 * the session answer with media_state_json afterwards. use_media_controls installs the simulated
 * sessions as the platform's media sessions and registers the handlers on the process registry, so
 * the control lines and the platform side share one object.
 */
#include "shell/headless/media_controls.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "base/saturate.hpp"
#include "platform/sim/desktop.hpp"

namespace tavrel::shell::headless {

namespace {

using platform::MediaThumbnail;
using platform::PlaybackStatus;
using platform::sim::MediaCall;
using platform::sim::SimMediaSessions;
using platform::sim::SimTrack;

// One table serves both directions: status_name searches it by value and status_from by text, so a
// new status needs a row here plus its name in status_from's error text.
constexpr std::array<std::pair<PlaybackStatus, std::string_view>, 6> kStatusNames{{
    {PlaybackStatus::closed, "closed"},
    {PlaybackStatus::opened, "opened"},
    {PlaybackStatus::changing, "changing"},
    {PlaybackStatus::stopped, "stopped"},
    {PlaybackStatus::playing, "playing"},
    {PlaybackStatus::paused, "paused"},
}};

// Linear search over the six rows; a status with no row answers "unknown".
std::string_view status_name(PlaybackStatus status) {
    for (const auto& [s, name] : kStatusNames)
        if (s == status) return name;
    return "unknown";
}

// An absent member is an empty text rather than an error, so a Track may omit title, artist or
// album; a present member of any other type is refused.
Result<std::string> text_or_empty(const Json& args, const char* key) {
    const Json* v = member(args, key);
    if (!v) return std::string();
    if (!v->is_string()) return error(std::string(key) + " must be a text");
    return v->get<std::string>();
}

// Milliseconds to timeline ticks; a position is never negative.
Result<int64_t> ms_to_ticks(const Json& v, const char* key) {
    if (!v.is_number()) return error(std::string(key) + " must be a number");
    const double ms = v.get<double>();
    // NaN, infinities and negative values are refused before scaling, so only finite, non-negative
    // products reach saturate_cast.
    if (!std::isfinite(ms) || ms < 0) return error(std::string(key) + " must be a finite number of at least 0");
    return saturate_cast<int64_t>(ms * static_cast<double>(platform::kTicksPerMs));
}

// Only an exact, case-sensitive match of a row's name is accepted; a non-string value and an
// unknown text get the same error.
Result<PlaybackStatus> status_from(const Json& v) {
    if (v.is_string()) {
        for (const auto& [s, name] : kStatusNames)
            if (v.get<std::string>() == name) return s;
    }
    return error("status must be one of closed, opened, changing, stopped, playing, paused");
}

// {data, type?} as a thumbnail; data null is no thumbnail.
Result<std::optional<MediaThumbnail>> thumbnail_from(const Json& art) {
    // There are three ways to get no thumbnail: art itself null, data absent, or data null. Only a
    // present, non-null data must be base64 text.
    if (art.is_null()) return std::optional<MediaThumbnail>();
    if (!art.is_object()) return error("art must be an object or null");
    const Json* data = member(art, "data");
    if (!data || data->is_null()) return std::optional<MediaThumbnail>();
    if (!data->is_string()) return error("data must be base64 text or null");
    auto bytes = decode_base64(data->get<std::string>());
    // A base64 decoding error is passed on with decode_base64's own message.
    if (!bytes) return Error{bytes.error()};
    // content_type starts as an empty text, so an absent type yields an empty type, while an
    // explicit null below resets it to none; media_state_json keeps the two apart, answering ""
    // versus null.
    MediaThumbnail thumbnail{std::move(*bytes), std::string()};
    if (const Json* type = member(art, "type")) {
        if (type->is_null()) {
            thumbnail.content_type.reset();
        } else if (type->is_string()) {
            thumbnail.content_type = type->get<std::string>();
        } else {
            return error("type must be a text or null");
        }
    }
    return std::optional<MediaThumbnail>(std::move(thumbnail));
}

// Builds a track member by member and stops at the first invalid one; an absent durationMs or art
// leaves SimTrack's own default in place.
Result<SimTrack> track_from(const Json& t) {
    if (!t.is_object()) return error("a track must be an object");
    SimTrack track;
    auto title = text_or_empty(t, "title");
    if (!title) return Error{title.error()};
    auto artist = text_or_empty(t, "artist");
    if (!artist) return Error{artist.error()};
    auto album = text_or_empty(t, "album");
    if (!album) return Error{album.error()};
    track.title = std::move(*title);
    track.artist = std::move(*artist);
    track.album = std::move(*album);
    if (const Json* d = member(t, "durationMs")) {
        auto end = ms_to_ticks(*d, "durationMs");
        if (!end) return Error{end.error()};
        track.end_ticks = *end;
    }
    if (const Json* art = member(t, "art")) {
        auto thumbnail = thumbnail_from(*art);
        if (!thumbnail) return Error{thumbnail.error()};
        track.thumbnail = std::move(*thumbnail);
    }
    return track;
}

// Lines that change a session answer it afterwards, and refuse when there is none.
Result<Json> after_change(const SimMediaSessions& sessions) { return media_state_json(sessions); }

// Guard for lines that need a current session; media-close, media-fail, media-calls and
// media-state do not call it.
Status need_session(const SimMediaSessions& sessions) {
    if (sessions.session()) return {};
    return error("no media session is open");
}

// Inverse of ms_to_ticks for answers; the division is done in double, so a tick count that is not
// a whole number of milliseconds shows as a fraction.
double ticks_to_ms(int64_t ticks) { return static_cast<double>(ticks) / static_cast<double>(platform::kTicksPerMs); }

}  // namespace

// Answers null when no session is current; art is reported as its byte count and type, never its
// bytes.
Json media_state_json(const SimMediaSessions& sessions) {
    auto s = sessions.session();
    if (!s) return Json(nullptr);
    const SimTrack& t = s->track();
    Json art = nullptr;
    if (t.thumbnail) {
        art = Json{{"bytes", t.thumbnail->bytes.size()},
                   {"type", t.thumbnail->content_type ? Json(*t.thumbnail->content_type) : Json(nullptr)}};
    }
    return Json{
        {"source", s->source},
        {"status", status_name(s->status)},
        {"index", s->index},
        {"tracks", s->playlist.size()},
        // Where the player last reported it was; a playing session has moved on since.
        {"positionMs", ticks_to_ms(s->position_ticks)},
        {"durationMs", ticks_to_ms(t.end_ticks)},
        {"track", Json{{"title", t.title}, {"artist", t.artist}, {"album", t.album}, {"art", std::move(art)}}},
    };
}

// Each handler captures its own copy of the shared_ptr, so the sessions stay alive as long as any
// registered handler is held.
void add_media_controls(ControlRegistry& registry, std::shared_ptr<SimMediaSessions> sessions) {
    registry.add("media-open", [sessions](const Json& args) -> Result<Json> {
        // need_object is checked first, so the one-track branch below reads members of an object.
        if (Status s = need_object(args); !s) return Error{s.error()};
        auto source = text_or_empty(args, "source");
        if (!source) return Error{source.error()};
        std::vector<SimTrack> playlist;
        if (const Json* tracks = member(args, "tracks")) {
            // An empty list is refused, and the other branch pushes exactly one track, so
            // open_session here is never given an empty playlist.
            if (!tracks->is_array() || tracks->empty()) return error("tracks must be a list of at least one track");
            for (const Json& t : *tracks) {
                auto track = track_from(t);
                if (!track) return Error{track.error()};
                playlist.push_back(std::move(*track));
            }
        } else {
            // One track given by the line's own members.
            auto track = track_from(args.is_object() ? args : Json::object());
            if (!track) return Error{track.error()};
            playlist.push_back(std::move(*track));
        }
        // A new session is playing unless the line names another status.
        PlaybackStatus status = PlaybackStatus::playing;
        if (const Json* st = member(args, "status")) {
            auto parsed = status_from(*st);
            if (!parsed) return Error{parsed.error()};
            status = *parsed;
        }
        // All parsing finishes before this call, so a refused line leaves the previous session as
        // it was.
        sessions->open_session(std::move(*source), std::move(playlist), status);
        return after_change(*sessions);
    });

    // Needs no session: closing with none open still answers null, the same answer media-state
    // gives when nothing is open.
    registry.add("media-close", [sessions](const Json&) -> Result<Json> {
        sessions->close_session();
        return Json(nullptr);
    });

    registry.add("media-track", [sessions](const Json& args) -> Result<Json> {
        if (Status s = need_session(*sessions); !s) return Error{s.error()};
        auto track = track_from(args);
        if (!track) return Error{track.error()};
        sessions->set_track(std::move(*track));
        return after_change(*sessions);
    });

    registry.add("media-art", [sessions](const Json& args) -> Result<Json> {
        if (Status s = need_session(*sessions); !s) return Error{s.error()};
        auto thumbnail = thumbnail_from(args);
        if (!thumbnail) return Error{thumbnail.error()};
        // Replaces only the thumbnail; art whose data is null clears it.
        sessions->set_thumbnail(std::move(*thumbnail));
        return after_change(*sessions);
    });

    registry.add("media-playback", [sessions](const Json& args) -> Result<Json> {
        if (Status s = need_object(args); !s) return Error{s.error()};
        if (Status s = need_session(*sessions); !s) return Error{s.error()};
        // Everything is checked before anything changes.
        std::optional<PlaybackStatus> status;
        std::optional<int64_t> position;
        std::optional<std::string> source;
        if (const Json* st = member(args, "status")) {
            auto parsed = status_from(*st);
            if (!parsed) return Error{parsed.error()};
            status = *parsed;
        }
        if (const Json* p = member(args, "positionMs")) {
            auto ticks = ms_to_ticks(*p, "positionMs");
            if (!ticks) return Error{ticks.error()};
            position = *ticks;
        }
        if (const Json* src = member(args, "source")) {
            if (!src->is_string()) return error("source must be a text");
            source = src->get<std::string>();
        }
        // Applied in a fixed order: status, then position, then source. All three were validated
        // above, so a line with one bad member changes nothing.
        if (status) sessions->set_status(*status);
        if (position) sessions->set_position(*position);
        if (source) sessions->set_source(std::move(*source));
        return after_change(*sessions);
    });

    registry.add("media-fail", [sessions](const Json& args) -> Result<Json> {
        const Json* call = member(args, "call");
        // A call that is absent or null clears every failure; otherwise call must be the name of a
        // MediaCall.
        if (!call || call->is_null()) {
            sessions->clear_failures();
            return Json(nullptr);
        }
        if (!call->is_string()) return error("call must be a call name or null");
        auto which = platform::sim::media_call_from_name(call->get<std::string>());
        if (!which) return error("no media call is named " + call->get<std::string>());
        // Without times, the failure applies to every later call.
        int times = SimMediaSessions::kAlways;
        if (const Json* n = member(args, "times")) {
            // Capped at one million so the cast to int stays in range; negative and fractional
            // numbers are not unsigned and are refused.
            if (!n->is_number_unsigned() || n->get<uint64_t>() > 1'000'000) return error("times must be a count");
            times = static_cast<int>(n->get<uint64_t>());
        }
        sessions->fail(*which, times);
        return Json(nullptr);
    });

    registry.add("media-calls", [sessions](const Json& args) -> Result<Json> {
        Json calls = Json::array();
        for (const auto& c : sessions->transport_calls()) {
            Json entry{{"call", platform::sim::media_call_name(c.call)}, {"ok", c.ok}};
            // Only position changes carry a value, converted back to milliseconds.
            if (c.call == MediaCall::change_playback_position) entry["positionMs"] = ticks_to_ms(c.ticks);
            calls.push_back(std::move(entry));
        }
        // The record is copied into the answer before it is cleared, so a clearing line still
        // answers with the calls it removes; only the JSON value true clears.
        if (const Json* clear = member(args, "clear"); clear && *clear == true) sessions->clear_transport_calls();
        return calls;
    });

    registry.add("media-state", [sessions](const Json&) -> Result<Json> { return media_state_json(*sessions); });
}

void use_media_controls() {
    auto sessions = platform::sim::desktop_media_sessions();
    // The host's media is the scripted one, whatever players the machine's bus may have.
    platform::set_desktop_media_sessions(sessions);
    add_media_controls(controls(), sessions);
}

}  // namespace tavrel::shell::headless
