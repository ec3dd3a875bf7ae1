#pragma once
// Diagnostics: single English lines on standard error beginning "[tavrel] ".

#include <string_view>

namespace tavrel {

// Writes "[tavrel] " + line + "\n" in one write, so lines from threads never mix.
void diag(std::string_view line);

}  // namespace tavrel
