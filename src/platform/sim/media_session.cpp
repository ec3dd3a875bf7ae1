/*
 * Simulates a desktop media player behind the MediaSessions interface. SimMediaSessions scripts
 * one shared Core, and request_manager hands out SimManager objects whose current_session returns
 * SimSession handles tied to the session id that is current at that moment. Every read and
 * transport call on a handle takes the Core mutex, first uses up any scripted failure for its call
 * kind, and then checks that its session is still current before it touches state. A position is
 * stored as a last reported value plus the clock time of that report, and a playing session
 * advances from there. Transport calls are appended to a log whether or not they succeed.
 */
#include "platform/sim/media_session.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "base/utf.hpp"

namespace tavrel::platform::sim {

namespace {

// Pairs each MediaCall with its text name, and both lookups below scan this table in order, so
// each call needs exactly one entry with a distinct name for the two lookups to stay inverses of
// each other.
constexpr std::array<std::pair<MediaCall, std::string_view>, 11> kCallNames{{
    {MediaCall::request_manager, "request_manager"},
    {MediaCall::current_session, "current_session"},
    {MediaCall::media_properties, "media_properties"},
    {MediaCall::source_app_id, "source_app_id"},
    {MediaCall::playback_status, "playback_status"},
    {MediaCall::timeline, "timeline"},
    {MediaCall::thumbnail, "thumbnail"},
    {MediaCall::toggle_play_pause, "toggle_play_pause"},
    {MediaCall::skip_next, "skip_next"},
    {MediaCall::skip_previous, "skip_previous"},
    {MediaCall::change_playback_position, "change_playback_position"},
}};

// Returns the track with its title, artist, album and any thumbnail content type passed through
// lossy_utf8, and keeps the other fields as given.
SimTrack sanitized(SimTrack track) {
    track.title = lossy_utf8(track.title);
    track.artist = lossy_utf8(track.artist);
    track.album = lossy_utf8(track.album);
    if (track.thumbnail && track.thumbnail->content_type) {
        track.thumbnail->content_type = lossy_utf8(*track.thumbnail->content_type);
    }
    return track;
}

}  // namespace

std::string_view media_call_name(MediaCall call) {
    for (const auto& [c, name] : kCallNames) {
        if (c == call) return name;
    }
    // This is reached only for a MediaCall value that is absent from the table.
    return "unknown";
}

// The name must match exactly, so a name that differs in case or spacing yields nothing.
std::optional<MediaCall> media_call_from_name(std::string_view name) {
    for (const auto& [c, n] : kCallNames) {
        if (n == name) return c;
    }
    return std::nullopt;
}

// State shared through shared_ptr by SimMediaSessions and by every manager and session handle it
// creates, and every field is read and written only under mutex.
struct SimMediaSessions::Core {
    explicit Core(Clock& c) : clock(c) {}

    Clock& clock;
    mutable std::mutex mutex;
    std::optional<SimSessionState> session;
    // Handles compare their stored id with this value. Closing leaves the id unchanged but clears
    // session, so an old handle fails either way.
    uint64_t session_id = 0;  // changes with every opened session
    // Remaining scripted failures per call kind. A count that reaches zero removes its entry, and
    // kAlways never counts down.
    std::map<MediaCall, int> failures;
    // Transport calls in the order they arrived, including the ones that failed.
    std::vector<TransportCall> calls;

    // Under the lock: whether this call is to fail, using up one scripted failure.
    bool take_failure(MediaCall call) {
        auto it = failures.find(call);
        if (it == failures.end()) return false;
        // kAlways is not decremented, so its entry stays until fail or clear_failures removes it.
        if (it->second == kAlways) return true;
        // Example: after fail(skip_next, 2), the first two skip_next calls fail. The second one
        // drops the count to 0 and erases the entry, so the third call succeeds.
        if (--it->second == 0) failures.erase(it);
        return true;
    }

    Error failure(MediaCall call) const {
        return error("simulated failure of " + std::string(media_call_name(call)));
    }

    int64_t now() { return filetime_now(clock); }

    // Under the lock: where a playing session is by now, capped at the end when one is known.
    int64_t current_position() {
        // Requires a current session. Example: a position of 100, a last update at 1,000 and a
        // clock at 1,250 give 350 while playing, or 300 if end_ticks is 300. A last update of 0
        // turns off the advance, a clock behind the last update adds nothing, and an end_ticks of
        // 0 leaves the position uncapped.
        const SimSessionState& s = *session;
        int64_t pos = s.position_ticks;
        if (s.status == PlaybackStatus::playing && s.last_updated_filetime > 0) {
            pos += std::max<int64_t>(0, now() - s.last_updated_filetime);
        }
        const int64_t end = s.track().end_ticks;
        return end > 0 ? std::min(pos, end) : pos;
    }

    // Moves the current track back to its start and restamps it, so a playing session advances
    // from 0 starting now.
    void restart_track() {
        session->position_ticks = 0;
        session->last_updated_filetime = now();
    }
};

namespace {

using Core = SimMediaSessions::Core;

// Handle to one opened session. It keeps the Core alive along with the id it was issued for, and
// it fails every call once another session opens or this one closes.
class SimSession final : public MediaSession {
public:
    SimSession(std::shared_ptr<Core> core, uint64_t id) : core_(std::move(core)), id_(id) {}

