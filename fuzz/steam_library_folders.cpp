// The Steam library list (libraryfolders.vdf): the root first, then each folder once.

#include <string>

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "steam/steam_files.hpp"

using namespace tavrel;
using namespace tavrel::steam;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // The monitor reads the file only when it is valid UTF-8.
    if (lossy_utf8(text) != text) return 0;
    const std::filesystem::path root = "/home/player/.local/share/Steam";
    const auto folders = library_folders(root, text);
    TAVREL_FUZZ_CHECK(!folders.empty() && folders.front() == root);
    for (size_t i = 0; i < folders.size(); ++i)
        for (size_t j = i + 1; j < folders.size(); ++j) TAVREL_FUZZ_CHECK(!same_folder(folders[i], folders[j]));
    // A file that lists its folders twice names no more folders. (Each copy ends in a line feed:
    // a last line without one keeps its carriage return, which would name another folder.)
    std::string once(text);
    if (once.empty() || once.back() != '\n') once += '\n';
    TAVREL_FUZZ_CHECK(library_folders(root, once + once) == library_folders(root, once));
    return 0;
}
