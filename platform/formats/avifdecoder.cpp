#include "platform/formats/decoders.h"

#include <avif/avif.h>

#include <QTransform>

#include <memory>

namespace platform::formats::detail {

namespace {

struct DecoderDestroy {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

} // namespace

std::optional<DecodedPicture> decodeAvif(const unsigned char* data, std::size_t size,
                                         QSize drawSize) {
    std::unique_ptr<avifDecoder, DecoderDestroy> decoder(avifDecoderCreate());
    if (!decoder) {
        return std::nullopt;
    }
    decoder->maxThreads = decoderThreads();
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // libavif keeps its own limits on the declared size (imageSizeLimit,
    // imageDimensionLimit); the pixels converted here are checked below.
    if (avifDecoderSetIOMemory(decoder.get(), data, size) != AVIF_RESULT_OK ||
        avifDecoderParse(decoder.get()) != AVIF_RESULT_OK ||
        avifDecoderNextImage(decoder.get()) != AVIF_RESULT_OK) {
        return std::nullopt;
    }
    const avifImage* image = decoder->image;
    if (image == nullptr || !withinLimits(image->width, image->height)) {
        return std::nullopt;
    }
    const bool alpha = image->alphaPlane != nullptr;
    QImage stored(int(image->width), int(image->height),
                  alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (stored.isNull()) {
        return std::nullopt;
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.pixels = stored.bits();
    rgb.rowBytes = static_cast<uint32_t>(stored.bytesPerLine());
    if (avifImageYUVToRGB(image, &rgb) != AVIF_RESULT_OK) {
        return std::nullopt;
    }

    // libavif reports the file's rotation and mirroring and leaves them to its
    // caller. They apply in that order: a turn of angle quarters
    // anticlockwise, then the mirror image.
    const int quarters =
        (image->transformFlags & AVIF_TRANSFORM_IROT) != 0 ? image->irot.angle % 4 : 0;
    const bool mirror = (image->transformFlags & AVIF_TRANSFORM_IMIR) != 0;
    const bool sideways = quarters % 2 == 1;
    const QSize storedSize = stored.size();
    const QSize fullSize = sideways ? storedSize.transposed() : storedSize;
    QImage picture = fittedForDrawing(
        std::move(stored), sideways && drawSize.isValid() ? drawSize.transposed() : drawSize);
    if (quarters != 0 && !picture.isNull()) {
        picture = picture.transformed(QTransform().rotate(-90.0 * quarters));
    }
    if (mirror && !picture.isNull()) {
        // mode 0 exchanges top and bottom, 1 left and right.
        const bool leftRight = image->imir.mode == 1;
        picture = picture.mirrored(leftRight, !leftRight);
    }
    if (picture.isNull()) {
        return std::nullopt;
    }
    return DecodedPicture{std::move(picture), fullSize};
}

} // namespace platform::formats::detail
