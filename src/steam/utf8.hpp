#pragma once
// UTF-8 checks for text read from Steam's files: the library list and manifests are taken only
// when valid, the content log is read with every bad sequence replaced.

#include <string>
#include <string_view>

namespace tavrel::steam {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subsequence with U+FFFD, the way a lossy decoder does.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tavrel::steam
