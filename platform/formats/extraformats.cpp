#include "platform/formats/extraformats.h"

#include "platform/formats/decoders.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace platform::formats {

namespace {

std::atomic<int> threads{1};

} // namespace

namespace detail {

int decoderThreads() {
    return threads.load(std::memory_order_relaxed);
}

} // namespace detail

void prepareExtraFormats() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libheif registers its codecs here; without it, on its first use.
        heif_init(nullptr);
        // Counting processors reads /sys, which the confined decoder cannot.
        const unsigned processors = std::thread::hardware_concurrency();
        threads.store(int(std::clamp(processors, 1u, 8u)), std::memory_order_relaxed);
        detail::registerHevcDecoder(detail::decoderThreads());
        // Qt loads its JPEG plugin, which reads the previews of RAW files,
        // from disk on its first use.
        QByteArray jpeg;
        QBuffer out(&jpeg);
        QImage tiny(8, 8, QImage::Format_RGB32);
        tiny.fill(Qt::black);
        if (out.open(QIODevice::WriteOnly) && tiny.save(&out, "jpeg")) {
            QBuffer in(&jpeg);
            in.open(QIODevice::ReadOnly);
            QImageReader(&in, "jpeg").read();
        }
    });
}

std::optional<DecodedPicture> decodeExtraFormat(ExtraFormat format, const unsigned char* data,
                                                std::size_t size, QSize drawSize) {
    if (data == nullptr || size == 0) {
        return std::nullopt;
    }
    // A picture too big for the memory left is a picture that cannot be
    // shown, not the end of the decoder.
    try {
        switch (format) {
        case ExtraFormat::Heif:
            return detail::decodeHeif(data, size, drawSize);
        case ExtraFormat::Avif:
            return detail::decodeAvif(data, size, drawSize);
        case ExtraFormat::JpegXl:
            return detail::decodeJpegXl(data, size, drawSize);
        case ExtraFormat::Raw:
            return detail::decodeRaw(data, size, drawSize);
        case ExtraFormat::None:
            break;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace platform::formats
