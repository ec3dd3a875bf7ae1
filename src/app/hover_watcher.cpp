#include "app/hover_watcher.hpp"

#include <cstdlib>

#include "base/log.hpp"

namespace tavrel::lib {

LogicalPoint logical_cursor(shell::CursorPosition cursor, shell::Position window, double scale) {
    return {(cursor.x - static_cast<double>(window.x)) / scale,
            (cursor.y - static_cast<double>(window.y)) / scale};
}

HoverDecision hover_decision(LogicalPoint p, const Rect& r) {
    const double right = r.x + r.w;
    const double bottom = r.y + r.h;
    HoverDecision d;
    d.inside = p.x >= r.x && p.y >= r.y && p.x <= right && p.y <= bottom;
    // No bound above: the island sits at the top of the screen, the cursor comes from below.
    d.near = p.x >= r.x - HOVER_NEAR_MARGIN && p.x <= right + HOVER_NEAR_MARGIN &&
             p.y <= bottom + HOVER_NEAR_MARGIN;
    return d;
}

HoverWatcher::HoverWatcher(shell::Window main, std::shared_ptr<const HitRegion> region)
    : main_(std::move(main)), region_(std::move(region)) {}

void HoverWatcher::pass() {
    // One trip to the main loop for every fact of the pass: each trip wakes it.
    auto facts = main_.hover_facts();
    if (!facts || !facts->visible) return;

    const HoverDecision d =
        hover_decision(logical_cursor(facts->cursor, facts->position, facts->scale), region_->get());
    near_ = d.near;
    if (last_inside_ != d.inside) apply(d.inside);
}

void HoverWatcher::apply(bool inside) {
    const shell::App app = main_.app();
    // Click-through off while the cursor is over the island. Posted, not awaited: the answer
    // changes nothing here, and a failure is tried again at the next crossing.
    auto switch_click_through = [main = main_, ignore = !inside] { (void)main.set_ignore_cursor_events(ignore); };
    if (app.on_main_thread())
        switch_click_through();
    else
        (void)app.run_on_main(switch_click_through);
    (void)app.emit(PILL_HOVER_EVENT, inside);
    last_inside_ = inside;
}

void run_hover_watcher(HoverWatcher& watcher, Clock& clock, std::optional<long> passes) {
    for (long done = 0; !passes || done < *passes; ++done) {
        clock.sleep_for(watcher.delay());
        watcher.pass();
    }
}

void hover_watcher(const shell::App& app, const shell::Window& main) {
    // Registered at start-up: without it the process stops here.
    app.state<HitRegion>();
    HoverWatcher watcher(main, app.try_state<HitRegion>());
    run_hover_watcher(watcher, SystemClock::instance());
    std::abort();  // not reached
}

}  // namespace tavrel::lib