    Result<MediaProperties> media_properties() override {
        return read<MediaProperties>(MediaCall::media_properties, [](const SimSessionState& s) {
            return MediaProperties{s.track().title, s.track().artist, s.track().album};
        });
    }
    Result<std::string> source_app_id() override {
        return read<std::string>(MediaCall::source_app_id,
                                 [](const SimSessionState& s) { return s.source; });
    }
    Result<PlaybackStatus> playback_status() override {
        return read<PlaybackStatus>(MediaCall::playback_status,
                                    [](const SimSessionState& s) { return s.status; });
    }
    // Reports the stored position and its timestamp without advancing them, so for a playing
    // session the reader must add the elapsed time itself.
    Result<MediaTimeline> timeline() override {
        return read<MediaTimeline>(MediaCall::timeline, [](const SimSessionState& s) {
            return MediaTimeline{s.track().end_ticks, s.position_ticks, s.last_updated_filetime};
        });
    }
    Result<std::optional<MediaThumbnail>> thumbnail() override {
        return read<std::optional<MediaThumbnail>>(
            MediaCall::thumbnail, [](const SimSessionState& s) { return s.track().thumbnail; });
    }

    Status toggle_play_pause() override {
        return transport(MediaCall::toggle_play_pause, 0, [](Core& c) {
            SimSessionState& s = *c.session;
            if (s.status == PlaybackStatus::playing) {
                // Freezes the advanced position before pausing, so a resume continues from where
                // playback stopped rather than from the last report.
                s.position_ticks = c.current_position();
                s.last_updated_filetime = c.now();
                s.status = PlaybackStatus::paused;
            } else {
                // Any status other than playing resumes here. Only the timestamp is renewed, so
                // the stored position counts onward from now.
                s.last_updated_filetime = c.now();
                s.status = PlaybackStatus::playing;
            }
        });
    }
    Status skip_next() override {
        return transport(MediaCall::skip_next, 0, [](Core& c) {
            SimSessionState& s = *c.session;
            // On the last track the index stays where it is, so the skip restarts that track from
            // 0. skip_previous on the first track does the same.
            if (s.index + 1 < s.playlist.size()) ++s.index;
            c.restart_track();
        });
    }
    Status skip_previous() override {
        return transport(MediaCall::skip_previous, 0, [](Core& c) {
            SimSessionState& s = *c.session;
            if (s.index > 0) --s.index;
            c.restart_track();
        });
    }
    Status change_playback_position(int64_t ticks) override {
        return transport(MediaCall::change_playback_position, ticks, [ticks](Core& c) {
            SimSessionState& s = *c.session;
            const int64_t end = s.track().end_ticks;
            // Example with end_ticks 300: a seek to 500 lands on 300 and a seek to -5 lands on 0.
            // With end_ticks 0 only the lower bound applies.
            s.position_ticks = std::max<int64_t>(0, end > 0 ? std::min(ticks, end) : ticks);
            s.last_updated_filetime = c.now();
        });
    }

private:
    // False after close_session, or after a newer open_session has bumped session_id.
    bool current() const { return core_->session && core_->session_id == id_; }

    template <class T, class F>
    Result<T> read(MediaCall call, F&& get) {
        std::lock_guard lock(core_->mutex);
        // The scripted failure is checked and used up before the session check, so it is consumed
        // even when no session is current.
        if (core_->take_failure(call)) return core_->failure(call);
        if (!current()) return error("the media session has closed");
        // The value is built from the session state while the lock is held, so the caller gets one
        // consistent snapshot.
        return T(get(*core_->session));
    }

    template <class F>
    Status transport(MediaCall call, int64_t ticks, F&& apply) {
        std::lock_guard lock(core_->mutex);
        // take_failure always runs first, so a scripted failure is used up even when the session
        // has closed, and ok is false in either case.
        const bool ok = !core_->take_failure(call) && current();
        // Failed calls are logged as well. ticks is 0 for every kind except
        // change_playback_position.
        core_->calls.push_back(TransportCall{call, ticks, ok});
        if (!ok) return core_->failure(call);
        apply(*core_);
        return {};
    }

