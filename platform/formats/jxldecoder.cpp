/*
 * Turns a JPEG XL file held in memory into a picture sized for drawing, by stepping libjxl through
 * its events. Runner, events and input are set before the first step. Basic info then sizes the
 * image, the buffer request lends libjxl that image's own memory, and the full-image event ends
 * the loop. Any failed call or other status gives nullopt, and the owning pointers free the
 * decoder and runner on every return.
 */
#include "platform/formats/decoders.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <memory>

namespace platform::formats::detail {

namespace {

struct DecoderDestroy {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
// The runner is an opaque void pointer, which unique_ptr cannot delete without being told how.
struct RunnerDestroy {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

} // namespace

std::optional<DecodedPicture> decodeJpegXl(const unsigned char* data, std::size_t size,
                                           QSize drawSize) {
    std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) {
        return std::nullopt;
    }
    std::unique_ptr<void, RunnerDestroy> runner;
    // With one thread no runner is set, and libjxl works on the calling thread.
    if (const int threads = decoderThreads(); threads > 1) {
        runner.reset(JxlThreadParallelRunnerCreate(nullptr, std::size_t(threads)));
        if (!runner || JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner,
                                                   runner.get()) != JXL_DEC_SUCCESS) {
            return std::nullopt;
        }
    }
    // The decoder applies the file's orientation: it is not told to keep it.
    if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    // No more bytes will follow, so a file cut short ends in the default case below.
    JxlDecoderCloseInput(decoder.get());

    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    QImage upright;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            // The limits are checked before the sizes are narrowed to int and memory is taken for
            // them.
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS ||
                !withinLimits(info.xsize, info.ysize)) {
                return std::nullopt;
            }
            // Since the decoder turns the pixels, the size it tells is
            // upright already.
            upright =
                QImage(int(info.xsize), int(info.ysize),
                       info.alpha_bits > 0 ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
            if (upright.isNull()) {
                return std::nullopt;
            }
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t needed = 0;
            // libjxl writes straight into the image, so both must agree on the layout. Four bytes
            // a pixel leave no padding in either: 100 x 50 pixels need 20000 bytes.
            if (upright.isNull() ||
                JxlDecoderImageOutBufferSize(decoder.get(), &format, &needed) != JXL_DEC_SUCCESS ||
                needed != std::size_t(upright.sizeInBytes()) ||
                JxlDecoderSetImageOutBuffer(decoder.get(), &format, upright.bits(), needed) !=
                    JXL_DEC_SUCCESS) {
                return std::nullopt;
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE: {
            // The first frame of an animation is the picture.
            const QSize fullSize = upright.size();
            // The move empties upright, so its size had to be taken first.
            QImage picture = fittedForDrawing(std::move(upright), drawSize);
            if (picture.isNull()) {
                return std::nullopt;
            }
            return DecodedPicture{std::move(picture), fullSize};
        }
        default:
            // An error, or the end of the input before a whole frame.
            return std::nullopt;
        }
    }
}

} // namespace platform::formats::detail
