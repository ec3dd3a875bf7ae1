/*
 * Watches the desktop's current media session for the page. Each poll reads the session's
 * properties, source, status and timeline and builds a MediaInfo. It sends that as "media" only
 * when the page's own extrapolation from the last send would be off. A failed read or an empty
 * title sends one null and forgets the last send and the art key. Track art goes out as
 * "media-art" when the key changes and again a few polls later. media_thread polls on each receive
 * timeout, passes commands to on_command and ends when the channel disconnects.
 */
#include "media/media_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "base/data_url.hpp"
#include "base/saturate.hpp"

namespace tavrel::media {

namespace {

using platform::kTicksPerMs;

// Timeline values arrive in platform ticks; dividing as doubles keeps fractions of a millisecond.
double ticks_to_ms(int64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(kTicksPerMs);
}

// JSON has no NaN or infinity, so such values are written as null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The page's emitter may refuse an event; a refused event is simply not delivered.
void send(const EmitFn& emit, std::string_view event, const Json& payload) {
    // An empty emitter sends nothing.
    if (!emit) return;
    try {
        emit(event, payload);
    } catch (...) {
    }
}

}  // namespace

Json media_json(const MediaInfo& info) {
    Json j = Json::object();
    j["key"] = info.key;
    j["title"] = info.title;
    j["artist"] = info.artist;
    j["album"] = info.album;
    j["source"] = info.source;
    j["playing"] = info.playing;
    j["positionMs"] = number_or_null(info.positionMs);
    j["durationMs"] = number_or_null(info.durationMs);
    return j;
}

void emit_media(const EmitFn& emit, const MediaInfo* info) {
    send(emit, "media", info ? media_json(*info) : Json(nullptr));
}

void emit_media_art(const EmitFn& emit, platform::MediaSession& session, const std::string& key) {
    auto thumbnail = session.thumbnail();
    // Both the outer result and the pointer inside it must hold, or there is no art to send.
    if (!thumbnail || !*thumbnail) return;
    const platform::MediaThumbnail& image = **thumbnail;
    // A thumbnail with no content type is dropped, while an empty content type falls back to
    // kDefaultArtType.
    if (!image.content_type) return;
    const std::string_view type =
        image.content_type->empty() ? kDefaultArtType : std::string_view(*image.content_type);
    Json payload = Json::object();
    payload["key"] = key;
    payload["url"] = data_url(type, std::span<const uint8_t>(image.bytes));
    send(emit, "media-art", payload);
}

MediaMonitor::MediaMonitor(std::shared_ptr<platform::MediaSessionManager> manager, EmitFn emit,
                           Clock& clock)
    : manager_(std::move(manager)), emit_(std::move(emit)), clock_(clock) {}

void MediaMonitor::poll() {
    auto current = manager_->current_session();
    // no_media sends null only once per stretch without media, so repeated empty polls stay quiet.
    if (!current || !*current) return no_media();
    platform::MediaSession& session = **current;

    auto properties = session.media_properties();
    if (!properties) return no_media();
    auto source = session.source_app_id();
    if (!source) return no_media();
    auto status = session.playback_status();
    if (!status) return no_media();
    auto timeline = session.timeline();
    if (!timeline) return no_media();

    MediaInfo info;
    info.playing = *status == platform::PlaybackStatus::playing;
    info.durationMs = ticks_to_ms(timeline->end_ticks);
    info.positionMs = ticks_to_ms(timeline->position_ticks);
    // The timeline position is a snapshot from last_updated_filetime; while playing, the time
    // since then is added. For example, 30000 ms reported 2 s ago gives 32000 ms. A negative gap
    // adds nothing.
    if (info.playing && timeline->last_updated_filetime > 0) {
        const int64_t since = platform::filetime_now(clock_) - timeline->last_updated_filetime;
        info.positionMs += ticks_to_ms(std::max<int64_t>(0, since));
    }
    info.title = std::move(properties->title);
    info.artist = std::move(properties->artist);
    info.album = std::move(properties->album);
    info.source = std::move(*source);
    info.key = info.source + "|" + info.title + "|" + info.artist;
    // A session without a title is treated like no session.
    if (info.title.empty()) return no_media();

    // A new track's art goes out before its record, and once more a few polls later, since
    // players often publish the thumbnail after the title.
    if (info.key != art_key_) {
        art_key_ = info.key;
        art_countdown_ = kArtRepeatPolls;
        emit_media_art(emit_, session, info.key);
    } else if (art_countdown_ > 0 && --art_countdown_ == 0) {
        emit_media_art(emit_, session, info.key);
    }

    // Without a positive duration the position is left unclamped.
    if (info.durationMs > 0) info.positionMs = std::min(info.positionMs, info.durationMs);

    // When the check fails, the sent record and its time become the new base for the page's
    // extrapolation.
    if (!unchanged_for_page(info, clock_.monotonic())) {
        last_sent_ = Sent{std::move(info), clock_.monotonic()};
        emit_media(emit_, &last_sent_->info);
    }
    saw_media_ = true;
}

// Whether the page, extrapolating from what it was last told, still shows this closely
// enough; measured against the last send, so small drifts cannot add up unnoticed.
bool MediaMonitor::unchanged_for_page(const MediaInfo& info,
                                      std::chrono::steady_clock::duration now) const {
    if (!last_sent_) return false;
    const MediaInfo& last = last_sent_->info;
    const auto elapsed = now - last_sent_->at;
    const double elapsed_ms = std::chrono::duration<double, std::milli>(elapsed).count();
    // The page is taken to advance the position in real time while playing. For example, 10000 ms
    // sent 4 s ago gives an expected 14000, so a fresh 15200 is within 1500 and is not resent.
    const double expected = last.positionMs + (last.playing ? elapsed_ms : 0.0);
    // Even without drift, a record older than kResendAfter fails this check, so an unchanged
    // record goes out again after 10 s.
    return last.key == info.key && last.playing == info.playing &&
           last.durationMs == info.durationMs &&
           std::abs(info.positionMs - expected) <= kMaxDriftMs && elapsed <= kResendAfter;
}

void MediaMonitor::no_media() {
    if (!saw_media_) return;
    emit_media(emit_, nullptr);
    // Forgetting these makes the next poll with media send both the record and its art afresh.
    last_sent_.reset();
    art_key_.reset();
    saw_media_ = false;
}

void MediaMonitor::on_command(const MediaCommand& command) {
    using Tag = MediaCommand::Tag;
    if (command.tag == Tag::Refresh) {
        // Refresh forgets the last send and the art key, so the poll sends the record and art even
        // if nothing changed.
        last_sent_.reset();
        art_key_.reset();
        return poll();
    }
    auto current = manager_->current_session();
    // The poll still runs, so the page learns there is no session.
    if (!current || !*current) return poll();
    platform::MediaSession& session = **current;
    // The player's answer does not matter: the poll after the pause shows what it did.
    switch (command.tag) {
        case Tag::TogglePlayPause: (void)session.toggle_play_pause(); break;
        case Tag::Next: (void)session.skip_next(); break;
        case Tag::Previous: (void)session.skip_previous(); break;
        case Tag::Seek:
            (void)session.change_playback_position(
                saturate_cast<int64_t>(command.positionMs * static_cast<double>(kTicksPerMs)));
            break;
        case Tag::Refresh: break;
    }
    // The pause blocks this thread, so further commands and polls wait until it ends.
    clock_.sleep_for(kCommandPause);
    poll();
}

std::shared_ptr<platform::MediaSessionManager> obtain_manager(platform::MediaSessions& sessions,
                                                              Clock& clock) {
    for (;;) {
        auto manager = sessions.request_manager();
        // Both the result and the pointer must be present; otherwise this retries every
        // kManagerRetry, without limit.
        if (manager && *manager) return std::move(*manager);
        clock.sleep_for(kManagerRetry);
    }
}

void media_thread(std::shared_ptr<platform::MediaSessions> sessions,
                  Receiver<MediaCommand> commands, EmitFn emit, Clock& clock) {
    // Nothing is polled and no command is taken until a manager is obtained.
    MediaMonitor monitor(obtain_manager(*sessions, clock), std::move(emit), clock);
    for (;;) {
        MediaCommand command;
        // A command cuts the wait short, so while commands keep coming, polls happen only through
        // on_command.
        switch (commands.recv_for(kCommandWait, command)) {
            case RecvStatus::timeout: monitor.poll(); break;
            case RecvStatus::item: monitor.on_command(command); break;
            case RecvStatus::disconnected: return;
        }
    }
}

}  // namespace tavrel::media
