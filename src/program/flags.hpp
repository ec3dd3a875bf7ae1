#pragma once
// Process-wide flags, read and written from any thread.

#include <atomic>

namespace tavrel::common {

// True exactly when the settings' "/general/language" is the text "tr": native texts made for
// the page are then Turkish. A reader that sees the old value for a moment only picks a text
// in the previous language.
inline std::atomic<bool> LANGUAGE_TR{false};

// Raised by the local hook endpoint after each hook it passed to the page; the usage-limits
// worker takes it with one exchange at the start of each pass, so several hooks between two
// passes count as one.
inline std::atomic<bool> HOOK_SEEN{false};

// A settings request the page has not taken yet (a second start, "--settings" or the command).
// Taken with one swap, so each request is answered true once.
inline std::atomic<bool> PENDING_SETTINGS{false};

}  // namespace tavrel::common
