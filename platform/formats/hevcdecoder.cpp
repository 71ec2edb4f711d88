// HEVC for libheif on several threads: libheif 1.15 starts libde265 with a
// single worker, so one 24-megapixel picture (a single HEVC image, as cameras
// and heif-enc write them) takes seconds on one core however many the machine
// has. This is the same library driven through libheif's decoder plugin
// interface with a worker a processor, registered above libheif's own.
//
// libde265 decodes a picture's rows at once when the encoder wrote it in
// wavefronts (x265's default) or tiles, and filters it (deblocking, SAO) on
// all its workers whatever the stream. A 24-megapixel picture from heif-enc,
// decoded for the screen: 3.1 s with libheif's own use of it, 1.9 s with 2
// workers, 1.3 s with 4, 1.0 s with 8 (bench/heic_bench.cpp).
//
// Its workers are started for each picture and ended with it, inside the
// confined decoder: threads are all the lockdown lets it make.

#include "platform/formats/decoders.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace platform::formats::detail {

namespace {

// Above libheif's own decoders (100), so that this one is chosen.
constexpr int kPriority = 150;

std::atomic<int> workers{1};

struct Decoder {
    de265_decoder_context* context = nullptr;
    bool strict = false;
};

const char kNoError[] = "Success";
const char kNone[] = "";

heif_error ok() {
    return {heif_error_Ok, heif_suberror_Unspecified, kNoError};
}

heif_error failure(heif_suberror_code why, const char* text = kNone) {
    return {heif_error_Decoder_plugin_error, why, text};
}

const char* pluginName() {
    return "libde265 HEVC decoder, on several threads";
}

void initPlugin() {
    de265_init();
}

void deinitPlugin() {
    de265_free();
}

int supports(heif_compression_format format) {
    return format == heif_compression_HEVC ? kPriority : 0;
}

heif_error newDecoder(void** out) {
    auto* decoder = new (std::nothrow) Decoder;
    if (decoder == nullptr) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNone};
    }
    decoder->context = de265_new_decoder();
    if (decoder->context == nullptr) {
        delete decoder;
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNone};
    }
    // Without workers libde265 decodes on the calling thread alone.
    const int count = workers.load(std::memory_order_relaxed);
    if (count > 1 && !de265_isOK(de265_start_worker_threads(decoder->context, count))) {
        de265_free_decoder(decoder->context);
        delete decoder;
        return failure(heif_suberror_Unspecified, "no decoding threads");
    }
    *out = decoder;
    return ok();
}

void freeDecoder(void* raw) {
    auto* decoder = static_cast<Decoder*>(raw);
    de265_free_decoder(decoder->context);
    delete decoder;
}

void setStrict(void* raw, int flag) {
    static_cast<Decoder*>(raw)->strict = flag != 0;
}

// libheif hands over the headers and then the picture, each NAL unit after
// its length in four bytes, big-endian.
heif_error pushData(void* raw, const void* data, std::size_t size) {
    auto* decoder = static_cast<Decoder*>(raw);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 4) {
            return failure(heif_suberror_End_of_data);
        }
        const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) |
                                     (std::uint32_t{bytes[at + 1]} << 16) |
                                     (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
        at += 4;
        if (length > size - at || length > std::uint32_t{INT32_MAX}) {
            return failure(heif_suberror_End_of_data);
        }
        if (!de265_isOK(de265_push_NAL(decoder->context, bytes + at, int(length), 0, nullptr))) {
            return failure(heif_suberror_Unspecified, "the decoder refused the data");
        }
        at += length;
    }
    return ok();
}

heif_chroma chromaOf(de265_chroma chroma) {
    switch (chroma) {
    case de265_chroma_mono:
        return heif_chroma_monochrome;
    case de265_chroma_420:
        return heif_chroma_420;
    case de265_chroma_422:
        return heif_chroma_422;
    case de265_chroma_444:
        return heif_chroma_444;
    }
    return heif_chroma_undefined;
}

