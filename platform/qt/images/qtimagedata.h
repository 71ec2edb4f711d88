#pragma once

// What the Qt side draws from: pixels for a drawing size.

#include "platform/image.h"

#include <QImage>
#include <QSize>

namespace platform::qt {

// An image file's content on the Qt side: its upright pixel size, and the
// pixels, decoded at a size no larger than needed for drawing.
class QtImageData : public ImageData {
public:
    ~QtImageData() override = default;
    // The pixels to draw into a destination of drawSize device pixels: the
    // upright image, decoded at drawSize or larger (never larger than the
    // file's own size), or a null QImage when the file cannot be decoded.
    virtual QImage pixelsFor(QSize drawSize) const = 0;
};

} // namespace platform::qt
