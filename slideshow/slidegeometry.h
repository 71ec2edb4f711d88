#pragma once

#include "platform/geometry.h"

// Where a slide's image goes in a view, and at what scale.
struct SlideGeometry {
    float scale = 0;
    platform::Rect destination;
};

// Scale to fit, at most 2x the pixel size, centred from the view's own origin.
SlideGeometry slideGeometry(double viewWidth, double viewHeight, int pixelsWide, int pixelsHigh);
