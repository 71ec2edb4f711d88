#include "slideshow/slidegeometry.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Truncates toward zero into 32 bits. Out-of-range and NaN values cannot be
// converted directly without undefined behaviour; they only arise from
// absurd view or image sizes, so clamping is enough.
std::int32_t truncateToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    if (value >= kMax) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= kMin) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(std::trunc(value));
}

} // namespace

SlideGeometry slideGeometry(double viewWidth, double viewHeight, int pixelsWide, int pixelsHigh) {
    // The ratios are divided in double and rounded to float, and the minimum
    // is taken in float: that rounding is what makes 800x600 on 960x540 come
    // out one pixel short (719x539), and the slides must match it. A zero
    // pixel size gives an infinite ratio, and 0/0 a NaN that fminf passes
    // over, so an unreadable image always ends at the 2.0 cap.
    const float rw = static_cast<float>(viewWidth / static_cast<double>(pixelsWide));
    const float rh = static_cast<float>(viewHeight / static_cast<double>(pixelsHigh));
    const float scale = std::fmin(std::fmin(rw, rh), 2.0f);
    const double s = static_cast<double>(scale);

    const std::int32_t dw = truncateToInt32(static_cast<double>(pixelsWide) * s);
    const std::int32_t dh = truncateToInt32(static_cast<double>(pixelsHigh) * s);
    const std::int32_t dx = truncateToInt32((viewWidth - static_cast<double>(dw)) * 0.5);
    const std::int32_t dy = truncateToInt32((viewHeight - static_cast<double>(dh)) * 0.5);

    return {scale,
            {static_cast<double>(dx), static_cast<double>(dy), static_cast<double>(dw),
             static_cast<double>(dh)}};
}
