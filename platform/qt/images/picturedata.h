#pragma once

// A picture as the decoder process gave it: its upright size and the pixels
// decoded for one drawing size, decoded again when drawn at a size they do
// not serve.

#include "platform/qt/images/decoderprocess.h"
#include "platform/qt/images/filestamp.h"
#include "platform/qt/images/qtimagedata.h"

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>
#include <mutex>
#include <string>

namespace platform::qt {

class PictureData final : public QtImageData {
    struct Token {};

public:
    // forBox: the pixels were decoded for drawing into a view of the box a
    // hint named, and serve every drawing they cover; otherwise only
    // drawings of about their own size.
    PictureData(Token, DecoderProcess::Picture picture, bool forBox, FileDescriptor fd,
                std::shared_ptr<DecoderProcess> decoder, std::string mimeType);

    // The file at fd, decoded for box; null when the decoder gave nothing.
    // Waits for the decoder.
    static std::shared_ptr<PictureData>
    decode(FileDescriptor fd, QSize box, bool forBox, std::shared_ptr<DecoderProcess> decoder,
           std::string mimeType, std::chrono::milliseconds deadline = DecoderProcess::kDeadline);

    int pixelsWide() const override { return m_upright.width(); }
    int pixelsHigh() const override { return m_upright.height(); }
    Size size() const override { return {m_points.width(), m_points.height()}; }

    QImage pixelsFor(QSize drawSize) const override;

    // The memory its pixels take.
    std::int64_t pixelBytes() const;

    // Whether the pixels serve a drawing into box as a hint names it.
    bool isReadyFor(QSize box) const;

private:
    bool serves(QSize target) const;

    const QSize m_upright;
    const QSizeF m_points;
    const FileDescriptor m_fd;
    const std::shared_ptr<DecoderProcess> m_decoder;
    const std::string m_mimeType;

    mutable std::mutex m_mutex;
    mutable QImage m_pixels;
    mutable bool m_forBox;
};

} // namespace platform::qt
