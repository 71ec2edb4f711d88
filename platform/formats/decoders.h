#pragma once

// What the format decoders share: the size they decode at, the format they
// hand over, the orientation and the limits they keep.

#include "platform/formats/extraformats.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::formats::detail {

// The most pixels a decoder allocates for a picture of a file's declared
// size, where the library asks its caller for the memory or lets it set a
// limit: a guard against a few bytes that declare a huge picture. A real
// photo stays far below it (a 200 MP camera picture is 2e8); the helper's
// address-space limit is what stops what passes it.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;
constexpr int kMaxSide = 1 << 16;

bool withinLimits(std::int64_t width, std::int64_t height);

// a / b rounded up, for sizes (a >= 0, b > 0).
inline std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

// The smallest size of picture's shape that covers drawSize in both
// directions, rounded up; the picture's own size when drawSize is not smaller
// or not valid.
QSize coverSize(QSize picture, QSize drawSize);

// picture, smoothly scaled down to coverSize when it is bigger, in the format
// the painter draws fastest. Null when picture is null or memory ran out.
QImage fittedForDrawing(QImage picture, QSize drawSize);

// An orientation as the EXIF Orientation tag numbers them (1 upright, 6 turned
// a quarter clockwise to be upright...) applied to a picture as stored.
QImage oriented(QImage stored, int exifOrientation);
// Whether that orientation swaps width and height.
bool turnsSideways(int exifOrientation);

// The number of threads a decoder may use, learnt by prepareExtraFormats().
int decoderThreads();

// Puts libheif's HEVC decoding on libavcodec with this many threads, in
// place of libheif's own single-threaded use of libde265. Call after
// heif_init() and before the lockdown; whether libheif took it.
bool registerHevcDecoder(int threads);

std::optional<DecodedPicture> decodeHeif(const unsigned char* data, std::size_t size,
                                         QSize drawSize);
std::optional<DecodedPicture> decodeAvif(const unsigned char* data, std::size_t size,
                                         QSize drawSize);
std::optional<DecodedPicture> decodeJpegXl(const unsigned char* data, std::size_t size,
                                           QSize drawSize);
std::optional<DecodedPicture> decodeRaw(const unsigned char* data, std::size_t size,
                                        QSize drawSize);

} // namespace platform::formats::detail
