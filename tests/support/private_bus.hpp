#pragma once
// A session bus of the test's own (dbus-daemon in a temporary folder), so nothing of the
// machine's session takes part; it ends with the object.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::test {

class PrivateBus {
public:
    // The bus listens on `socket`, or on "bus" in a folder of its own.
    explicit PrivateBus(std::filesystem::path socket = {})
        : socket_(socket.empty() ? dir_.path() / "bus" : std::move(socket)),
          daemon_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                   "--address=unix:path=" + socket_.string()},
                  {}) {
        auto line = daemon_.read_line(std::chrono::seconds(10));
        if (!line) std::abort();
        address_ = *line;
    }
    ~PrivateBus() {
        daemon_.kill(SIGTERM);
        (void)daemon_.wait(std::chrono::seconds(10));
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::filesystem::path socket_;
    ChildProcess daemon_;
    std::string address_;
};

}  // namespace tavrel::test
