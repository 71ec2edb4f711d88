#pragma once

#include <QSize>

#include <algorithm>
#include <cstdint>

// The sizes a picture is decoded at, as the decoder picks them and the
// application checks them.
namespace platform::decoder {

inline std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

inline QSize clampTo(QSize size, QSize limit) {
    return {std::clamp(size.width(), 1, limit.width()),
            std::clamp(size.height(), 1, limit.height())};
}

// The smallest size of the image's shape that is at least box in both
// directions; never more than the image itself.
inline QSize coverSize(QSize image, QSize box) {
    const std::int64_t w = image.width();
    const std::int64_t h = image.height();
    const std::int64_t bw = std::max(box.width(), 1);
    const std::int64_t bh = std::max(box.height(), 1);
    if (bw >= w || bh >= h) {
        return image;
    }
    if (bw * h >= bh * w) {
        return clampTo(QSize(int(bw), int(ceilDiv(h * bw, w))), image);
    }
    return clampTo(QSize(int(ceilDiv(w * bh, h)), int(bh)), image);
}

// The size of the image's shape that fills box in one direction and fits in
// the other, rounded up; never more than the image itself.
inline QSize fitSize(QSize image, QSize box) {
    const std::int64_t w = image.width();
    const std::int64_t h = image.height();
    const std::int64_t bw = std::max(box.width(), 1);
    const std::int64_t bh = std::max(box.height(), 1);
    if (bw >= w && bh >= h) {
        return image;
    }
    if (bw * h <= bh * w) {
        return clampTo(QSize(int(bw), int(ceilDiv(h * bw, w))), image);
    }
    return clampTo(QSize(int(ceilDiv(w * bh, h)), int(bh)), image);
}

// The pixels to make for drawing into box: box is either the drawing's own
// size (of the image's shape, to a pixel) or the view the image is fitted
// into. An empty box asks for the whole image.
inline QSize sizeForBox(QSize image, QSize box) {
    if (box.width() <= 0 || box.height() <= 0) {
        return image;
    }
    const QSize cover = coverSize(image, box);
    if (cover.width() <= box.width() + 1 && cover.height() <= box.height() + 1) {
        return cover;
    }
    return fitSize(image, box);
}

} // namespace platform::decoder
