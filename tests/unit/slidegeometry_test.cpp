#include "slideshow/slidegeometry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Case {
    const char* name;
    double viewWidth;
    double viewHeight;
    int pixelsWide;
    int pixelsHigh;
    float scale;
    platform::Rect destination;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

class SlideGeometryTable : public testing::TestWithParam<Case> {};

TEST_P(SlideGeometryTable, ScalesToFitCappedAndCentred) {
    const Case& c = GetParam();
    const SlideGeometry g = slideGeometry(c.viewWidth, c.viewHeight, c.pixelsWide, c.pixelsHigh);
    // Compared as floats: 0.9f equals the table's 0.9f only when the scale
    // was rounded to single precision, which puts it just below 0.9.
    EXPECT_EQ(g.scale, c.scale);
    EXPECT_EQ(g.destination.x, c.destination.x);
    EXPECT_EQ(g.destination.y, c.destination.y);
    EXPECT_EQ(g.destination.width, c.destination.width);
    EXPECT_EQ(g.destination.height, c.destination.height);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SlideGeometryTable,
    testing::Values(
        Case{"exact_fit", 960, 540, 960, 540, 1.0f, {0, 0, 960, 540}},
        // 0.9 rounded to float lies below 0.9, so both sides lose a pixel.
        Case{"float_scale_loses_a_pixel", 960, 540, 800, 600, 0.9f, {120, 0, 719, 539}},
        Case{"small_image_capped_at_2x", 960, 540, 320, 240, 2.0f, {160, 30, 640, 480}},
        Case{"portrait", 960, 540, 540, 960, 0.5625f, {328, 0, 303, 540}},
        // The odd point of free space lies right of and above the image.
        Case{"odd_free_space", 721, 451, 100, 100, 2.0f, {260, 125, 200, 200}},
        Case{"one_pixel_high_strip",
             960,
             540,
             961,
             1,
             static_cast<float>(960.0 / 961.0),
             {0, 270, 960, 0}},
        Case{"unreadable_image", 960, 540, 0, 0, 2.0f, {480, 270, 0, 0}},
        Case{"zero_view_zero_image", 0, 0, 0, 0, 2.0f, {0, 0, 0, 0}},
        // Absurd sizes must clamp rather than overflow the integer conversion.
        Case{"huge_view_clamps", 1e12, 1e12, 0, 0, 2.0f, {2147483647, 2147483647, 0, 0}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
