#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

// What a regular file's reader does the same on every system: moving it, and the whole-file and
// tail reads. Each platform opens, checks, reads, seeks and closes.
namespace tavrel::platform {

RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      max_bytes_(other.max_bytes_),
      position_(other.position_),
      ended_(other.ended_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        RegularFile held(std::move(*this));  // closes what this held as it goes
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        max_bytes_ = other.max_bytes_;
        position_ = other.position_;
        ended_ = other.ended_;
    }
    return *this;
}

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
