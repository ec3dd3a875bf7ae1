#include "shell/window.hpp"

#include "shell/app_core.hpp"

namespace tavrel::shell {

namespace {

// Runs `op` on the backend from the main thread; the caller waits, and its handle keeps the
// core alive meanwhile.
template <class T, class Op>
Result<T> on_main(detail::AppCore& core, Op op) {
    return core.on_main<T>([&core, op = std::move(op)]() -> Result<T> { return op(core.backend()); });
}

}  // namespace

App Window::app() const { return App(core_); }

Result<bool> Window::is_visible() const {
    // Asked every tick by the indicator loop: answered here when the backend keeps it.
    if (auto known = core_->backend().known_visibility(label_)) return *known;
    return on_main<bool>(*core_, [&](Backend& b) { return b.is_visible_impl(label_); });
}

Result<CursorPosition> Window::cursor_position() const {
    return on_main<CursorPosition>(*core_, [](Backend& b) { return b.cursor_position_impl(); });
}

Result<Position> Window::outer_position() const {
    return on_main<Position>(*core_, [&](Backend& b) { return b.outer_position_impl(label_); });
}

Result<Size> Window::outer_size() const {
    return on_main<Size>(*core_, [&](Backend& b) { return b.outer_size_impl(label_); });
}

Result<double> Window::scale_factor() const {
    return on_main<double>(*core_, [&](Backend& b) { return b.scale_factor_impl(label_); });
}

Result<HoverFacts> Window::hover_facts() const {
    // Asked on every pass of the hover watcher: answered here when the backend can.
    if (auto known = core_->backend().known_hover_facts(label_)) return *known;
    return on_main<HoverFacts>(*core_, [&](Backend& b) { return b.hover_facts_impl(label_); });
}

Result<std::vector<Monitor>> Window::available_monitors() const {
    return on_main<std::vector<Monitor>>(*core_, [](Backend& b) { return b.monitors_impl(); });
}

Result<std::optional<Monitor>> Window::primary_monitor() const {
    return on_main<std::optional<Monitor>>(*core_, [](Backend& b) { return b.primary_monitor_impl(); });
}

Status Window::show() const {
    return on_main<void>(*core_, [&](Backend& b) { return b.show_impl(label_); });
}

Status Window::set_focus() const {
    return on_main<void>(*core_, [&](Backend& b) { return b.set_focus_impl(label_); });
}

Status Window::set_position(Position position) const {
    return on_main<void>(*core_, [&](Backend& b) { return b.set_position_impl(label_, position); });
}

Status Window::set_ignore_cursor_events(bool ignore) const {
    return on_main<void>(*core_, [&](Backend& b) { return b.set_ignore_cursor_events_impl(label_, ignore); });
}

Status Window::set_hit_rect(LogicalRect rect) const {
    return on_main<void>(*core_, [&](Backend& b) { return b.set_hit_rect_impl(label_, rect); });
}

}  // namespace tavrel::shell
