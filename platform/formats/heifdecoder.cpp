#include "platform/formats/decoders.h"

#include <libheif/heif.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace platform::formats::detail {

namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

using Handle = std::unique_ptr<const heif_image_handle, HandleRelease>;

void releaseImage(void* image) {
    heif_image_release(static_cast<const heif_image*>(image));
}

// A thumbnail a little short of the drawn size still stands in for the
// picture: a camera's is cut to whole blocks of lines (1616 x 1080 for an
// 8640 x 5760 photo, whose fit to a 1920 x 1080 screen is 1620 x 1080), and
// scaling it up by a quarter of a per cent does not show. In hundredths.
constexpr std::int64_t kThumbnailShortfall = 1;

// Whether a picture of size stands in for one of fullSize drawn at target:
// of the same shape, and covering target but for the shortfall.
bool standsInFor(QSize size, QSize fullSize, QSize target) {
    const std::int64_t w = size.width();
    const std::int64_t h = size.height();
    const std::int64_t fw = fullSize.width();
    const std::int64_t fh = fullSize.height();
    if (w <= 0 || h <= 0 || w > fw || h > fh) {
        return false;
    }
    const bool covers = w * 100 >= target.width() * (100 - kThumbnailShortfall) &&
                        h * 100 >= target.height() * (100 - kThumbnailShortfall);
    const bool sameShape = std::abs(w * fh - h * fw) * 100 <= w * fh * kThumbnailShortfall;
    return covers && sameShape;
}

// The smallest of the primary image's thumbnails that stands in for it at
// target; null when none does.
Handle thumbnailFor(const heif_image_handle* primary, QSize fullSize, QSize target) {
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0 || count > 64) {
        return nullptr;
    }
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    Handle best;
    for (int i = 0; i < listed && i < count; ++i) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[std::size_t(i)], &raw).code !=
                heif_error_Ok ||
            raw == nullptr) {
            continue;
        }
        Handle thumbnail(raw);
        const QSize size(heif_image_handle_get_width(raw), heif_image_handle_get_height(raw));
        if (!standsInFor(size, fullSize, target)) {
            continue;
        }
        if (!best || std::int64_t(size.width()) * size.height() <
                         std::int64_t(heif_image_handle_get_width(best.get())) *
                             heif_image_handle_get_height(best.get())) {
            best = std::move(thumbnail);
        }
    }
    return best;
}

// The image of handle decoded upright in 8 bits a channel; null when it
// cannot be.
QImage decodedImage(const heif_image_handle* handle) {
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) {
        return {};
    }
    // The rotation, mirroring and crop of the file are applied (the default);
    // pictures of more than 8 bits a channel come as 8.
    options->convert_hdr_to_8bit = 1;
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    heif_image* image = nullptr;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          options.get())
                .code != heif_error_Ok ||
        image == nullptr) {
        return {};
    }
    const int width = heif_image_get_primary_width(image);
    const int height = heif_image_get_primary_height(image);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 4) {
        heif_image_release(image);
        return {};
    }
    // The image goes when the last QImage that shares its pixels does.
    return QImage(pixels, width, height, stride,
                  alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888, releaseImage, image);
}

} // namespace

std::optional<DecodedPicture> decodeHeif(const unsigned char* data, std::size_t size,
                                         QSize drawSize) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) {
        return std::nullopt;
    }
    // The threads decode a grid picture's tiles at once, as phones write
    // them; a picture of one HEVC image is decoded on the workers of our own
    // HEVC decoder (hevcdecoder.cpp), at full size, since HEVC has no
    // reduced-size decoding.
    heif_context_set_max_decoding_threads(context.get(), decoderThreads());
    if (heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    // The primary image is the picture itself; the others are its
    // thumbnails, depth maps and the like.
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        return std::nullopt;
    }
    const Handle handle(rawHandle);
    // libheif keeps its own limit on each image's declared size; this one is
    // on what the decoded picture will take.
    const QSize declared(heif_image_handle_get_width(rawHandle),
                         heif_image_handle_get_height(rawHandle));
    if (!withinLimits(declared.width(), declared.height())) {
        return std::nullopt;
    }
    // A thumbnail as big as the drawing, as the preview of a RAW file is
    // used: a camera's 50-megapixel picture takes seconds to decode, its
    // thumbnail a few milliseconds.
    const QSize target = coverSize(declared, drawSize);
    if (target != declared) {
        if (const Handle thumbnail = thumbnailFor(rawHandle, declared, target)) {
            const QImage small = decodedImage(thumbnail.get());
            if (standsInFor(small.size(), declared, target)) {
                QImage fitted = fittedForDrawing(small, target);
                if (!fitted.isNull()) {
                    return DecodedPicture{std::move(fitted), declared};
                }
            }
        }
    }
    // The decoded pixels are scaled from where libheif left them.
    const QImage decoded = decodedImage(rawHandle);
    if (decoded.isNull()) {
        return std::nullopt;
    }
    QImage fitted = fittedForDrawing(decoded, drawSize);
    if (fitted.isNull()) {
        return std::nullopt;
    }
    return DecodedPicture{std::move(fitted), decoded.size()};
}

} // namespace platform::formats::detail
