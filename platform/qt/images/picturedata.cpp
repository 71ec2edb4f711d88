// A decoded picture and when its pixels serve a drawing.

#include "platform/qt/images/picturedata.h"

#include "platform/decoder/picturesize.h"

#include <utility>

namespace platform::qt {

namespace {

// Pixels to draw into destinations of a little more or less than target:
// the painter scales them on the way.
bool closeTo(QSize pixels, QSize target) {
    return pixels.width() >= target.width() && pixels.height() >= target.height() &&
           pixels.width() <= target.width() + 2 && pixels.height() <= target.height() + 2;
}

} // namespace

PictureData::PictureData(Token, DecoderProcess::Picture picture, bool forBox, FileDescriptor fd,
                         std::shared_ptr<DecoderProcess> decoder, std::string mimeType)
    : m_upright(picture.upright), m_points(picture.points), m_fd(std::move(fd)),
      m_decoder(std::move(decoder)), m_mimeType(std::move(mimeType)),
      m_pixels(std::move(picture.pixels)), m_forBox(forBox) {}

std::shared_ptr<PictureData> PictureData::decode(FileDescriptor fd, QSize box, bool forBox,
                                                 std::shared_ptr<DecoderProcess> decoder,
                                                 std::string mimeType,
                                                 std::chrono::milliseconds deadline) {
    DecoderProcess::Picture picture = decoder->decode(fd.get(), box, mimeType, deadline);
    if (!picture.decoded) {
        return nullptr;
    }
    return std::make_shared<PictureData>(Token{}, std::move(picture), forBox, std::move(fd),
                                         std::move(decoder), std::move(mimeType));
}

QImage PictureData::pixelsFor(QSize drawSize) const {
    const QSize target = decoder::coverSize(m_upright, drawSize);
    std::lock_guard lock(m_mutex);
    if (serves(target)) {
        return m_pixels;
    }
    // Drawn at a size it was not decoded for: decoded again at this one,
    // waiting for the decoder. The show never gets here, since it has each
    // slide prepared at the size of the view it fills.
    DecoderProcess::Picture again = m_decoder->decode(m_fd.get(), target, m_mimeType);
    if (again.decoded && again.upright == m_upright) {
        m_pixels = std::move(again.pixels);
        m_forBox = false;
    }
    return m_pixels;
}

std::int64_t PictureData::pixelBytes() const {
    std::lock_guard lock(m_mutex);
    return m_pixels.sizeInBytes();
}

bool PictureData::isReadyFor(QSize box) const {
    std::lock_guard lock(m_mutex);
    return serves(decoder::sizeForBox(m_upright, box));
}

bool PictureData::serves(QSize target) const {
    if (m_pixels.isNull()) {
        return false;
    }
    if (!m_forBox) {
        return closeTo(m_pixels.size(), target);
    }
    return m_pixels.size() == m_upright ||
           (m_pixels.width() >= target.width() && m_pixels.height() >= target.height());
}

} // namespace platform::qt
