#pragma once

// What the Qt side draws from: pixels for a drawing size, and a copy scaled
// once for a fade's frames.

#include "platform/image.h"

#include <QImage>
#include <QSize>

#include <mutex>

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

    // Scales the pixels for drawSize (in device pixels, taken as whole
    // pixels) to exactly that size, once, in the form the screen blends
    // fastest; kept until readied for another size.
    void prepareToDraw(Size drawSize) const override;
    // The copy prepareToDraw() made for exactly drawSize, or a null QImage.
    QImage preparedFor(QSize drawSize) const;

private:
    mutable std::mutex m_preparedMutex;
    mutable QImage m_prepared;
};

} // namespace platform::qt
