#pragma once
// The headless host's desktop: the foreground window, the default handler and the
// notification listener are simulated, scripted and observed through the host's control lines
// (the listener's in shell/headless/notification_controls.hpp; opening the notification
// privacy page grants the listener access, as the person there would):
//
//   foreground {window: null | {zoomed?, pid? (a number, or "self" for this process),
//               class? (text or null), rect? ([left, top, right, bottom] or null),
//               monitor? (the same)}}           sets the foreground window; answers null
//   launches   {}                               answers every address the program asked the
//                                               desktop to open, in order
//   launch-fail {error: text | null}            every later open fails with `error`
//   audio-sessions {sessions: [{name: text | null, peak: number | null}],
//                   failManagers?, failListing?}
//                                               the output device's sessions and their peak
//                                               levels (the ringing detector's); answers null

#include <memory>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/foreground.hpp"
#include "platform/sim/sim_foreground.hpp"
#include "platform/sim/sim_audio_sessions.hpp"
#include "platform/sim/sim_launcher.hpp"

namespace tavrel::lib {

// The foreground a "foreground" control line describes (see above).
Result<std::optional<platform::ForegroundInfo>> foreground_from_json(const Json& window);

// The sessions an "audio-sessions" control line describes.
Result<std::vector<platform::sim::SimAudioSession>> audio_sessions_from_json(const Json& args);

// Makes the simulated foreground, launcher, audio sessions and notification listener this
// process's and adds the control lines.
void use_simulated_desktop();

}  // namespace tavrel::lib
