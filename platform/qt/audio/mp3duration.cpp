// An MP3's playing time counted from its frames.

#include "platform/qt/audio/mp3duration.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::qt {

namespace {

// Bytes read at a time; a frame and its successor's header always fit.
constexpr std::size_t kChunkBytes = std::size_t{64} * 1024;
// The frames of at most this much of a file are counted (a few milliseconds
// of reading from the page cache); the rest is taken at the rate counted so
// far.
constexpr std::int64_t kScanBytes = std::int64_t{32} * 1024 * 1024;
// A free-format frame (bit rate index 0) is as long as the distance to the
// next header; no frame is longer than this.
constexpr std::size_t kLongestFrame = 2881 + 4;

struct Frame {
    int version = 0; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int rate = 0;
    int kbps = 0; // 0: free format
    int padding = 0;
    std::size_t length = 0; // bytes, header included; 0 while unknown (free format)
    int samples = 0;        // per frame
    std::size_t sideInfo = 0;
};

bool parseHeader(const unsigned char* h, Frame& frame) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int version = (h[1] >> 3) & 3;
    const int layer = (h[1] >> 1) & 3; // 1: layer III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 15 || rateIndex == 3) {
        return false;
    }
    static constexpr std::array<int, 15> kMpeg1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                                   112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<int, 15> kMpeg2 = {0,  8,  16, 24,  32,  40,  48, 56,
                                                   64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<int, 3> kRates = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    frame.version = version;
    frame.kbps = (mpeg1 ? kMpeg1 : kMpeg2)[static_cast<std::size_t>(bitrateIndex)];
    const int divisor = mpeg1 ? 1 : version == 2 ? 2 : 4;
    frame.rate = kRates[static_cast<std::size_t>(rateIndex)] / divisor;
    frame.samples = mpeg1 ? 1152 : 576;
    frame.padding = (h[2] >> 1) & 1;
    frame.length = frame.kbps == 0
                       ? 0
                       : static_cast<std::size_t>(
                             (mpeg1 ? 144 : 72) * frame.kbps * 1000 / frame.rate + frame.padding);
    const bool mono = (h[3] >> 6) == 3;
    frame.sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return true;
}

bool sameStream(const Frame& a, const Frame& b) {
    return a.version == b.version && a.rate == b.rate && (a.kbps == 0) == (b.kbps == 0);
}

std::int64_t syncsafe(const unsigned char* p) {
    return ((std::int64_t{p[0]} & 0x7F) << 21) | ((std::int64_t{p[1]} & 0x7F) << 14) |
           ((std::int64_t{p[2]} & 0x7F) << 7) | (std::int64_t{p[3]} & 0x7F);
}

// A window onto the file, moved forward as the walk goes.
class Reader {
public:
    Reader(int fd, std::int64_t size) : m_fd(fd), m_size(size) {}

    std::int64_t size() const { return m_size; }

    // The count bytes at offset, or null when the file ends before them.
    const unsigned char* at(std::int64_t offset, std::size_t count) {
        if (offset < 0 || offset + static_cast<std::int64_t>(count) > m_size) {
            return nullptr;
        }
        if (offset < m_start ||
            offset + static_cast<std::int64_t>(count) > m_start + std::int64_t(m_bytes.size())) {
            m_bytes.resize(std::max(kChunkBytes, count));
            const ssize_t got = ::pread(m_fd, m_bytes.data(), m_bytes.size(), offset);
            m_bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            m_start = offset;
            if (m_bytes.size() < count) {
                return nullptr;
            }
        }
        return m_bytes.data() + (offset - m_start);
    }

private:
    int m_fd;
    std::int64_t m_size;
    std::int64_t m_start = 0;
    std::vector<unsigned char> m_bytes;
};

