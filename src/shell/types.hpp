#pragma once
// Plain values the shell's window operations speak in. Positions and sizes are physical pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::shell {

using Bytes = std::vector<std::uint8_t>;

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Position&) const = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle in a window's logical pixels, from its outer top-left corner.
struct LogicalRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const LogicalRect&) const = default;
};

// The cursor on the screen; fractional because some window systems report sub-pixel positions.
struct CursorPosition {
    double x = 0;
    double y = 0;
    bool operator==(const CursorPosition&) const = default;
};

// What the hover watcher needs of a window on each look, gathered in one trip to the main
// loop. Hidden: only `visible` is filled (nothing else was asked).
struct HoverFacts {
    bool visible = false;
    CursorPosition cursor;
    Position position;  // outer top-left, physical pixels
    double scale = 1;
    bool operator==(const HoverFacts&) const = default;
};

struct Monitor {
    std::optional<std::string> name;  // the window system's output name; absent when unnamed
    Position position;
    Size size;
    double scale_factor = 1.0;  // 1.0 when the window system does not say
    bool operator==(const Monitor&) const = default;
};

}  // namespace tavrel::shell
