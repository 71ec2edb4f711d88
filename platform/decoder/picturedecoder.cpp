#include "platform/decoder/picturedecoder.h"

#include "platform/decoder/picturesize.h"
#include "platform/formats/decoders.h"
#include "platform/formats/extraformats.h"
#include "platform/formats/progressivejpeg.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cerrno>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::decoder {

namespace {

using formats::ExtraFormat;

// Enough of the file's start for every format's signature.
constexpr std::size_t kHeadBytes = 4096;

std::vector<unsigned char> readHead(int fd) {
    std::vector<unsigned char> head(kHeadBytes);
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += std::size_t(n);
    }
    head.resize(got);
    return head;
}

// The whole file; throws std::bad_alloc past the memory limit.
bool readWhole(int fd, std::vector<unsigned char>& data) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) {
        return false;
    }
    data.resize(std::size_t(info.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += std::size_t(n);
    }
    data.resize(got);
    return true;
}

QImage fittedTo(QImage image, QSize target) {
    if (!image.isNull() && image.size() != target) {
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

DecodedPixels decodeExtra(ExtraFormat format, int fd, QSize box) {
    DecodedPixels out;
    std::vector<unsigned char> data;
    if (!readWhole(fd, data)) {
        return out;
    }
    std::optional<formats::DecodedPicture> picture =
        formats::decodeExtraFormat(format, data.data(), data.size(), box);
    data = {};
    if (!picture || picture->image.isNull() || picture->fullSize.isEmpty()) {
        return out;
    }
    out.upright = picture->fullSize;
    // The library may give more than the drawing needs; the application
    // holds no more than that.
    const QSize target = sizeForBox(out.upright, box);
    const QSize have = picture->image.size();
    out.pixels = (have.width() > target.width() || have.height() > target.height())
                     ? fittedTo(std::move(picture->image), target)
                     : std::move(picture->image);
    out.status = out.pixels.isNull() ? Status::Unreadable : Status::Decoded;
    return out;
}

// A progressive JPEG is decoded by our own decoder when it is drawn at half
// its size or less: it then holds a quarter of libjpeg's memory or less (for
// a 1080p screen, a 24 MP photo's 72 MB of coefficients become 21 MB).
// nullopt leaves the file to libjpeg.
constexpr int kMostEighthsForOwnJpeg = 4;

std::optional<DecodedPixels> decodeProgressiveJpeg(int fd, QSize box) {
    std::optional<formats::ProgressiveJpeg> jpeg = formats::ProgressiveJpeg::open(fd);
    if (!jpeg) {
        return std::nullopt;
    }
    const int orientation = jpeg->orientation();
    const bool turned = formats::detail::turnsSideways(orientation);
    const QSize stored = jpeg->storedSize();
    DecodedPixels out;
    out.upright = turned ? stored.transposed() : stored;
    const QSize target = sizeForBox(out.upright, box);
    const QSize storedTarget = turned ? target.transposed() : target;
    const int eighths = formats::eighthsToCover(stored, storedTarget);
    if (eighths > kMostEighthsForOwnJpeg) {
        return std::nullopt;
    }
    // Made at the size drawn, with no bigger picture between.
    QImage image = jpeg->decode(eighths, storedTarget);
    if (image.isNull()) {
        return std::nullopt;
    }
    out.pixels = fittedTo(formats::detail::oriented(std::move(image), orientation), target);
    out.status = out.pixels.isNull() ? Status::Unreadable : Status::Decoded;
    return out;
}

DecodedPixels decodeWithQt(int fd, QSize box) {
    DecodedPixels out;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0)) {
        return out;
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        return out;
    }
    const QSize stored = reader.size();
    QSize target;
    if (stored.isValid() && !stored.isEmpty()) {
        const bool turned =
            reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        out.upright = turned ? stored.transposed() : stored;
        target = sizeForBox(out.upright, box);
        if (target != out.upright && reader.supportsOption(QImageIOHandler::ScaledSize)) {
            // Asked of the handler in the file's stored orientation; the JPEG
            // handler then decodes at 1/2, 1/4 or 1/8 scale.
            reader.setScaledSize(turned ? target.transposed() : target);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return out;
    }
    if (!target.isValid()) {
        // A format that tells its size only by decoding.
        out.upright = image.size();
        target = sizeForBox(out.upright, box);
    }
    out.pixels = fittedTo(std::move(image), target);
    out.status = out.pixels.isNull() ? Status::Unreadable : Status::Decoded;
    return out;
}

QByteArray written(const QImage& image, const QByteArray& format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? bytes : QByteArray();
}

QImage readBack(const QByteArray& bytes, QSize scaledTo = {}) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (scaledTo.isValid()) {
        reader.setScaledSize(scaledTo);
    }
    return reader.read();
}

} // namespace

DecodedPixels decodePicture(int fd, QSize box, const std::string& mimeType) {
    try {
        const std::vector<unsigned char> head = readHead(fd);
        const ExtraFormat extra = formats::sniffExtraFormat(head.data(), head.size(), mimeType);
        const bool maybeJpeg =
            head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
        std::optional<DecodedPixels> own;
        if (extra == ExtraFormat::None && maybeJpeg) {
            own = decodeProgressiveJpeg(fd, box);
        }
        DecodedPixels out = own                          ? std::move(*own)
                            : extra == ExtraFormat::None ? decodeWithQt(fd, box)
                                                         : decodeExtra(extra, fd, box);
        out.points = QSizeF(out.upright);
        return out;
    } catch (const std::bad_alloc&) {
        DecodedPixels out;
        out.status = Status::TooBig;
        return out;
    }
}

void warmUp() {
    // The libraries' start, the processor count and our HEVC decoder, while
    // threads may still learn the machine.
    formats::prepareExtraFormats();
    QImage sample(16, 12, QImage::Format_ARGB32);
    sample.fill(Qt::transparent);
    QPainter(&sample).fillRect(2, 2, 8, 6, QColor(200, 40, 40));
    // Each format written and read back loads its plugin and the library
    // behind it, and runs its decoder once.
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        const QByteArray bytes = written(sample, format);
        if (!bytes.isEmpty()) {
            readBack(bytes);
            readBack(bytes, QSize(8, 6));
        }
    }
    // Formats with no writer: a GIF and an SVG with text, whose font is
    // loaded now.
    readBack(
        QByteArray::fromBase64("R0lGODlhAQABAIAAAP8AAAAAACH5BAAAAAAALAAAAAABAAEAAAICRAEAOw=="));
    readBack("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"12\">"
             "<rect width=\"8\" height=\"6\" fill=\"#c00\"/><text y=\"10\">Ag</text></svg>");
    // Data that no format claims asks every plugin in turn.
    readBack("no picture at all, just words");
    // The conversions and the smooth scaling every picture goes through.
    QImage converted = sample.scaled(5, 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    converted.convertTo(QImage::Format_RGB32);
    converted = sample.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The libraries of the other formats, on data they refuse.
    static const unsigned char junk[64] = {};
    for (const ExtraFormat format :
         {ExtraFormat::Heif, ExtraFormat::Avif, ExtraFormat::JpegXl, ExtraFormat::Raw}) {
        formats::decodeExtraFormat(format, junk, sizeof junk, QSize(4, 4));
    }
}

} // namespace platform::decoder
