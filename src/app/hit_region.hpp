#pragma once
// The island's rectangle as the page reports it: logical pixels relative to the window's outer
// top-left corner. Written by the hit-region command, read by the hover watcher; each sees the
// rectangle whole.

#include <mutex>

namespace tavrel::lib {

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const Rect&) const = default;
};

class HitRegion {
public:
    Rect get() const {
        std::lock_guard lock(mutex_);
        return rect_;
    }
    void set(const Rect& rect) {
        std::lock_guard lock(mutex_);
        rect_ = rect;
    }

private:
    mutable std::mutex mutex_;
    Rect rect_;
};

}  // namespace tavrel::lib
