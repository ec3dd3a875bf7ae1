#pragma once
// Text handed over by the platform must be valid UTF-8 before it reaches a JSON payload:
// nlohmann's writer throws on a bad sequence, and a throw on a worker ends the process.

#include <string>
#include <string_view>

namespace tavrel {

// The text with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the recommended practice of the Unicode standard). Valid text is
// returned unchanged.
std::string valid_utf8(std::string_view text);

}  // namespace tavrel
