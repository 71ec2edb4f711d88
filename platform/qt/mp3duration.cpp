#include "platform/qt/mp3duration.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::qt {

namespace {

// How far past the tags the first frame is looked for.
constexpr std::size_t kSearchBytes = 64 * 1024;

struct Frame {
    bool mpeg1 = false;
    int kbps = 0;
    int rate = 0;
    std::size_t length = 0;   // bytes, header included
    int samples = 0;          // per frame
    std::size_t sideInfo = 0; // bytes between the header and a Xing or Info header
};

bool parseHeader(const unsigned char* h, Frame& frame) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int version = (h[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;   // 1: layer III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return false;
    }
    static constexpr std::array<int, 15> kMpeg1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                                   112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<int, 15> kMpeg2 = {0,  8,  16, 24,  32,  40,  48, 56,
                                                   64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<int, 3> kRates = {44100, 48000, 32000};
    frame.mpeg1 = version == 3;
    frame.kbps = (frame.mpeg1 ? kMpeg1 : kMpeg2)[static_cast<std::size_t>(bitrateIndex)];
    const int divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
    frame.rate = kRates[static_cast<std::size_t>(rateIndex)] / divisor;
    frame.samples = frame.mpeg1 ? 1152 : 576;
    const int padding = (h[2] >> 1) & 1;
    frame.length = static_cast<std::size_t>(
        (frame.mpeg1 ? 144 : 72) * frame.kbps * 1000 / frame.rate + padding);
    const bool mono = (h[3] >> 6) == 3;
    frame.sideInfo = frame.mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return true;
}

std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::vector<unsigned char> readAt(int fd, off_t offset, std::size_t count) {
    std::vector<unsigned char> bytes(count);
    const ssize_t got = ::pread(fd, bytes.data(), count, offset);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

} // namespace

std::int64_t mp3DurationMs(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    const auto size = static_cast<std::int64_t>(info.st_size);

    // An ID3v2 tag first: its size is in its header, 7 bits a byte.
    std::int64_t start = 0;
    const std::vector<unsigned char> head = readAt(fd, 0, 10);
    if (head.size() == 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
        start = 10 + ((std::int64_t{head[6]} & 0x7F) << 21) +
                ((std::int64_t{head[7]} & 0x7F) << 14) + ((std::int64_t{head[8]} & 0x7F) << 7) +
                (std::int64_t{head[9]} & 0x7F);
        if (head[5] & 0x10) {
            start += 10; // footer
        }
    }
    const std::vector<unsigned char> bytes = readAt(fd, start, kSearchBytes);

    // The first frame is one whose successor starts where its length says:
    // a lone 0xFF in other data is not taken for one.
    Frame frame;
    std::size_t at = 0;
    bool found = false;
    for (; at + 4 <= bytes.size(); ++at) {
        Frame next;
        if (parseHeader(&bytes[at], frame) && (at + frame.length + 4 > bytes.size() ||
                                               parseHeader(&bytes[at + frame.length], next))) {
            found = true;
            break;
        }
    }
    if (!found) {
        return 0;
    }

    // A Xing or Info header (variable bit rate, and LAME's constant one)
    // after the side information, or a VBRI header 32 bytes in, counts the
    // frames.
    const std::size_t xing = at + 4 + frame.sideInfo;
    if (xing + 12 <= bytes.size() &&
        (std::memcmp(&bytes[xing], "Xing", 4) == 0 || std::memcmp(&bytes[xing], "Info", 4) == 0)) {
        if (bigEndian(&bytes[xing + 4]) & 1) {
            const std::int64_t frames = bigEndian(&bytes[xing + 8]);
            return frames * frame.samples * 1000 / frame.rate;
        }
    }
    const std::size_t vbri = at + 4 + 32;
    if (vbri + 18 <= bytes.size() && std::memcmp(&bytes[vbri], "VBRI", 4) == 0) {
        const std::int64_t frames = bigEndian(&bytes[vbri + 14]);
        return frames * frame.samples * 1000 / frame.rate;
    }

    // Otherwise a constant bit rate over the rest of the file, less an ID3v1
    // tag at its end.
    std::int64_t audio = size - start - static_cast<std::int64_t>(at);
    const std::vector<unsigned char> tail = readAt(fd, size >= 128 ? size - 128 : 0, 3);
    if (size >= 128 && tail.size() == 3 && std::memcmp(tail.data(), "TAG", 3) == 0) {
        audio -= 128;
    }
    return audio > 0 ? audio * 8 / frame.kbps : 0;
}

} // namespace platform::qt
