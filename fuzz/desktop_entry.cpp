// A shortcut file (a desktop entry) read back, and written again from what was read.

#include <algorithm>
#include <string>

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "platform/shell_link.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::ShellLink link = platform::parse_desktop_entry(fuzz::as_text(data, size));
    const std::string written = platform::desktop_entry_text(link);
    // Every key keeps its own line, whatever the values hold.
    const auto lines = std::count(written.begin(), written.end(), '\n');
    TAVREL_FUZZ_CHECK(lines == (link.workdir.empty() ? 6 : 7));
    // Paths are written as UTF-8 text (others lossily): those come back as they were read.
    const auto utf8 = [](const std::filesystem::path& p) { return lossy_utf8(p.native()) == p.native(); };
    if (utf8(link.target) && utf8(link.workdir))
        TAVREL_FUZZ_CHECK(platform::parse_desktop_entry(written) == link);
    return 0;
}
