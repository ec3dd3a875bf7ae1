/*
 * Serves the simulated listener's reads from state kept under one mutex, which the script-side
 * setters take too. toasts() wraps each listed Entry in a Handle that shares ownership of both the
 * desktop and the entry, and every Handle read locks the desktop's mutex. set_toasts makes fresh
 * entries, while handles already given out keep the old ones. A set failure text makes the
 * matching read fail until it is cleared with nothing, and the counters grow inside the reads
 * themselves.
 */
#include "platform/sim/sim_notifications.hpp"

namespace tavrel::platform::sim {

// One listed toast as the listener hands it out; it reads the entry under the desktop's lock,
// so a script may change the desktop while the mirror holds the handle.
class SimNotifications::Handle final : public Toast {
public:
    // Holding the desktop keeps its mutex alive for as long as any handle lives.
    Handle(std::shared_ptr<SimNotifications> desktop, std::shared_ptr<Entry> entry)
        : desktop_(std::move(desktop)), entry_(std::move(entry)) {}

    Result<uint32_t> id() override {
        std::lock_guard lock(desktop_->mutex_);
        const auto& limit = entry_->toast.id_reads;
        // With a limit of 2, the first two reads return the id and every later one fails. The
        // count lives in the shared Entry, so handles to the same entry from different list reads
        // all draw on one limit.
        if (limit && entry_->id_reads_done >= *limit) return error("the id cannot be read");
        ++entry_->id_reads_done;
        return entry_->toast.id;
    }
    Result<std::string> app_display_name() override {
        std::lock_guard lock(desktop_->mutex_);
        if (!entry_->toast.app) return error("the toast has no application information");
        return *entry_->toast.app;
    }
    Result<std::vector<Result<std::string>>> generic_texts() override {
        std::lock_guard lock(desktop_->mutex_);
        // Without a text list the whole read fails; otherwise each element that is nothing becomes
        // a failed Result in its place, so order and count are kept.
        if (!entry_->toast.texts) return error("the toast has no generic binding");
        std::vector<Result<std::string>> out;
        for (const auto& t : *entry_->toast.texts) {
            if (t)
                out.emplace_back(*t);
            else
                out.emplace_back(error("the text cannot be read"));
        }
        return out;
    }
    Result<ImageStream> app_logo_64() override {
        std::lock_guard lock(desktop_->mutex_);
        // Counted before the logo check, so failed reads are counted as well; a toast without
        // application information is counted under an empty name.
        ++desktop_->logo_reads_[entry_->toast.app.value_or("")];
        if (!entry_->toast.logo) return error("the logo cannot be read");
        return *entry_->toast.logo;
    }

private:
    std::shared_ptr<SimNotifications> desktop_;
    std::shared_ptr<Entry> entry_;
};

Result<std::shared_ptr<NotificationListener>> SimNotifications::current() {
    std::lock_guard lock(mutex_);
    if (current_failure_) return error(*current_failure_);
    // The desktop itself is the listener, so it must already be owned by a shared_ptr for
    // shared_from_this to work.
    return std::shared_ptr<NotificationListener>(shared_from_this());
}

Result<AccessStatus> SimNotifications::access_status() {
    std::lock_guard lock(mutex_);
    return access_;
}

void SimNotifications::request_access() {
    std::lock_guard lock(mutex_);
    ++requests_;
    // The request is counted whether or not it grants; without grant_on_request the access state
    // stays as it was.
    if (grant_on_request_) access_ = AccessStatus::allowed;
}

Result<std::vector<std::shared_ptr<Toast>>> SimNotifications::toasts() {
    // Every handle built below shares ownership of this desktop through this one pointer.
    auto self = shared_from_this();
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so failed list reads count too.
    ++list_reads_;
    if (list_failure_) return error(*list_failure_);
    std::vector<std::shared_ptr<Toast>> out;
    out.reserve(toasts_.size());
    // Entries are shared, not copied, so id reads done through one list's handles carry over to
    // the next list's.
    for (const auto& e : toasts_) out.push_back(std::make_shared<Handle>(self, e));
    return out;
}

void SimNotifications::fail_current(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    current_failure_ = std::move(text);
}

void SimNotifications::set_access(Result<AccessStatus> status) {
    std::lock_guard lock(mutex_);
    access_ = std::move(status);
}

void SimNotifications::grant_on_request(bool grant) {
    std::lock_guard lock(mutex_);
    grant_on_request_ = grant;
}

void SimNotifications::grant() {
    std::lock_guard lock(mutex_);
    access_ = AccessStatus::allowed;
}

Result<AccessStatus> SimNotifications::access() const {
    std::lock_guard lock(mutex_);
    return access_;
}

int SimNotifications::access_requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SimNotifications::set_toasts(std::vector<SimToast> toasts) {
    std::lock_guard lock(mutex_);
    toasts_.clear();
    // New entries start with no id reads done; handles from earlier lists keep the entries they
    // were given.
    for (auto& t : toasts) toasts_.push_back(std::make_shared<Entry>(Entry{std::move(t)}));
}

void SimNotifications::add_toast(SimToast toast) {
    std::lock_guard lock(mutex_);
    toasts_.push_back(std::make_shared<Entry>(Entry{std::move(toast)}));
}

void SimNotifications::fail_toasts(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    list_failure_ = std::move(text);
}

// Copies of the scripted toasts only; id-read counts are left out.
std::vector<SimToast> SimNotifications::listed() const {
    std::lock_guard lock(mutex_);
    std::vector<SimToast> out;
    for (const auto& e : toasts_) out.push_back(e->toast);
    return out;
}

int SimNotifications::list_reads() const {
    std::lock_guard lock(mutex_);
    return list_reads_;
}

std::map<std::string, int> SimNotifications::logo_reads() const {
    std::lock_guard lock(mutex_);
    return logo_reads_;
}

}  // namespace tavrel::platform::sim
