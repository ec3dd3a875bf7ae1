#pragma once
// The headless host's control lines for the simulated desktop's notification listener: a test
// lists toasts as applications would show them, grants or takes access, makes reads fail and
// reads back what the mirror asked of the listener.
//
//   toasts        {toasts: [Toast]}                  replaces the listed toasts
//   toast         Toast                              one more toast at the end of the list
//   toast-access  {status: "allowed" | "denied" | "unspecified" | null, error?}
//                                                    the access state; null: its read fails
//                                                    with `error`
//   toast-fail    {call: "current" | "list", error: text | null}
//                                                    later reads of the call fail; null clears
//   toast-state   {}                                 {access, requests, listed, reads,
//                                                    logoReads}: access requests, toasts
//                                                    listed, list reads and logo reads per
//                                                    application so far
//
//   Toast  {id, app?: text | null, texts?: [text | null] | null, idReads?,
//           logo?: {data: base64, type?: text | null} | null}
//          app null: no application information; texts null: no generic binding, a null
//          element: unreadable; idReads: how many id reads succeed; logo null or absent:
//          unreadable; type absent: empty, null: unreadable
//
// Every changing line answers toast-state.

#include <memory>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/sim/sim_notifications.hpp"
#include "shell/headless/controls.hpp"

namespace tavrel::shell::headless {

Result<platform::sim::SimToast> toast_from_json(const Json& toast);
Json toast_state_json(const platform::sim::SimNotifications& sim);

void add_notification_controls(ControlRegistry& registry, std::shared_ptr<platform::sim::SimNotifications> sim);

}  // namespace tavrel::shell::headless
