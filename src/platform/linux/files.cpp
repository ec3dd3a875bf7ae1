#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/executable_file.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {
namespace {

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

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, int& err) {
    err = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return os_error(err);
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            ::close(fd);
            return os_error(err);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    int err;
    return read_file(path, err);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return os_error(errno);
    struct stat st{};
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (static_cast<uint64_t>(st.st_size) > max_bytes) err = EFBIG;
    if (err != 0) {
        ::close(fd);
        return os_error(err);
    }
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return os_error(err);
        }
        if (n == 0) break;
        // A file that grows while it is read is still held to the cap.
        if (data.size() + static_cast<size_t>(n) > max_bytes) {
            ::close(fd);
            return os_error(EFBIG);
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

Status create_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_error(ec);
    return {};
}

Status write_file_atomic(const std::filesystem::path& link_or_file, std::string_view data,
                         mode_t new_mode) {
    // A link is written through, as a write in place would; the rename goes next to its target.
    std::filesystem::path path = link_or_file;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        auto target = std::filesystem::weakly_canonical(path, ec);
        if (ec) return os_error(ec);
        path = target;
    }
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";

    mode_t mode = new_mode;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return os_error(errno);
        mode = st.st_mode & 07777;
    }

    std::string temp = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    auto fail = [&](int err) -> Status {
        ::close(fd);
        ::unlink(temp.c_str());
        return os_error(err);
    };
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (int err = write_all(fd, data)) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return os_error(err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return os_error(err);
    }
    sync_folder(dir);
    return {};
}

Status copy_executable(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return os_error(errno);
    std::filesystem::path dir = to.parent_path();
    if (dir.empty()) dir = ".";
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
