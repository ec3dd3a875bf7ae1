#pragma once
// The queue of volume requests: the volume-key hook and `set_volume` send, the indicator loop
// carries them out. It exists in App mode only; elsewhere a send does nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/channel.hpp"

namespace tavrel::system {

struct VolumeCommand {
    enum Kind : uint32_t {
        StepUp = 0,
        StepDown = 1,
        ToggleMute = 2,
        SetLevel = 3,  // to `level`
    };
    uint32_t kind = StepUp;
    float level = 0;  // read by SetLevel only
    bool operator==(const VolumeCommand&) const = default;
};

// A slot set once for the life of the process, holding the sending end behind a mutex so the
// hook thread and command threads may send at once.
class VolumeQueue {
public:
    // False, and `sender` dropped, when the slot was already set.
    bool set(Sender<VolumeCommand> sender) {
        std::lock_guard lock(mutex_);
        if (sender_) return false;
        sender_.emplace(std::move(sender));
        return true;
    }
    bool exists() const {
        std::lock_guard lock(mutex_);
        return sender_.has_value();
    }
    // Nothing happens while the slot is empty; a failed send is dropped.
    void send(uint32_t kind, float level) const {
        std::lock_guard lock(mutex_);
        if (sender_) (void)sender_->send(VolumeCommand{kind, level});
    }

private:
    mutable std::mutex mutex_;
    std::optional<Sender<VolumeCommand>> sender_;
};

inline VolumeQueue VOLUME_COMMANDS;

// A flag with one writer and one reader that also tells a watcher when it changes, so a reader
// waiting on the desktop need not look at it on a timer.
class OsdFlag {
public:
    explicit OsdFlag(bool initial = false) : value_(initial) {}
    OsdFlag(const OsdFlag&) = delete;
    OsdFlag& operator=(const OsdFlag&) = delete;

    bool load() const { return value_.load(); }
    explicit operator bool() const { return load(); }
    // The watcher hears of a change only, never of a store of the same value.
    void store(bool value) {
        if (value_.exchange(value) == value) return;
        std::lock_guard lock(mutex_);
        if (watcher_) watcher_();
    }
    // Replaces the watcher; it is called on the writer's thread and must not block.
    void watch(std::function<void()> watcher) {
        std::lock_guard lock(mutex_);
        watcher_ = std::move(watcher);
    }

private:
    std::atomic<bool> value_;
    std::mutex mutex_;
    std::function<void()> watcher_;
};

// True while the island's own volume indicator replaces the desktop's: the hook then takes the
// three volume keys. Written by the indicator loop on every tick, read by the hook.
inline OsdFlag REPLACE_OSD;

inline void send_volume_command(uint32_t kind, float level) { VOLUME_COMMANDS.send(kind, level); }

// `set_volume`'s argument as the level it sends: the nearest 32-bit float, clamped to 0..1.
float volume_level(double requested);

}  // namespace tavrel::system
