// A shortcut file (a desktop entry) read back, and written again from what was read.

#include <algorithm>
#include <string>

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "platform/shell_link.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const platform::ShellLink link = platform::parse_desktop_entry(text);
    (void)platform::desktop_entry_value(text, "Hidden");
    const std::string written = platform::desktop_entry_text(link);
    // Every key keeps its own line, whatever the values hold.
    const auto lines = std::count(written.begin(), written.end(), '\n');
    const auto expected = 5 + !link.workdir.empty() + !link.icon.empty() + !link.categories.empty() +
                          !link.actions.empty() + 4 * static_cast<long>(link.actions.size());
    TAVREL_FUZZ_CHECK(lines == expected);
    // Paths are written as UTF-8 text (others lossily): those come back as they were read.
    const auto utf8 = [](const std::filesystem::path& p) { return lossy_utf8(p.native()) == p.native(); };
    bool paths_utf8 = utf8(link.target) && utf8(link.workdir);
    for (const auto& action : link.actions) paths_utf8 = paths_utf8 && utf8(action.program);
    if (paths_utf8)
        TAVREL_FUZZ_CHECK(platform::parse_desktop_entry(written) == link);
    return 0;
}
