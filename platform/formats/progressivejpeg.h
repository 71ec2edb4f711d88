#pragma once

// Progressive JPEGs decoded at a fraction of their size in a fraction of the
// memory. A progressive file sends every block's coefficients in several
// scans over the whole picture, so a decoder must hold all of them until the
// last scan: libjpeg keeps 128 bytes for each 8x8 block whatever size it
// decodes at (72 MB for a 24 MP camera photo). Decoding at eighths/8 of the
// size needs only the eighths x eighths lowest frequencies of each block;
// this decoder keeps those and one bit for each of the others (whether it is
// not zero, which the later scans' syntax depends on): 26 bytes a block at
// 3/8. Run in the confined decoder only: the file is hostile.

#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::formats {

class ProgressiveJpeg {
public:
    // The file at fd read from its start to its frame header. nullopt unless
    // it is a progressive Huffman-coded JPEG of 8-bit samples, grey or
    // colour in three components, with sampling factors this decoder
    // upsamples; such files are left to libjpeg.
    static std::optional<ProgressiveJpeg> open(int fd);

    ProgressiveJpeg(ProgressiveJpeg&&) noexcept;
    ProgressiveJpeg& operator=(ProgressiveJpeg&&) noexcept;
    ~ProgressiveJpeg();

    // The picture's size as stored, before its orientation is applied.
    QSize storedSize() const;
    // Its EXIF orientation, 1 when it has none.
    int orientation() const;

    // The rest of the file decoded at eighths/8 (1 to 8) of the stored size,
    // each side rounded up, as libjpeg scales, then brought down to size
    // when that is smaller in both directions, each output pixel the mean of
    // the picture under it: QImage::Format_RGB32, in the stored orientation. A file cut short or
    // corrupt in a scan shows what came before the fault, as libjpeg does. Null when nothing was
    // decoded; throws std::bad_alloc when the memory runs out. Call once.
    QImage decode(int eighths, QSize size = {});

private:
    struct State;
    explicit ProgressiveJpeg(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The smallest eighths (1 to 8) at which a picture stored at stored covers
// target, also in its stored orientation.
int eighthsToCover(QSize stored, QSize target);

} // namespace platform::formats
