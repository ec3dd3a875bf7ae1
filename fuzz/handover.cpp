// The line a later start sends the running copy: its arguments and working folder.

#include <string>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "shell/single_instance.hpp"

using namespace tavrel;
using namespace tavrel::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto handover = parse_handover(fuzz::as_text(data, size));
    if (!handover) return 0;
    // What was read survives being sent again as a start sends it.
    const Json message = {{"args", handover->args}, {"cwd", handover->cwd}};
    auto again = parse_handover(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    TAVREL_FUZZ_CHECK(again.has_value());
    TAVREL_FUZZ_CHECK(again->args == handover->args && again->cwd == handover->cwd);
    return 0;
}
