#pragma once
// The headless host's wire: JSON lines on standard input and output. Every browser test and
// scripted run rests on this format; extend it only by adding kinds or members.
//
// Each line is one JSON object with a member "kind".
//
// In (the controlling side to the host):
//   {"kind":"page","message":{"id":1,"cmd":"shell:app_version","args":{}}}
//       A request of the page (the message of src/shell/BRIDGE.md, as an object or as its JSON
//       text). Optional: "window" (default "main"), "local" (default true; false stands for
//       content that is not the page's own, which may call nothing).
//   {"kind":"control","seq":7,"name":"cursor","args":{"x":10,"y":20}}
//       Sets what a window system would report, or drives the simulated desktop. Built in:
//         cursor      {x, y}                              the cursor, physical pixels
//         window      {window?, visible?, focused?, x?, y?, width?, height?, scale?}
//                                                         a window's state; answers it
//         monitors    {monitors: [{name?, x, y, width, height, scale?}], primary?}
//         fail        {op, error}                         every later `op` fails with `error`
//                                                         (null clears); ops are named as in
//                                                         the "op" lines and the queries
//                                                         is_visible, cursor_position,
//                                                         outer_position, outer_size,
//                                                         scale_factor, monitors,
//                                                         primary_monitor
//         close       {window?}                           the user closes it; answers {closed}
//         destroy     {window?}                           the window system destroys it
//         page-loaded {window?}                           the page reloaded
//         state       {}                                  answers the whole desktop
//       and whatever modules registered (controls.hpp): media-open, media-close, media-track,
//       media-art, media-playback, media-fail, media-calls, media-state script the simulated
//       media session (media_controls.hpp). Runs on the main loop, in line order with page
//       requests.
//   {"kind":"asset","seq":8,"path":"/index.html"}
//       One embedded page file.
//
// Out (the host to the controlling side):
//   {"kind":"ready"}                                       serving: the setup hook returned
//   {"kind":"page","window":"main","message":{...}}        a reply or an event for the page
//   {"kind":"op","window":"main","op":"show","ok":true}    a window operation carried out;
//       "value" for set_ignore_cursor_events (bool) and set_position ({x, y}); "ok":false with
//       "error" when it was made to fail. Ops: create, show, set_focus, set_position,
//       set_ignore_cursor_events, destroy. Queries are not reported.
//   {"kind":"control","seq":7,"ok":true,"value":...}       or "ok":false with "error"
//   {"kind":"asset","seq":8,"ok":true,"mime":"text/html","body":"<base64>"}
//                                                          or "ok":false,"error":"not found"
//   {"kind":"error","error":"..."}                         a line that could not be read: not
//                                                          a JSON object, a member of the wrong
//                                                          type, or nested deeper than 513
//                                                          levels (a control or asset line
//                                                          that is too deep is answered under
//                                                          its own kind and seq instead)
//   {"kind":"exit","code":0}                               the loop ended
//
// End of input ends the loop with code 0. The host opens no network port.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "shell/assets.hpp"
#include "shell/headless/headless_backend.hpp"

namespace tavrel::shell::headless {

class StdioHost {
public:
    using Writer = std::function<void(std::string_view line)>;  // without the line feed

    StdioHost(HeadlessBackend& backend, const AssetTable& assets, Writer writer);
    ~StdioHost();

    // Reads lines from `fd` on a thread of its own until end of input.
    void start_reading(int fd);
    // One line of input; any thread.
    void handle_line(std::string_view line);

    static std::string record_line(const Record& record);

private:
    void read_line(std::string_view line);
    void write(const Json& line);

    HeadlessBackend& backend_;
    const AssetTable& assets_;
    Writer writer_;
    std::mutex write_mutex_;
    std::thread reader_;
};

// Writes whole lines to a file descriptor (standard output).
StdioHost::Writer fd_writer(int fd);

}  // namespace tavrel::shell::headless
