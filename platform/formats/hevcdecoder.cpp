// HEVC for libheif on several threads: libheif 1.15 starts libde265 with a
// single worker, so one 24-megapixel picture (a single HEVC image, as cameras
// and heif-enc write them) takes seconds on one core however many the machine
// has. This is libavcodec's HEVC decoder, registered with libheif through its
// decoder plugin interface above libheif's own, decoding the picture's rows
// at once on a thread each (slice threads follow the wavefronts that x265
// writes by default).
//
// Chosen by measurement on a 24-megapixel picture from heif-enc, on a busy
// 15-core machine. The HEVC decoding alone, to its planes:
//   libde265 as libheif 1.15 uses it (one worker):  2.7 s
//   libde265 with 2 / 8 workers:                     1.5 s / 0.8 s
//   libavcodec on 1 / 2 / 8 threads:                 1.2 s / 0.7 s / 0.45 s
// The whole decode for a 1920 x 1080 screen (bench/heic_bench.cpp), where
// libheif's conversion to RGB and the scaling add about 0.4 s: 3.0 s with
// libheif's own decoder, 2.0 s / 1.0 s with libde265 on 2 / 8 workers,
// 1.5 s / 1.2 s / 0.9 s with libavcodec on 1 / 2 / 8 threads. libavcodec is
// quicker on few threads above all, which is what a 2-core machine running
// several decoders gets.
//
// Its threads are started for each picture and ended with it, inside the
// confined decoder: threads are all the lockdown lets it make. Its log is
// silenced: a damaged file is told by the result alone.

#include "platform/formats/decoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace platform::formats::detail {

namespace {

// Above libheif's own decoders (100), so that this one is chosen.
constexpr int kPriority = 150;

std::atomic<int> workers{1};

struct Decoder {
    // The NAL units with start codes before each, as libavcodec reads a
    // stream without a container.
    std::vector<std::uint8_t> stream;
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

heif_error noMemory() {
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNone};
}

const char* pluginName() {
    return "libavcodec HEVC decoder, on several threads";
}

void initPlugin() {
    av_log_set_level(AV_LOG_QUIET);
}

int supports(heif_compression_format format) {
    return format == heif_compression_HEVC ? kPriority : 0;
}

heif_error newDecoder(void** out) {
    auto* decoder = new (std::nothrow) Decoder;
    if (decoder == nullptr) {
        return noMemory();
    }
    *out = decoder;
    return ok();
}

void freeDecoder(void* raw) {
    delete static_cast<Decoder*>(raw);
}

void setStrict(void* raw, int flag) {
    static_cast<Decoder*>(raw)->strict = flag != 0;
}

// libheif hands over the headers and then the picture, each NAL unit after
// its length in four bytes, big-endian.
heif_error pushData(void* raw, const void* data, std::size_t size) {
    auto* decoder = static_cast<Decoder*>(raw);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    static constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
    try {
        std::size_t at = 0;
        while (at < size) {
            if (size - at < 4) {
                return failure(heif_suberror_End_of_data);
            }
            const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) |
                                         (std::uint32_t{bytes[at + 1]} << 16) |
                                         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
            at += 4;
            if (length > size - at) {
                return failure(heif_suberror_End_of_data);
            }
            decoder->stream.insert(decoder->stream.end(), kStartCode, kStartCode + 4);
            decoder->stream.insert(decoder->stream.end(), bytes + at, bytes + at + length);
            at += length;
        }
    } catch (const std::bad_alloc&) {
        return noMemory();
    }
    return ok();
}

struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// The frame's planes copied into an image of libheif's, with the colours the
// stream declares; only the planar YCbCr and grey layouts HEVC decodes to.
heif_error toHeifImage(const AVFrame& frame, heif_image** out) {
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    if (layout == nullptr || (layout->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                               AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_ALPHA)) != 0) {
        return failure(heif_suberror_Unsupported_color_conversion);
    }
    const bool mono = layout->nb_components == 1;
    heif_chroma chroma = heif_chroma_undefined;
    if (mono) {
        chroma = heif_chroma_monochrome;
    } else if (layout->nb_components == 3 && (layout->flags & AV_PIX_FMT_FLAG_PLANAR) != 0) {
        if (layout->log2_chroma_w == 1 && layout->log2_chroma_h == 1) {
            chroma = heif_chroma_420;
        } else if (layout->log2_chroma_w == 1 && layout->log2_chroma_h == 0) {
            chroma = heif_chroma_422;
        } else if (layout->log2_chroma_w == 0 && layout->log2_chroma_h == 0) {
            chroma = heif_chroma_444;
        }
    }
    const int bits = layout->comp[0].depth;
    if (chroma == heif_chroma_undefined || bits < 8 || bits > 16 || frame.width <= 0 ||
        frame.height <= 0) {
        return failure(heif_suberror_Unsupported_color_conversion);
    }
    heif_image* image = nullptr;
    heif_error error = heif_image_create(frame.width, frame.height,
                                         mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                         chroma, &image);
    if (error.code != heif_error_Ok) {
        return error;
    }
    const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const std::size_t sampleBytes = bits > 8 ? 2 : 1;
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        const int shiftW = c == 0 ? 0 : layout->log2_chroma_w;
        const int shiftH = c == 0 ? 0 : layout->log2_chroma_h;
        const int width = AV_CEIL_RSHIFT(frame.width, shiftW);
        const int height = AV_CEIL_RSHIFT(frame.height, shiftH);
        // Samples of more than 8 bits sit in two bytes, little-endian, in
        // both libraries.
        error = heif_image_add_plane(image, channels[c], width, height, bits);
        if (error.code != heif_error_Ok) {
            heif_image_release(image);
            return error;
        }
        int toStride = 0;
        std::uint8_t* to = heif_image_get_plane(image, channels[c], &toStride);
        const std::uint8_t* from = frame.data[c];
        const std::size_t rowBytes = std::size_t(width) * sampleBytes;
        if (from == nullptr || to == nullptr || frame.linesize[c] < 0 ||
            std::size_t(frame.linesize[c]) < rowBytes || std::size_t(toStride) < rowBytes ||
            layout->comp[c].depth != bits) {
            heif_image_release(image);
            return failure(heif_suberror_Invalid_image_size);
        }
        for (int y = 0; y < height; ++y) {
            std::memcpy(to + std::size_t(y) * std::size_t(toStride),
                        from + std::size_t(y) * std::size_t(frame.linesize[c]), rowBytes);
        }
    }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (nclx != nullptr) {
        // libavcodec numbers these as the stream does (ITU-T H.273); a value
        // libheif does not know stays at its default, and the picture is
        // still drawn.
        heif_nclx_color_profile_set_color_primaries(nclx, std::uint16_t(frame.color_primaries));
        heif_nclx_color_profile_set_transfer_characteristics(nclx, std::uint16_t(frame.color_trc));
        heif_nclx_color_profile_set_matrix_coefficients(nclx, std::uint16_t(frame.colorspace));
        nclx->full_range_flag = std::uint8_t(frame.color_range == AVCOL_RANGE_JPEG);
        heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    *out = image;
    return ok();
}

heif_error decodeImage(void* raw, heif_image** out) {
    auto* decoder = static_cast<Decoder*>(raw);
    *out = nullptr;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (codec == nullptr || decoder->stream.empty() || decoder->stream.size() > INT32_MAX) {
        return failure(heif_suberror_Unspecified, "no HEVC decoder");
    }
    const std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!context || !packet || !frame ||
        av_new_packet(packet.get(), int(decoder->stream.size())) != 0) {
        return noMemory();
    }
    std::memcpy(packet->data, decoder->stream.data(), decoder->stream.size());
    decoder->stream = {};
    // One picture: its rows on several threads; frame threads would only
    // hold it back.
    context->thread_count = workers.load(std::memory_order_relaxed);
    context->thread_type = FF_THREAD_SLICE;
    if (decoder->strict) {
        context->err_recognition |= AV_EF_EXPLODE;
    }
    if (avcodec_open2(context.get(), codec, nullptr) != 0 ||
        avcodec_send_packet(context.get(), packet.get()) != 0 ||
        avcodec_send_packet(context.get(), nullptr) != 0) {
        return failure(heif_suberror_Unspecified, "the decoder refused the data");
    }
    if (avcodec_receive_frame(context.get(), frame.get()) != 0) {
        return failure(heif_suberror_Unspecified, "no picture decoded");
    }
    return toHeifImage(*frame, out);
}

const heif_decoder_plugin kPlugin{
    3,
    pluginName,
    initPlugin,
    nullptr,
    supports,
    newDecoder,
    freeDecoder,
    pushData,
    decodeImage,
    setStrict,
    "foldershow-libavcodec",
};

} // namespace

bool registerHevcDecoder(int threads) {
    workers.store(std::clamp(threads, 1, 32), std::memory_order_relaxed);
    return heif_register_decoder_plugin(&kPlugin).code == heif_error_Ok;
}

} // namespace platform::formats::detail
