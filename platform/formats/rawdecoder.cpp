#include "platform/formats/decoders.h"

#include <libraw/libraw.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <memory>

namespace platform::formats::detail {

namespace {

// LibRaw's flip (dcraw's bits: 4 swaps the sides, 2 and 1 mirror) as the
// orientation tag it was read from.
int orientationOfFlip(int flip) {
    switch (flip) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 5;
    case 5:
        return 8;
    case 6:
        return 6;
    case 7:
        return 7;
    default:
        return 1;
    }
}

// The default handler writes to standard error; a damaged file is told by
// the result alone.
void ignoreDataError(void* /*data*/, const char* /*file*/, const int /*offset*/) {}

void freeProcessed(void* image) {
    LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(image));
}

bool covers(QSize size, QSize target) {
    return size.width() >= target.width() && size.height() >= target.height();
}

// The embedded preview, upright and fitted, when it is at least target
// (upright) in size; else null.
QImage previewFor(LibRaw& raw, int orientation, QSize target) {
    if (raw.unpack_thumb() != LIBRAW_SUCCESS) {
        return {};
    }
    const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
    const bool sideways = turnsSideways(orientation);
    const QSize storedTarget = sideways ? target.transposed() : target;
    QImage stored;
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG && thumb.thumb != nullptr && thumb.tlength > 0) {
        QByteArray bytes = QByteArray::fromRawData(thumb.thumb, qsizetype(thumb.tlength));
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::ReadOnly)) {
            return {};
        }
        QImageReader reader(&buffer, "jpeg");
        // The raw file's orientation is the preview's too; a tag inside the
        // preview, if any, is not read twice.
        reader.setAutoTransform(false);
        const QSize size = reader.size();
        if (!size.isValid() || !covers(size, storedTarget) ||
            !withinLimits(size.width(), size.height())) {
            return {};
        }
        const QSize scaled = coverSize(size, storedTarget);
        if (scaled != size) {
            reader.setScaledSize(scaled);
        }
        stored = reader.read();
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP) {
        if (!covers(QSize(thumb.twidth, thumb.theight), storedTarget)) {
            return {};
        }
        int error = 0;
        libraw_processed_image_t* image = raw.dcraw_make_mem_thumb(&error);
        if (image == nullptr) {
            return {};
        }
        if (image->colors != 3 || image->bits != 8 || image->width == 0 || image->height == 0 ||
            image->data_size < unsigned(image->width) * image->height * 3u) {
            LibRaw::dcraw_clear_mem(image);
            return {};
        }
        stored = QImage(image->data, image->width, image->height, qsizetype(image->width) * 3,
                        QImage::Format_RGB888, freeProcessed, image);
    }
    if (stored.isNull() || !covers(stored.size(), storedTarget)) {
        return {};
    }
    return oriented(fittedForDrawing(std::move(stored), storedTarget), orientation);
}

// The raw data developed, upright and fitted: at half size when that still
// covers target.
QImage developed(LibRaw& raw, QSize stored, QSize target, QSize drawSize) {
    libraw_output_params_t& params = raw.imgdata.params;
    params.output_bps = 8;
    params.use_camera_wb = 1;
    const bool sideways = turnsSideways(orientationOfFlip(raw.imgdata.sizes.flip));
    const QSize half(stored.width() / 2, stored.height() / 2);
    params.half_size = covers(sideways ? half.transposed() : half, target) ? 1 : 0;
    if (raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS) {
        return {};
    }
    int error = 0;
    libraw_processed_image_t* image = raw.dcraw_make_mem_image(&error);
    if (image == nullptr) {
        return {};
    }
    // Rows of colors bytes a pixel, with nothing between them.
    QImage::Format format = QImage::Format_Invalid;
    if (image->colors == 3) {
        format = QImage::Format_RGB888;
    } else if (image->colors == 1) {
        format = QImage::Format_Grayscale8;
    }
    const qsizetype rowBytes = qsizetype(image->width) * image->colors;
    if (format == QImage::Format_Invalid || image->type != LIBRAW_IMAGE_BITMAP ||
        image->bits != 8 || image->width == 0 || image->height == 0 ||
        qsizetype(image->data_size) < rowBytes * image->height) {
        LibRaw::dcraw_clear_mem(image);
        return {};
    }
    // Already turned upright by LibRaw.
    const QImage upright(image->data, image->width, image->height, rowBytes, format, freeProcessed,
                         image);
    return fittedForDrawing(upright, drawSize);
}

} // namespace

std::optional<DecodedPicture> decodeRaw(const unsigned char* data, std::size_t size,
                                        QSize drawSize) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler(ignoreDataError, nullptr);
    // LibRaw keeps its own limit on what a file makes it allocate
    // (max_raw_memory_mb), and only reads from the buffer it is given.
    if (raw->open_buffer(const_cast<unsigned char*>(data), size) != LIBRAW_SUCCESS) {
        return std::nullopt;
    }
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    const QSize stored(sizes.width, sizes.height);
    if (!withinLimits(stored.width(), stored.height())) {
        return std::nullopt;
    }
    const int orientation = orientationOfFlip(sizes.flip);
    const QSize fullSize = turnsSideways(orientation) ? stored.transposed() : stored;
    const QSize target = coverSize(fullSize, drawSize);

    QImage picture = previewFor(*raw, orientation, target);
    if (picture.isNull()) {
        picture = developed(*raw, stored, target, drawSize);
    }
    if (picture.isNull()) {
        return std::nullopt;
    }
    return DecodedPicture{std::move(picture), fullSize};
}

} // namespace platform::formats::detail
