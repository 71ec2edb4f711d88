#include "slideshow/slidegeometry.h"

SlideGeometry slideGeometry(double /*viewWidth*/, double /*viewHeight*/, int /*pixelsWide*/,
                            int /*pixelsHigh*/) {
    return {};
}
