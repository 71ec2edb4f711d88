// A picture scaled once to where a fade draws it, so that each frame is a
// plain blend of two copies of the screen's size, with no scaling in it.

#include "platform/qt/images/qtimagedata.h"

#include <cmath>

namespace platform::qt {

namespace {

// The largest side of a screen a copy is made for; a larger destination is
// drawn scaled at every frame rather than held whole in memory.
constexpr double kLargestSide = 16384;

} // namespace

void QtImageData::prepareToDraw(Size drawSize) const {
    if (!(drawSize.width >= 1) || !(drawSize.height >= 1) || drawSize.width > kLargestSide ||
        drawSize.height > kLargestSide) {
        return;
    }
    const QSize exact(int(std::lround(drawSize.width)), int(std::lround(drawSize.height)));
    {
        std::lock_guard lock(m_preparedMutex);
        if (m_prepared.size() == exact) {
            return;
        }
    }
    const QImage pixels = pixelsFor(exact);
    if (pixels.isNull()) {
        return;
    }
    // The raster engine blends premultiplied 32-bit pixels, and opaque ones
    // as RGB32, without converting them at every frame.
    const QImage::Format format =
        pixels.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage scaled = pixels.size() == exact
                        ? pixels.convertToFormat(format)
                        : pixels.scaled(exact, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(format);
    std::lock_guard lock(m_preparedMutex);
    m_prepared = std::move(scaled);
}

QImage QtImageData::preparedFor(QSize drawSize) const {
    std::lock_guard lock(m_preparedMutex);
    return m_prepared.size() == drawSize ? m_prepared : QImage();
}

} // namespace platform::qt