// The picture's planes copied into an image of libheif's, with the colours
// the stream declares.
heif_error toHeifImage(const de265_image* picture, heif_image** out) {
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const heif_chroma heifChroma = chromaOf(chroma);
    if (heifChroma == heif_chroma_undefined) {
        return failure(heif_suberror_Unsupported_color_conversion);
    }
    const bool mono = chroma == de265_chroma_mono;
    heif_image* image = nullptr;
    heif_error error = heif_image_create(
        de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
        mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, heifChroma, &image);
    if (error.code != heif_error_Ok) {
        return error;
    }
    const int bits = de265_get_bits_per_pixel(picture, 0);
    const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        const int width = de265_get_image_width(picture, c);
        const int height = de265_get_image_height(picture, c);
        if (de265_get_bits_per_pixel(picture, c) != bits || width <= 0 || height <= 0) {
            heif_image_release(image);
            return failure(heif_suberror_Invalid_image_size);
        }
        error = heif_image_add_plane(image, channels[c], width, height, bits);
        if (error.code != heif_error_Ok) {
            heif_image_release(image);
            return error;
        }
        int fromStride = 0;
        const std::uint8_t* from = de265_get_image_plane(picture, c, &fromStride);
        int toStride = 0;
        std::uint8_t* to = heif_image_get_plane(image, channels[c], &toStride);
        const std::size_t rowBytes = std::size_t(width) * std::size_t((bits + 7) / 8);
        if (from == nullptr || to == nullptr || std::size_t(fromStride) < rowBytes ||
            std::size_t(toStride) < rowBytes) {
            heif_image_release(image);
            return failure(heif_suberror_Invalid_image_size);
        }
        for (int y = 0; y < height; ++y) {
            std::memcpy(to + std::size_t(y) * std::size_t(toStride),
                        from + std::size_t(y) * std::size_t(fromStride), rowBytes);
        }
    }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (nclx != nullptr) {
        // A value libheif does not know stays at its default: the picture is
        // still drawn.
        heif_nclx_color_profile_set_color_primaries(
            nclx, std::uint16_t(de265_get_image_colour_primaries(picture)));
        heif_nclx_color_profile_set_transfer_characteristics(
            nclx, std::uint16_t(de265_get_image_transfer_characteristics(picture)));
        heif_nclx_color_profile_set_matrix_coefficients(
            nclx, std::uint16_t(de265_get_image_matrix_coefficients(picture)));
        nclx->full_range_flag = std::uint8_t(de265_get_image_full_range_flag(picture) != 0);
        heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    *out = image;
    return ok();
}

heif_error decodeImage(void* raw, heif_image** out) {
    auto* decoder = static_cast<Decoder*>(raw);
    *out = nullptr;
    if (!de265_isOK(de265_flush_data(decoder->context))) {
        return failure(heif_suberror_Unspecified);
    }
    // The item holds one picture; should a stream hold more, the last is
    // the one kept, as libheif's own decoder does.
    heif_error result = failure(heif_suberror_Unspecified, "no picture decoded");
    int more = 1;
    while (more != 0) {
        more = 0;
        const de265_error error = de265_decode(decoder->context, &more);
        if (!de265_isOK(error)) {
            break;
        }
        const de265_image* picture = de265_get_next_picture(decoder->context);
        if (picture != nullptr) {
            if (*out != nullptr) {
                heif_image_release(*out);
                *out = nullptr;
            }
            result = toHeifImage(picture, out);
            de265_release_next_picture(decoder->context);
            if (result.code != heif_error_Ok) {
                return result;
            }
        }
    }
    if (decoder->strict && de265_get_warning(decoder->context) != DE265_OK && *out != nullptr) {
        heif_image_release(*out);
        *out = nullptr;
        return failure(heif_suberror_Unspecified, "damaged stream");
    }
    return result;
}

const heif_decoder_plugin kPlugin{
    3,        pluginName,  initPlugin, deinitPlugin,          supports, newDecoder, freeDecoder,
    pushData, decodeImage, setStrict,  "foldershow-libde265",
};

} // namespace

bool registerHevcDecoder(int threads) {
    workers.store(std::clamp(threads, 1, 32), std::memory_order_relaxed);
    return heif_register_decoder_plugin(&kPlugin).code == heif_error_Ok;
}

} // namespace platform::formats::detail
