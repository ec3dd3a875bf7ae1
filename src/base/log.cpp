/*
 * Prefixes each diagnostic, adds a newline and writes it to standard error, looping over partial
 * writes.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <string>

namespace tavrel {

void diag(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 10);
    text += "[tavrel] ";
    text += line;
    text += '\n';
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        // An error ends the write silently.
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace tavrel
