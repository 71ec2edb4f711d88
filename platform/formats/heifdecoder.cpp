#include "platform/formats/decoders.h"

#include <libheif/heif.h>

#include <memory>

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

void releaseImage(void* image) {
    heif_image_release(static_cast<const heif_image*>(image));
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
    std::unique_ptr<const heif_image_handle, HandleRelease> handle(rawHandle);
    // libheif keeps its own limit on each image's declared size; this one is
    // on what the decoded picture will take.
    if (!withinLimits(heif_image_handle_get_width(handle.get()),
                      heif_image_handle_get_height(handle.get()))) {
        return std::nullopt;
    }
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) {
        return std::nullopt;
    }
    // The rotation, mirroring and crop of the file are applied (the default);
    // pictures of more than 8 bits a channel come as 8.
    options->convert_hdr_to_8bit = 1;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* image = nullptr;
    if (heif_decode_image(handle.get(), &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          options.get())
                .code != heif_error_Ok ||
        image == nullptr) {
        return std::nullopt;
    }
    const int width = heif_image_get_primary_width(image);
    const int height = heif_image_get_primary_height(image);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 4) {
        heif_image_release(image);
        return std::nullopt;
    }
    // The decoded pixels are scaled from where libheif left them; the image
    // goes when the last QImage that shares them does.
    const QImage decoded(pixels, width, height, stride,
                         alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888, releaseImage,
                         image);
    QImage fitted = fittedForDrawing(decoded, drawSize);
    if (fitted.isNull()) {
        return std::nullopt;
    }
    return DecodedPicture{std::move(fitted), QSize(width, height)};
}

} // namespace platform::formats::detail
