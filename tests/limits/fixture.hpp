#pragma once
// Temporary folders and files for the usage-limits tests.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::limits::test {

// The tests' "now": 2025-03-10T17:00:00Z.
inline constexpr int64_t NOW = 1741626000000;

using tavrel::test::TempDir;

using tavrel::test::set_mtime_ms;

inline void write_file(const std::filesystem::path& path, std::string_view content, int64_t mtime_ms = -1) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
    if (mtime_ms >= 0) set_mtime_ms(path, mtime_ms);
}

// Records the events a worker emits.
class EventLog {
public:
    auto emitter() {
        return [this](std::string_view name, const Json& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(name), payload);
        };
    }
    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

// Sends standard error to a file while alive; `text` reads what was written.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(file_.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::filesystem::path file_ = dir_.path() / "stderr.txt";
    int saved_ = -1;
};

using tavrel::test::connect_loopback;
using tavrel::test::exchange;
using tavrel::test::fail_with_too_many_files;
using tavrel::test::read_to_end;
using tavrel::test::readable_within;
using tavrel::test::send_all;

}  // namespace tavrel::limits::test
