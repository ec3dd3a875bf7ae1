#pragma once
// Process-wide flags, read and written from any thread.

#include <atomic>

namespace tavrel::lib {

// True exactly when the settings' "/general/language" is the text "tr": native texts made for
// the page are then Turkish. A reader that sees the old value for a moment only picks a text
// in the previous language.
inline std::atomic<bool> LANGUAGE_TR{false};

}  // namespace tavrel::lib
