// The /proc files the installer reads to find other running copies: comm, status and environ
// of any process of the user, whose texts that process can shape.

#include <string>

#include "fuzz_support.hpp"
#include "platform/process_table.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string with_end = std::string(text) + "\n";
    TAVREL_FUZZ_CHECK(platform::proc_comm_name(with_end) == text);

    if (auto uid = platform::proc_status_real_uid(text)) {
        const auto label = text.find("Uid:");
        TAVREL_FUZZ_CHECK(label != std::string_view::npos);
        TAVREL_FUZZ_CHECK(text.find(std::to_string(*uid), label) != std::string_view::npos);
    }
    // A first line of its own wins over whatever follows.
    TAVREL_FUZZ_CHECK(platform::proc_status_real_uid("Uid:\t4242\t4242\n" + std::string(text)) == 4242u);

    constexpr std::string_view kName = "TAVREL_PLATFORM_ROOT";
    if (auto value = platform::proc_environ_value(text, kName))
        TAVREL_FUZZ_CHECK(text.find(std::string(kName) + "=" + *value) != std::string_view::npos);
    // The first entry of a name is the one the process itself sees.
    std::string first = std::string(kName) + "=first";
    first += '\0';
    first += text;
    TAVREL_FUZZ_CHECK(platform::proc_environ_value(first, kName) == "first");
    return 0;
}
