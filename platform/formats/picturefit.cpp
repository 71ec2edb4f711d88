/*
 * Size and orientation steps for decoded pictures, none of which keeps state between calls. A
 * decoder checks the limits before it allocates, then has the finished picture shrunk to cover the
 * drawing area and converted to a 32-bit format. Turning stored pixels upright is separate: a
 * mirror, then a quarter turn for the orientations that swap the sides.
 */
#include "platform/formats/decoders.h"

#include <QTransform>

#include <algorithm>

namespace platform::formats::detail {

// The sides are bounded before they are multiplied.
bool withinLimits(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= kMaxPixels;
}

QSize coverSize(QSize picture, QSize drawSize) {
    const std::int64_t w = picture.width();
    const std::int64_t h = picture.height();
    if (!drawSize.isValid() || drawSize.isEmpty() || w <= 0 || h <= 0) {
        return picture;
    }
    const std::int64_t bw = drawSize.width();
    const std::int64_t bh = drawSize.height();
    // Covering the area would take a scale of one or more here, and pictures are not enlarged.
    if (bw >= w || bh >= h) {
        return picture;
    }
    QSize size;
    // Compares bw / w with bh / h without dividing; the larger scale wins. For 4000 x 2000 in 1000
    // x 1000, 2000000 is less than 4000000, so the height decides: 2000 x 1000.
    if (bw * h >= bh * w) {
        size = QSize(int(bw), int(ceilDiv(h * bw, w)));
    } else {
        size = QSize(int(ceilDiv(w * bh, h)), int(bh));
    }
    return size.boundedTo(picture).expandedTo(QSize(1, 1));
}

QImage fittedForDrawing(QImage picture, QSize drawSize) {
    if (picture.isNull()) {
        return {};
    }
    const QSize target = coverSize(picture.size(), drawSize);
    if (target != picture.size()) {
        picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const QImage::Format format =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (!picture.isNull() && picture.format() != format) {
        picture.convertTo(format);
    }
    // Also catches a scaling that failed and left a null image.
    if (picture.isNull() || picture.format() != format) {
        return {};
    }
    picture.setDevicePixelRatio(1.0);
    return picture;
}

bool turnsSideways(int exifOrientation) {
    return exifOrientation >= 5 && exifOrientation <= 8;
}

QImage oriented(QImage stored, int exifOrientation) {
    // As the orientation tag defines it: a mirror image first, then a quarter
    // turn clockwise.
    bool mirrorLeftRight = false;
    bool mirrorTopBottom = false;
    switch (exifOrientation) {
    case 2: // mirrored left to right
    case 7: // transverse
        mirrorLeftRight = true;
        break;
    case 3: // upside down
    case 8: // a quarter anticlockwise
        mirrorLeftRight = true;
        mirrorTopBottom = true;
        break;
    case 4: // mirrored top to bottom
    case 5: // transposed
        mirrorTopBottom = true;
        break;
    // Orientation 6 comes here too: it needs only the turn below.
    default:
        break;
    }
    if (mirrorLeftRight || mirrorTopBottom) {
        stored = stored.mirrored(mirrorLeftRight, mirrorTopBottom);
    }
    // For 8, the half turn above plus this quarter makes 270 degrees clockwise.
    if (turnsSideways(exifOrientation) && !stored.isNull()) {
        stored = stored.transformed(QTransform().rotate(90));
    }
    return stored;
}

} // namespace platform::formats::detail
