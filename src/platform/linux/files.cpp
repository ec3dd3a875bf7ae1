/*
 * Reads, stamps and writes files for the platform layer. Regular files are opened with a byte
 * limit that is checked on the open descriptor and again as reads go, and refused or oversized
 * files are reported through the skipped-file diagnostics. Writes go to a hidden temporary file
 * beside the target, which is synced and then renamed over the target, so a reader sees either the
 * old content or the new; the folder is synced after the rename. Errors come back as OS errors
 * from errno or std::error_code.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/executable_file.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {
namespace {

// Returns 0, or the errno of the first failed write; partial writes are resumed and EINTR is
// retried.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

std::string too_large_text(uint64_t max_bytes) { return "larger than " + std::to_string(max_bytes) + " bytes"; }

}  // namespace

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<size_t> RegularFile::read(char* into, size_t n) {
    // Without a size, one byte past the limit tells a file over it.
    const uint64_t end = size_ > 0 ? size_ : max_bytes_ + (max_bytes_ < UINT64_MAX);
    // Caps n at what is left before end; a position at or past end gives n of 0, so no read is
    // made.
    n = static_cast<size_t>(std::min<uint64_t>(n, end - std::min(end, position_)));
    ssize_t got = 0;
    if (n > 0) {
        while ((got = ::read(fd_, into, n)) < 0)
            if (errno != EINTR) return os_error(errno);
        position_ += static_cast<uint64_t>(got);
    }
    if (over_limit()) {
        std::string why = too_large_text(max_bytes_);
        report_skipped_file(path_, why);
        return error(std::move(why));
    }
    // The first read that returns 0 marks the end, and it calls forget_skipped_file for this path
    // only that once.
    if (got == 0 && !ended_) {
        ended_ = true;
        forget_skipped_file(path_);
    }
    return static_cast<size_t>(got);
}

Status RegularFile::seek(uint64_t offset) {
    // An offset too large for off_t is refused with EINVAL, so the cast never turns it negative.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return os_error(EINVAL);
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return os_error(errno);
    position_ = offset;
    return {};
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, uint64_t max_bytes, int* err) {
    int ignored;
    // e always refers to somewhere writable, so the code below stores the error code without
    // checking; a null err just discards it.
    int& e = err ? *err : ignored;
    e = 0;
    // The diagnostic line says why in words; the caller gets the system's form of the error,
    // as for any other failed open.
    const auto refuse = [&](int code, std::string why) -> Error {
        e = code;
        report_skipped_file(path, why);
        return os_error(code);
    };
    // A folder gets EISDIR, and any other non-regular kind gets not_regular_error.
    const auto not_regular = [](const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : not_regular_error; };
    // Looked at before the open, so a device is never opened (opening some has effects), and
    // again on the opened descriptor, which is what is read whatever the path leads to by now.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        e = errno;
        return os_error(e);
    }
    if (!S_ISREG(st.st_mode)) return refuse(not_regular(st), "not a regular file");
    // O_NONBLOCK keeps the open from blocking if a FIFO has replaced the file since the stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        e = errno;
        return os_error(e);
    }
    if (::fstat(fd, &st) != 0) {
        e = errno;
        ::close(fd);
        return os_error(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(not_regular(st), "not a regular file");
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    // The limit is checked against the size at open; growth after that is caught by the read
    // limit.
    if (size > max_bytes) {
        ::close(fd);
        return refuse(too_large_error, too_large_text(max_bytes));
    }
    // The RegularFile takes the descriptor, and its destructor closes it.
    return RegularFile(path, fd, size, max_bytes);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The modification time is in nanoseconds, unlike the millisecond FileMeta.
    return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     S_ISREG(st.st_mode)};
}

Status create_dirs(const std::filesystem::path& dir) {
    // An empty path is success, not an error.
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_error(ec);
    return {};
}

Status remove_tree(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) return os_error(ec);
    return {};
}

Status write_file_atomic(const std::filesystem::path& link_or_file, std::string_view data,
                         mode_t new_mode) {
    // A link is written through, as a write in place would; the rename goes next to its target.
    std::filesystem::path path = link_or_file;
    std::error_code ec;
    // A failed check leaves is_symlink false and the path used as given; weakly_canonical resolves
    // every link, so a chain of links ends at the real target.
    if (std::filesystem::is_symlink(path, ec)) {
        auto target = std::filesystem::weakly_canonical(path, ec);
        if (ec) return os_error(ec);
        path = target;
    }
    std::filesystem::path dir = path.parent_path();
    // A bare file name lives in the current folder.
    if (dir.empty()) dir = ".";

    mode_t mode = new_mode;
    struct stat st;
    // An existing target is refused if it is a folder or not writable, as a write in place would
    // be, and its permission bits are kept; only a new file gets new_mode.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return os_error(errno);
        mode = st.st_mode & 07777;
    }

    // The hidden temporary file sits in the same folder so the rename stays on one file system;
    // mkostemp replaces the six X's with a unique suffix.
    std::string temp = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    auto fail = [&](int err) -> Status {
        ::close(fd);
        ::unlink(temp.c_str());
        return os_error(err);
    };
    // Set explicitly because mkostemp creates the file with 0600.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (int err = write_all(fd, data)) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return os_error(err);
    }
    // rename replaces the target in one step, so no reader sees a partly written file.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return os_error(err);
    }
    // Syncing the folder makes the rename itself durable.
    sync_folder(dir);
    return {};
}

Status copy_executable(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return os_error(errno);
    std::filesystem::path dir = to.parent_path();
    if (dir.empty()) dir = ".";
    // Same temporary-file scheme as write_file_atomic, so a half-made copy never appears under the
    // target name.
    std::string temp = (dir / ("." + to.filename().string() + ".tmp-XXXXXX")).string();
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return os_error(err);
    }
    auto fail = [&](int err) -> Status {
        ::close(in);
        ::close(out);
        ::unlink(temp.c_str());
        return os_error(err);
    };
    // Copies in 64 KiB chunks through a stack buffer.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        if (int err = write_all(out, std::string_view(buffer, static_cast<size_t>(n)))) return fail(err);
    }
    // The copy is made executable whatever the source's mode.
    if (::fchmod(out, 0755) != 0) return fail(errno);
    if (::fsync(out) != 0) return fail(errno);
    ::close(in);
    if (::close(out) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error(err);
    }
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error(err);
    }
    sync_folder(dir);
    return {};
}

}  // namespace tavrel::platform
