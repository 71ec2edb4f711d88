#pragma once

#include "platform/decoder/protocol.h"

#include <QImage>
#include <QSize>

#include <string>

namespace platform::decoder {

struct DecodedPixels {
    Status status = Status::Unreadable;
    QSize upright; // the whole picture, upright
    QSizeF points; // its own size in points
    QImage pixels; // upright, in a layout of PixelFormat, at the size asked for
};

// Decodes the picture file at fd (read from its start, never closed here)
// for drawing into box (see sizeForBox), upright and first frame or page
// only, through Qt's image plugins or, for the formats they lack, the
// libraries made for them. Touches no path: the file is the descriptor.
DecodedPixels decodePicture(int fd, QSize box, const std::string& mimeType);

// Loads every image plugin and the libraries behind them, and runs each
// kind of decoding once on tiny pictures made in memory, so that nothing
// needs the file system once the process is locked down.
void warmUp();

} // namespace platform::decoder
