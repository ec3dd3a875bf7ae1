#pragma once
// File access with failures as "(os error N)" texts, and the write that never leaves a torn
// file behind.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace tavrel::platform {

// Every file of the user's or of another program is read through what follows, so no reader
// can hang on a FIFO or a device named like its file, or fill memory: the open never blocks,
// only a regular file is read (a link only when it leads to one), and never more than the
// caller's limit for that kind of file. A refused file is named on standard error once, not on
// every pass that meets it again; the same file read fine later may be named again once.

// The errno a refusal hands back through `err`.
inline constexpr int not_regular_error = EINVAL;
inline constexpr int too_large_error = EFBIG;

// A regular file opened for reading. Reads stop at the size it had when opened, so a file that
// grows meanwhile (a log being written) yields what it held then; one whose size the system
// gives as 0 (a /proc file) is read to its end, and refused once more than its limit has come.
class RegularFile {
public:
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // The size when opened.
    uint64_t size() const { return size_; }
    // Up to `n` bytes from where the last read ended; 0 at the end.
    Result<size_t> read(char* into, size_t n);
    // Moves the read position.
    Status seek(uint64_t offset);
    // True once a file without a size has given more than its limit.
    bool over_limit() const { return size_ == 0 && position_ > max_bytes_; }

private:
    friend Result<RegularFile> open_regular_file(const std::filesystem::path&, uint64_t, int*);
    RegularFile(std::filesystem::path path, int fd, uint64_t size, uint64_t max_bytes)
        : path_(std::move(path)), fd_(fd), size_(size), max_bytes_(max_bytes) {}

    std::filesystem::path path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t max_bytes_ = 0;
    uint64_t position_ = 0;
    bool ended_ = false;
};

// Opens `path` for reading, refusing anything but a regular file and a file larger than
// `max_bytes`. `err`, when given, gets the errno (0 on success) so callers can tell a missing
// file from an unreadable one.
Result<RegularFile> open_regular_file(const std::filesystem::path& path, uint64_t max_bytes,
                                      int* err = nullptr);

// The whole file, refused as above.
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes,
                                      int* err = nullptr);

// The last `max_bytes` of a regular file (all of it when smaller): a log too long to read
// whole is read from its end.
Result<std::string> read_regular_file_tail(const std::filesystem::path& path, uint64_t max_bytes);

// What says whether a file changed since it was last read: the same stamp means the same
// bytes for any file that is written and renamed into place or appended to.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    bool regular = false;

    bool operator==(const FileStamp&) const = default;
};
// The stamp of what `path` leads to; nothing when there is nothing there.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Names a refused file on standard error unless it was named already with the same reason.
void report_skipped_file(const std::filesystem::path& path, std::string_view why);
// Lets a file that was named and is read fine again be named again if it is refused later.
void forget_skipped_file(const std::filesystem::path& path);

// Creates the folder and any missing ancestors; an existing folder is fine.
Status create_dirs(const std::filesystem::path& dir);

// Removes the folder with everything in it (links are removed, not followed); nothing there is
// fine. A file named like a device (COM1.jsonl), which the plain form of its path reaches the
// device through on Windows, is removed too.
Status remove_tree(const std::filesystem::path& dir);

// Replaces the file's contents in one step: the data goes to a temporary file in the same
// folder, is flushed to disk and renamed over the target, so a crash or a failed write leaves
// the previous file as it was. An existing target that may not be written is refused, as a
// write in place would be. A new file gets `new_mode`; an existing one keeps its mode. A
// symbolic link is kept and its target replaced.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                         mode_t new_mode = 0600);

// Copies a program file onto `to`, replacing it, and makes the copy runnable (mode 0755). The
// bytes go to a temporary file beside the target first, so the target is either the old file
// or the whole new one, and a running target is replaced rather than written into.
Status copy_executable(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavrel::platform
