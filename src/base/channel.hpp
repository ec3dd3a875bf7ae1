/*
 * Sender and Receiver share one ChannelCore under its mutex. Each Sender copy raises the sender
 * count and each destroyed Sender lowers it, waking the receiver when the count reaches zero. The
 * Receiver's destructor marks the core dead and drops queued items, after which send returns
 * false. make_channel creates the core with exactly one sender.
 */
#pragma once
// An unbounded multi-producer channel with one receiving end. The receiver learns when every
// sender is gone, which is how a worker whose commands can no longer arrive knows to end.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrel {

namespace detail {
// senders counts live, counted Sender objects; moved-from ones are not counted. receiver_alive
// turns false only in the Receiver's destructor.
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { item, timeout, disconnected };

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    // A copy delegates to the counting constructor. A move transfers core_ without counting, and
    // the moved-from Sender's destructor then does nothing because its core_ is null.
    Sender(const Sender& other) : Sender(other.core_) {}
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        // Only the last sender's exit notifies, so a receiver blocked in recv_for wakes and
        // reports disconnected instead of waiting out its timeout.
        if (--core_->senders == 0) core_->ready.notify_all();
    }
    // False when the receiving end is gone.
    bool send(T item) const {
        std::lock_guard lock(core_->mutex);
        if (!core_->receiver_alive) return false;
        core_->items.push_back(std::move(item));
        core_->ready.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) = default;
    Receiver& operator=(Receiver&&) = default;
    ~Receiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        // Clearing destroys the queued items now, rather than when the last Sender releases the
        // core.
        core_->items.clear();
    }

    // Waits up to `timeout` for an item.
    RecvStatus recv_for(std::chrono::nanoseconds timeout, T& out) {
        std::unique_lock lock(core_->mutex);
        // The predicate absorbs spurious wake-ups. After a timeout, take still checks the queue,
        // so an item that arrived in time is returned.
        core_->ready.wait_for(lock, timeout,
                              [&] { return !core_->items.empty() || core_->senders == 0; });
        return take(out);
    }
    RecvStatus try_recv(T& out) {
        std::lock_guard lock(core_->mutex);
        return take(out);
    }

private:
    RecvStatus take(T& out) {
        if (!core_->items.empty()) {
            out = std::move(core_->items.front());
            core_->items.pop_front();
            return RecvStatus::item;
        }
        // Queued items are handed out before disconnected is reported, so items sent before the
        // last sender left are still received.
        return core_->senders == 0 ? RecvStatus::disconnected : RecvStatus::timeout;
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace tavrel
