#pragma once
// A notification server for tests: owns org.freedesktop.Notifications on a given bus and
// answers Notify with ids counting from 1 (or the id a call replaces), as a desktop's server
// would, with GetCapabilities, GetServerInformation and CloseNotification besides. It serves
// on a thread of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

typedef struct _GVariant GVariant;

namespace tavrel::test {

class FakeNotificationServer {
public:
    explicit FakeNotificationServer(std::string bus_address);
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // Notify calls answered so far.
    int notified() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

// One Notify call from a client connection of its own; `hints` is an a{sv} (consumed), null
// for none. Answers the id the server gave, or 0 when the call failed.
uint32_t send_notify(const std::string& bus_address, const std::string& app, const std::string& summary,
                     const std::string& body, const std::string& app_icon = "", GVariant* hints = nullptr,
                     uint32_t replaces_id = 0);

}  // namespace tavrel::test
