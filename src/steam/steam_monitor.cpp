/*
 * Turns Steam snapshots into "steam" events once a second. `steam_thread` wires `SteamFiles`, the
 * adapters' received-byte total and the system clock into a `SteamMonitor`, which
 * `run_steam_monitor` drives forever. Each pass checks the setting, then the snapshot, then lets
 * `SteamTracker` fill the gaps between manifest writes with received bytes and a smoothed speed.
 * `SteamReporter` keeps the last payload sent, so unchanged progress is not sent again and a
 * finished or switched-off download is sent once.
 */
#include "steam/steam_monitor.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include "platform/net_interfaces.hpp"
#include "steam/steam_root.hpp"

namespace tavrel::steam {

Json steam_progress_json(const SteamProgress& p) {
    Json j = Json::object();
    j["appId"] = p.app_id;
    j["name"] = p.name;
    j["phase"] = p.phase;
    j["downloaded"] = p.downloaded;
    j["total"] = p.total;
    j["speedBps"] = p.speed_bps;
    j["etaSecs"] = p.eta_secs ? Json(*p.eta_secs) : Json(nullptr);
    j["done"] = p.done;
    return j;
}

SteamProgress SteamTracker::update(const SteamSnapshot& snap, std::optional<uint64_t> net_total, TimePoint now) {
    const uint64_t d = snap.downloaded, t = snap.total;
    // Tracking restarts for a new app or when Steam's figure falls below the last mark.
    if (snap.app_id != tracked_app_ || d < manifest_mark_) {
        tracked_app_ = snap.app_id;
        manifest_mark_ = d;
        estimate_ = d;
        speed_ = 0;
        last_sample_.reset();
        manifest_moved_.reset();
    }

    if (net_total) {
        // A received total that went down gives no sample this pass.
        if (last_sample_ && *net_total >= last_total_) {
            if (snap.downloading) {
                const uint64_t delta = *net_total - last_total_;
                const double seconds = std::chrono::duration<double>(now - *last_sample_).count();
                // Short gaps are stretched to 0.2 s: 1,000,000 bytes over 0.05 s counts as
                // 5,000,000 B/s, not 20,000,000.
                const double sample = static_cast<double>(delta) / std::max(seconds, min_sample_seconds);
                // Smoothing gives the old speed 60%: old 1000 and sample 2000 give 1400.
                speed_ = speed_ == 0 ? sample : 0.6 * speed_ + 0.4 * sample;
                // Received bytes are added only for up to 90 s after Steam's figure last grew, so
                // a stalled manifest freezes the estimate.
                if (!manifest_moved_ || now - *manifest_moved_ <= manifest_window) {
                    const uint64_t room = std::numeric_limits<uint64_t>::max() - estimate_;
                    // The addition stops at the largest uint64_t instead of wrapping.
                    estimate_ += std::min(delta, room);
                }
            }
        }
        // Without a sample yet, or after the total went down (an adapter reset), this pass
        // only sets the base.
        last_sample_ = now;
    }

    uint64_t shown;
    double shown_speed;
    if (snap.downloading) {
        // On the first downloading pass, or when Steam's figure grows, the mark and timer move and
        // the estimate is raised to at least that figure.
        if (d > manifest_mark_ || !manifest_moved_) {
            manifest_mark_ = d;
            estimate_ = std::max(estimate_, d);
            manifest_moved_ = now;
        }
        // While downloading, the estimate stays below the total: with t 100, d 40 and estimate 120
        // it shows 99. With t 0 it shows d.
        const uint64_t limit = t == 0 ? d : std::max(t - 1, d);
        estimate_ = std::min(estimate_, limit);
        shown = estimate_;
        shown_speed = speed_ >= speed_floor_bps ? speed_ : 0;
    } else {
        estimate_ = std::max(estimate_, d);
        // When not downloading, the figure shown never exceeds the larger of d and t.
        shown = std::min(estimate_, std::max(d, t));
        shown_speed = 0;
    }
    if (net_total) last_total_ = *net_total;
    // Storing the speed shown means a pass that is not downloading resets `speed_` to 0, so the
    // next sample starts the smoothing afresh.
    speed_ = shown_speed;

    SteamProgress out;
    out.app_id = snap.app_id;
    out.name = snap.name;
    out.phase = snap.phase;
    out.downloaded = shown;
    out.total = t;
    out.speed_bps = shown_speed;
    // Remaining bytes over speed: 10,000,000 bytes left at 2,000,000 B/s give 5 s.
    if (shown_speed > 1.0 && t > shown) out.eta_secs = static_cast<double>(t - shown) / shown_speed;
    out.done = false;
    return out;
}

std::optional<Json> SteamReporter::on_record(const SteamProgress& record) {
    // An exact repeat of the last payload is not sent.
    if (last_sent_ && *last_sent_ == record) return std::nullopt;
    last_sent_ = record;
    return steam_progress_json(record);
}

std::optional<Json> SteamReporter::on_no_snapshot() {
    // After a record, the first missing snapshot sends a done copy with downloaded equal to total;
    // the next sends null and forgets it; later ones send nothing.
    if (!last_sent_) return std::nullopt;
    if (last_sent_->done) {
        last_sent_.reset();
        return Json(nullptr);
    }
    SteamProgress finished = *last_sent_;
    finished.phase = "done";
    finished.downloaded = finished.total;
    finished.speed_bps = 0;
    finished.eta_secs.reset();
    finished.done = true;
    last_sent_ = finished;
    return steam_progress_json(finished);
}

std::optional<Json> SteamReporter::on_off() {
    if (!last_sent_) return std::nullopt;
    last_sent_.reset();
    return Json(nullptr);
}

void SteamMonitor::send(const std::optional<Json>& payload) {
    // Nothing is sent without a payload or an emitter.
    if (!payload || !emit_) return;
    // The payload counts as sent whatever the emitter does with it.
    try {
        emit_(steam_event, *payload);
    } catch (const std::exception&) {
    }
}

void SteamMonitor::pass() {
    if (!switch_on(setting_, steam_setting)) {
        send(reporter_.on_off());
        return;
    }
    const auto snapshot = snapshot_();
    if (!snapshot) {
        send(reporter_.on_no_snapshot());
        return;
    }
    // The clock is read only when there is a snapshot to track.
    const auto now = clock_.monotonic();
    const auto progress = tracker_.update(*snapshot, net_total_(), now);
    send(reporter_.on_record(progress));
}

void run_steam_monitor(SteamMonitor& monitor, Clock& clock) {
    while (true) {
        clock.sleep_for(steam_pass_interval);
        // Nothing may end the thread: a pass that fails in an unforeseen way is skipped.
        try {
            monitor.pass();
        } catch (const std::exception&) {
        }
    }
}

// `files` and `interfaces` live on this frame and the lambdas hold references to them;
// `run_steam_monitor` never returns, so the frame stays alive.
void steam_thread(EmitFn emit, SettingFn setting, SteamRootFn registry_value, std::optional<std::filesystem::path> home) {
    SteamFiles files(steam_root_source(std::move(registry_value), std::move(home)));
    const auto interfaces = platform::system_net_interfaces();
    auto& clock = SystemClock::instance();
    SteamMonitor monitor(
        std::move(setting), [&files] { return files.read_steam_download(); },
        [&interfaces] { return platform::received_total(*interfaces); }, clock, std::move(emit));
    run_steam_monitor(monitor, clock);
}

void steam_thread(EmitFn emit, SettingFn setting) {
    steam_thread(std::move(emit), std::move(setting), [] { return registry_steam_path(); }, home_folder());
}

}  // namespace tavrel::steam
