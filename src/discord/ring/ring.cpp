/*
 * Decides from the audio level of Discord processes whether an incoming call is ringing.
 * RingDetector::pass reads the settings and keeps an audio session manager no older than
 * MANAGER_AGE. It takes the loudest peak over the sessions whose process is Discord and feeds it
 * to RingState::step, emitting only a change in the answer. run_ring_detector drives passes on the
 * clock forever.
 */
#include "discord/ring/ring.hpp"

#include <algorithm>

#include "base/utf.hpp"

namespace tavrel::discord_ring {

bool RingState::step(Duration now, float peak) {
    // Passes that did not happen (the detector was switched off or had no audio device) leave
    // the state as it was: a ring that sounds on through them goes on, rather than ending and
    // starting again.
    if (peak > AUDIBLE_ABOVE) {
        // Ringing needs sound that lasts RINGING_AFTER with gaps no longer than SILENCE_ALLOWED.
        // Example: audible from 0 ms, quiet from 1000 to 2000 ms, audible again at 2250 ms. The
        // gap stayed within 1500 ms, so ring_start_ is still 0, and 2250 ≥ 2200 answers true.
        last_audible_ = now;
        if (!ring_start_) ring_start_ = now;
        return now - *ring_start_ >= RINGING_AFTER;
    }
    // A quiet pass ends the ring when nothing was heard yet or the last sound is more than
    // SILENCE_ALLOWED ago. A quiet pass within the gap keeps the start and can still answer true.
    if (!last_audible_ || now - *last_audible_ > SILENCE_ALLOWED) {
        ring_start_.reset();
        return false;
    }
    return ring_start_ && now - *ring_start_ >= RINGING_AFTER;
}

bool is_discord_process(std::string_view file_name) {
    // A full path with either separator reduces to its last part before the case-insensitive
    // prefix test.
    if (auto slash = file_name.find_last_of("\\/"); slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    return ascii_lower(file_name).starts_with("discord");
}

void RingDetector::pass() {
    auto module = setting_("/modules/discord");
    const bool on = module && module->is_boolean() && module->get<bool>();
    // Returning here skips step entirely, so RingState and ringing_ keep their values and no event
    // is sent.
    if (!on || !switch_on(setting_, "/notifications/discordMessages")) return;  // frozen

    // The manager is rebuilt when it is missing or older than MANAGER_AGE (10 s). The old one is
    // released before the new one is opened.
    if (!manager_ || clock_.monotonic() - manager_made_ > MANAGER_AGE) {
        manager_.reset();
        manager_ = audio_ ? audio_->open_default_render() : nullptr;
        if (!manager_) return;  // frozen too
        manager_made_ = clock_.monotonic();
    }
    const Duration now = clock_.monotonic();
    // Stays 0 when no Discord session exists or sessions() fails, which counts as a quiet pass. A
    // session without a peak also counts as 0.
    float peak = 0;
    if (auto sessions = manager_->sessions()) {
        for (const auto& session : *sessions) {
            auto name = session->process_file_name();
            if (!name || !is_discord_process(*name)) continue;
            peak = std::max(peak, session->peak().value_or(0.0f));
        }
    }
    const bool value = state_.step(now, peak);
    if (value != ringing_) {
        ringing_ = value;
        emit_(RINGING_EVENT, Json(value));
    }
}

void run_ring_detector(RingDetector& detector, Clock& clock) {
    for (;;) {
        clock.sleep_for(PASS_PERIOD);
        detector.pass();
    }
}

void discord_ring_loop(SettingFn setting, std::shared_ptr<platform::AudioSessions> audio, EmitFn emit) {
    RingDetector detector(std::move(setting), std::move(audio), SystemClock::instance(), std::move(emit));
    run_ring_detector(detector, SystemClock::instance());
}

}  // namespace tavrel::discord_ring
