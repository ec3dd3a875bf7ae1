#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

// The whole-file and tail reads, the same on every system: each platform's RegularFile does the
// opening, the checks and the reads themselves.
namespace tavrel::platform {

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes, int* err) {
    int ignored;
    int& e = err ? *err : ignored;
    auto file = open_regular_file(path, max_bytes, &e);
    if (!file) return Error{file.error()};
    std::string data;
    if (file->size() > 0) data.resize(static_cast<size_t>(file->size()));
    size_t size = 0;
    for (;;) {
        // A file of known size ends there: the last read asks for nothing.
        if (size == data.size() && file->size() == 0) data.resize(std::max<size_t>(size * 2, 1 << 16));
        auto n = file->read(data.data() + size, data.size() - size);
        if (!n) {
            e = file->over_limit() ? too_large_error : EIO;
            return Error{n.error()};
        }
        if (*n == 0) break;
        size += *n;
    }
    data.resize(size);
    return data;
}

Result<std::string> read_regular_file_tail(const std::filesystem::path& path, uint64_t max_bytes) {
    auto file = open_regular_file(path, std::numeric_limits<uint64_t>::max());
    if (!file) return Error{file.error()};
    const uint64_t start = file->size() > max_bytes ? file->size() - max_bytes : 0;
    if (auto moved = file->seek(start); !moved) return Error{moved.error()};
    std::string data(static_cast<size_t>(file->size() - start), '\0');
    size_t size = 0;
    for (;;) {
        auto n = file->read(data.data() + size, data.size() - size);
        if (!n) return Error{n.error()};
        if (*n == 0) break;  // the end, or the file shrank meanwhile
        size += *n;
    }
    data.resize(size);
    return data;
}

}  // namespace tavrel::platform
