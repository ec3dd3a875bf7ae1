/*
 * Gives the kernel's id for this process as an unsigned number.
 */
#include <unistd.h>

#include "platform/foreground.hpp"

namespace tavrel::platform {

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace tavrel::platform
