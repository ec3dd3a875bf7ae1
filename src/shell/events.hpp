#pragma once
// Run events and window events, handed to the hooks the program installs. A hook may refuse an
// exit request or a close request; everything else is information.

#include <optional>
#include <variant>

namespace tavrel::shell {

// The run loop was asked to end. Without a code the request came from the shell itself (the
// last window went away); with a code the program asked for it.
class ExitRequested {
public:
    explicit ExitRequested(std::optional<int> code) : code_(code) {}
    std::optional<int> code() const { return code_; }
    void prevent_exit() { prevented_ = true; }
    bool prevented() const { return prevented_; }

private:
    std::optional<int> code_;
    bool prevented_ = false;
};

// The loop is ready: the window exists and the setup hook has returned.
struct Ready {};

// The loop has ended with this code; nothing more will be served.
struct Exited {
    int code = 0;
};

using RunEvent = std::variant<Ready, ExitRequested, Exited>;

// The user or the window system asked to close a window.
class CloseRequested {
public:
    void prevent_close() { prevented_ = true; }
    bool prevented() const { return prevented_; }

private:
    bool prevented_ = false;
};

struct Destroyed {};

using WindowEvent = std::variant<CloseRequested, Destroyed>;

}  // namespace tavrel::shell