// The frame at offset, its length found for free format; false when there is
// none, or when neither a frame of the same stream nor the end of the audio
// follows it.
bool frameAt(Reader& in, std::int64_t offset, std::int64_t end, Frame& frame) {
    const unsigned char* h = in.at(offset, 4);
    if (!h || !parseHeader(h, frame)) {
        return false;
    }
    if (frame.length == 0) {
        // Free format: the next header of the same stream sets the length.
        for (std::size_t step = 5; step < kLongestFrame; ++step) {
            const unsigned char* n = in.at(offset + static_cast<std::int64_t>(step), 4);
            Frame next;
            if (!n) {
                break;
            }
            if (parseHeader(n, next) && sameStream(frame, next) && (n[1] == h[1]) &&
                ((n[2] ^ h[2]) & 0xFC) == 0) {
                frame.length = step;
                return true;
            }
        }
        return false;
    }
    const std::int64_t nextAt = offset + static_cast<std::int64_t>(frame.length);
    if (nextAt >= end) {
        return nextAt == end; // the last frame, whole
    }
    Frame next;
    const unsigned char* n = in.at(nextAt, 4);
    return n && parseHeader(n, next) && sameStream(frame, next);
}

// Where the audio ends: before an ID3v1 tag, an APEv2 tag with its footer, or
// a Lyrics3 block at the end of the file.
std::int64_t audioEnd(Reader& in) {
    std::int64_t end = in.size();
    if (const unsigned char* t = in.at(end - 128, 3); t && std::memcmp(t, "TAG", 3) == 0) {
        end -= 128;
    }
    if (const unsigned char* l = in.at(end - 9, 9); l && std::memcmp(l, "LYRICS200", 9) == 0) {
        if (const unsigned char* n = in.at(end - 15, 6)) {
            std::int64_t size = 0;
            for (int i = 0; i < 6; ++i) {
                size = size * 10 + (n[i] >= '0' && n[i] <= '9' ? n[i] - '0' : 0);
            }
            end -= 15 + size;
        }
    }
    if (const unsigned char* a = in.at(end - 32, 32); a && std::memcmp(a, "APETAGEX", 8) == 0) {
        const std::int64_t size = std::int64_t{a[12]} | (std::int64_t{a[13]} << 8) |
                                  (std::int64_t{a[14]} << 16) | (std::int64_t{a[15]} << 24);
        const bool header = (a[23] & 0x80) != 0;
        end -= size + (header ? 32 : 0);
    }
    return end > 0 ? end : 0;
}

// Whether the frame holds an encoder's Xing, Info or VBRI header: a silent
// frame that decoders skip.
bool isInfoFrame(Reader& in, std::int64_t offset, const Frame& frame) {
    const unsigned char* x = in.at(offset + 4 + static_cast<std::int64_t>(frame.sideInfo), 4);
    if (x && (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0)) {
        return true;
    }
    const unsigned char* v = in.at(offset + 4 + 32, 4);
    return v && std::memcmp(v, "VBRI", 4) == 0;
}

} // namespace

std::int64_t mp3DurationMs(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    Reader in(fd, static_cast<std::int64_t>(info.st_size));

    // ID3v2 tags first (some files carry more than one): each gives its size,
    // 7 bits a byte.
    std::int64_t offset = 0;
    while (const unsigned char* h = in.at(offset, 10)) {
        if (std::memcmp(h, "ID3", 3) != 0) {
            break;
        }
        offset += 10 + syncsafe(h + 6) + ((h[5] & 0x10) ? 10 : 0);
    }
    const std::int64_t end = audioEnd(in);
    const std::int64_t scanEnd = std::min(end, offset + kScanBytes);

    std::int64_t microseconds = 0;
    bool first = true;
    while (offset < scanEnd) {
        Frame frame;
        if (!frameAt(in, offset, end, frame)) {
            ++offset; // lost: look for the next frame
            continue;
        }
        if (!(first && isInfoFrame(in, offset, frame))) {
            microseconds += std::int64_t{frame.samples} * 1000000 / frame.rate;
        }
        first = false;
        offset += static_cast<std::int64_t>(frame.length);
    }
    if (offset < end && offset > 0 && microseconds > 0) {
        // Beyond what was counted: the same rate of time a byte.
        const double perByte = double(microseconds) / double(offset);
        microseconds += static_cast<std::int64_t>(perByte * double(end - offset));
    }
    return microseconds / 1000;
}

} // namespace platform::qt
