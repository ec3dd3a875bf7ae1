// The Steam client's own text registry (~/.steam/registry.vdf): where Steam lives.

#include "fuzz_support.hpp"
#include "steam/steam_root.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto path = steam::steam_path_from_registry_vdf(text);
    // The value is read out of the file's own bytes; it can never be longer than the file.
    if (path) TAVREL_FUZZ_CHECK(path->size() <= size);
    return 0;
}
