#pragma once

#include <cstdint>

namespace platform {

struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
};

// A rectangle in a view's own coordinates. As in the toolkit the logic was
// written against, y points up: (0, 0) is the bottom-left corner of the view.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    static constexpr Color blackColor() { return {0, 0, 0, 255}; }
    static constexpr Color blueColor() { return {0, 0, 255, 255}; }
    static constexpr Color whiteColor() { return {255, 255, 255, 255}; }

    friend bool operator==(const Color&, const Color&) = default;
};

} // namespace platform
