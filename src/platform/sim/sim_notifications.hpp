#pragma once
// The simulated desktop's notification listener: a scriptable list of toasts and an access
// state that tests and the headless host set on one thread while the mirror reads them on
// another. Any read can be made to fail: obtaining the listener, the access state, the list,
// and per toast its id, application, text list, single texts and logo. It counts the access
// requests and the logo reads it serves.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.hpp"

namespace tavrel::platform::sim {

struct SimToast {
    uint32_t id = 0;
    // How many reads of the id succeed before every later one fails; nothing: all succeed.
    std::optional<int> id_reads = std::nullopt;
    // Nothing: the toast has no application information.
    std::optional<std::string> app = std::string("App");
    // Nothing: no generic binding. An element that is nothing cannot be read.
    std::optional<std::vector<std::optional<std::string>>> texts = std::vector<std::optional<std::string>>{};
    // Nothing: the logo cannot be read.
    std::optional<ImageStream> logo = std::nullopt;
};

class SimNotifications final : public NotificationPlatform,
                               public NotificationListener,
                               public std::enable_shared_from_this<SimNotifications> {
public:
    Result<std::shared_ptr<NotificationListener>> current() override;
    Result<AccessStatus> access_status() override;
    void request_access() override;
    Result<std::vector<std::shared_ptr<Toast>>> toasts() override;

    // Every later current() fails with `text`; nothing succeeds again.
    void fail_current(std::optional<std::string> text);
    // The access state, or the error its read gives.
    void set_access(Result<AccessStatus> status);
    // Every later request grants access (the person says yes on the privacy page).
    void grant_on_request(bool grant);
    void grant();
    int access_requests() const;
    // What access_status answers now.
    Result<AccessStatus> access() const;

    // The list, oldest first; replaces what was listed.
    void set_toasts(std::vector<SimToast> toasts);
    // Adds one at the end of the list.
    void add_toast(SimToast toast);
    // Every later list read fails with `text`; nothing succeeds again.
    void fail_toasts(std::optional<std::string> text);
    std::vector<SimToast> listed() const;
    // List reads served, failed ones included.
    int list_reads() const;

    // Logo reads served per application name, failed ones included.
    std::map<std::string, int> logo_reads() const;

private:
    class Handle;
    friend class Handle;

    mutable std::mutex mutex_;
    std::optional<std::string> current_failure_;
    Result<AccessStatus> access_ = AccessStatus::allowed;
    bool grant_on_request_ = false;
    int requests_ = 0;
    // Each toast with how many id reads it has served; shared with the handles given out.
    struct Entry {
        SimToast toast;
        int id_reads_done = 0;
    };
    std::vector<std::shared_ptr<Entry>> toasts_;
    std::optional<std::string> list_failure_;
    int list_reads_ = 0;
    std::map<std::string, int> logo_reads_;
};

}  // namespace tavrel::platform::sim
