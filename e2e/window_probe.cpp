// The window program's start-up with a setup hook that leaves the window hidden and takes
// window operations from standard input instead, one per line, answering each with one JSON
// line. The operations are called from the reading thread, so each travels through the GTK
// main loop as the program's workers' do. Only the window tests use it.
//
//   visible | cursor | position | size | scale | monitors | primary
//   show | focus | move X Y | click-through on|off | exit CODE
//   request-close XID   (sends the window manager's close request to window XID over X)

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/run.hpp"
#include "base/json.hpp"
#include "config/app_context.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

// In a file of its own (e2e/x11_close.cpp): Xlib's names clash with ours. False when the
// display cannot be opened.
bool send_close_request(unsigned long xid);

namespace {

using tavrel::Json;
using namespace tavrel::shell;

Json monitor_json(const Monitor& m) {
    return Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
                {"x", m.position.x},
                {"y", m.position.y},
                {"width", m.size.width},
                {"height", m.size.height},
                {"scale", m.scale_factor}};
}

template <class T, class F>
Json answer(const tavrel::Result<T>& r, F to_json) {
    if (!r) return Json{{"ok", false}, {"error", r.error()}};
    return Json{{"ok", true}, {"value", to_json(*r)}};
}

Json answer(const tavrel::Status& s) {
    if (!s) return Json{{"ok", false}, {"error", s.error()}};
    return Json{{"ok", true}, {"value", nullptr}};
}

Json carry_out(const App& app, const Window& w, const std::string& line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "visible") return answer(w.is_visible(), [](bool v) { return Json(v); });
    if (op == "cursor")
        return answer(w.cursor_position(), [](const CursorPosition& c) { return Json{{"x", c.x}, {"y", c.y}}; });
    // What the hover watcher asks on each pass.
    if (op == "hover")
        return answer(w.hover_facts(), [](const tavrel::shell::HoverFacts& f) {
            return Json{{"visible", f.visible}, {"cursor", {{"x", f.cursor.x}, {"y", f.cursor.y}}},
                        {"position", {{"x", f.position.x}, {"y", f.position.y}}}, {"scale", f.scale}};
        });
    if (op == "position")
        return answer(w.outer_position(), [](const Position& p) { return Json{{"x", p.x}, {"y", p.y}}; });
    if (op == "size")
        return answer(w.outer_size(),
                      [](const Size& s) { return Json{{"width", s.width}, {"height", s.height}}; });
    if (op == "scale") return answer(w.scale_factor(), [](double s) { return Json(s); });
    if (op == "monitors")
        return answer(w.available_monitors(), [](const std::vector<Monitor>& list) {
            Json out = Json::array();
            for (const auto& m : list) out.push_back(monitor_json(m));
            return out;
        });
    if (op == "primary")
        return answer(w.primary_monitor(), [](const std::optional<Monitor>& m) {
            return m ? monitor_json(*m) : Json(nullptr);
        });
    if (op == "show") return answer(w.show());
    if (op == "focus") return answer(w.set_focus());
    if (op == "move") {
        int x = 0, y = 0;
        in >> x >> y;
        return answer(w.set_position({x, y}));
    }
    if (op == "click-through") {
        std::string on;
        in >> on;
        return answer(w.set_ignore_cursor_events(on == "on"));
    }
    if (op == "request-close") {
        std::string xid;
        in >> xid;
        if (!send_close_request(std::stoul(xid, nullptr, 0))) return answer(tavrel::error("cannot open the display"));
        return answer(tavrel::Status());
    }
    if (op == "exit") {
        int code = 0;
        in >> code;
        return answer(app.request_exit(code));
    }
    return Json{{"ok", false}, {"error", "unknown operation: " + op}};
}

tavrel::Status probe_setup(const App& app) {
    auto window = app.get_window(tavrel::config::MAIN_WINDOW);
    if (!window) return tavrel::error("main window missing");
    std::thread([app, w = *window] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            std::string out = carry_out(app, w, line).dump() + "\n";
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
        }
        // The tests are done with it.
        (void)app.request_exit(0);
    }).detach();
    std::fputs("{\"ready\":true}\n", stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace

int main() {
    auto env = tavrel::lib::StartupEnv::from_process(create_platform_backend);
    env.setup = probe_setup;
    int code = tavrel::lib::run(std::move(env));
    // Not fflush(nullptr): that waits for standard input, which the reading thread holds.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