    std::shared_ptr<Core> core_;
    uint64_t id_;
};

class SimManager final : public MediaSessionManager {
public:
    explicit SimManager(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    Result<std::shared_ptr<MediaSession>> current_session() override {
        std::lock_guard lock(core_->mutex);
        if (core_->take_failure(MediaCall::current_session)) {
            return core_->failure(MediaCall::current_session);
        }
        // Having no open session is a success that carries a null pointer, which is distinct from
        // the scripted failure above.
        if (!core_->session) return std::shared_ptr<MediaSession>();
        // The handle is tied to the session id that is current now, so a later open_session makes
        // it stale.
        return std::shared_ptr<MediaSession>(std::make_shared<SimSession>(core_, core_->session_id));
    }

private:
    std::shared_ptr<Core> core_;
};

}  // namespace

SimMediaSessions::SimMediaSessions(Clock& clock) : core_(std::make_shared<Core>(clock)) {}

void SimMediaSessions::open_session(std::string source, std::vector<SimTrack> playlist,
                                    PlaybackStatus status) {
    // An empty playlist gets one default track, which keeps playlist[index] valid for track() and
    // for the setters.
    if (playlist.empty()) playlist.emplace_back();
    // The text is cleaned before the lock is taken, since this work touches no shared state.
    for (auto& t : playlist) t = sanitized(std::move(t));
    std::lock_guard lock(core_->mutex);
    // Bumping the id makes every handle to the previous session fail, even though session itself
    // is simply overwritten.
    ++core_->session_id;
    // The new session starts at index 0 and position 0, stamped with the current clock time.
    core_->session = SimSessionState{lossy_utf8(source), std::move(playlist), 0, status, 0,
                                     core_->now()};
}

void SimMediaSessions::open_session(std::string source, SimTrack track, PlaybackStatus status) {
    std::vector<SimTrack> playlist;
    playlist.push_back(std::move(track));
    open_session(std::move(source), std::move(playlist), status);
}

void SimMediaSessions::close_session() {
    std::lock_guard lock(core_->mutex);
    core_->session.reset();
}

void SimMediaSessions::set_track(SimTrack track) {
    track = sanitized(std::move(track));
    std::lock_guard lock(core_->mutex);
    if (!core_->session) return;
    // Replaces only the track at the current index, leaving the rest of the playlist and the
    // status as they were.
    core_->session->playlist[core_->session->index] = std::move(track);
    core_->restart_track();
}

void SimMediaSessions::set_source(std::string source) {
    source = lossy_utf8(source);
    std::lock_guard lock(core_->mutex);
    if (core_->session) core_->session->source = std::move(source);
}

void SimMediaSessions::set_status(PlaybackStatus status) {
    std::lock_guard lock(core_->mutex);
    if (!core_->session || core_->session->status == status) return;
    // The player reports where it stopped or resumed.
    core_->session->position_ticks = core_->current_position();
    core_->session->last_updated_filetime = core_->now();
    // The status changes last because current_position reads the old one. Going from playing to
    // paused keeps the elapsed time, and going from paused to playing keeps the frozen position
    // and starts counting from now.
    core_->session->status = status;
}

void SimMediaSessions::set_thumbnail(std::optional<MediaThumbnail> thumbnail) {
    if (thumbnail && thumbnail->content_type) {
        thumbnail->content_type = lossy_utf8(*thumbnail->content_type);
    }
    std::lock_guard lock(core_->mutex);
    if (!core_->session) return;
    core_->session->playlist[core_->session->index].thumbnail = std::move(thumbnail);
}

void SimMediaSessions::set_position(int64_t ticks) {
    std::lock_guard lock(core_->mutex);
    if (!core_->session) return;
    // Unlike a seek, this stores the position unclamped.
    core_->session->position_ticks = ticks;
    core_->session->last_updated_filetime = core_->now();
}

void SimMediaSessions::set_timeline(MediaTimeline timeline) {
    std::lock_guard lock(core_->mutex);
    if (!core_->session) return;
    // The new end applies to the current track only.
    core_->session->playlist[core_->session->index].end_ticks = timeline.end_ticks;
    core_->session->position_ticks = timeline.position_ticks;
    // The timestamp is taken as given rather than read from the clock, and a value of 0 stops
    // current_position from advancing a playing session.
    core_->session->last_updated_filetime = timeline.last_updated_filetime;
}

void SimMediaSessions::fail(MediaCall call, int times) {
    std::lock_guard lock(core_->mutex);
    // A count of 0 removes any scripted failures for the call, and a negative count becomes
    // kAlways. A positive count replaces any earlier one rather than adding to it.
    if (times == 0) {
        core_->failures.erase(call);
    } else {
        core_->failures[call] = times < 0 ? kAlways : times;
    }
}

void SimMediaSessions::clear_failures() {
    std::lock_guard lock(core_->mutex);
    core_->failures.clear();
}

// Returns a copy, so later scripting does not change what the caller holds.
std::optional<SimSessionState> SimMediaSessions::session() const {
    std::lock_guard lock(core_->mutex);
    return core_->session;
}

std::vector<TransportCall> SimMediaSessions::transport_calls() const {
    std::lock_guard lock(core_->mutex);
    return core_->calls;
}

void SimMediaSessions::clear_transport_calls() {
    std::lock_guard lock(core_->mutex);
    core_->calls.clear();
}

// Each successful call returns a new manager that shares the same Core, so every manager sees the
// same session.
Result<std::shared_ptr<MediaSessionManager>> SimMediaSessions::request_manager() {
    std::lock_guard lock(core_->mutex);
    if (core_->take_failure(MediaCall::request_manager)) {
        return core_->failure(MediaCall::request_manager);
    }
    return std::shared_ptr<MediaSessionManager>(std::make_shared<SimManager>(core_));
}

}  // namespace tavrel::platform::sim
