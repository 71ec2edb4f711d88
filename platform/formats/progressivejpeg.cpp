#include "platform/formats/progressivejpeg.h"

#include "platform/formats/decoders.h"

#include <QSizeF>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <new>
#include <numbers>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::formats {

namespace {

// The order in which a block's coefficients are sent: the zig-zag position
// k holds the coefficient at row kZigZag[k] / 8, column kZigZag[k] % 8.
constexpr std::array<std::uint8_t, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Markers.
constexpr int kSOF0 = 0xC0;
constexpr int kSOF2 = 0xC2;
constexpr int kDHT = 0xC4;
constexpr int kRST0 = 0xD0;
constexpr int kRST7 = 0xD7;
constexpr int kSOI = 0xD8;
constexpr int kEOI = 0xD9;
constexpr int kSOS = 0xDA;
constexpr int kDQT = 0xDB;
constexpr int kDRI = 0xDD;
constexpr int kAPP1 = 0xE1;
constexpr int kAPP14 = 0xEE;

// The file, read forward through a buffer: a whole photo is never held.
class ByteSource {
public:
    explicit ByteSource(int fd) : m_fd(fd), m_buffer(std::size_t{1} << 16) {}

    // The next byte, or -1 at the end of the file or on a read error.
    int get() {
        if (m_at == m_have && !refill()) {
            return -1;
        }
        return m_buffer[m_at++];
    }

    // Two bytes, most significant first; -1 at the end.
    int get16() {
        const int high = get();
        const int low = get();
        return high < 0 || low < 0 ? -1 : (high << 8) | low;
    }

    // The next count bytes where they lie, when the buffer holds them all.
    const std::uint8_t* contiguous(std::size_t count) const {
        return m_have - m_at >= count ? m_buffer.data() + m_at : nullptr;
    }
    void advance(std::size_t count) { m_at += count; }

private:
    bool refill() {
        for (;;) {
            const ssize_t n = ::pread(m_fd, m_buffer.data(), m_buffer.size(), m_offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            m_offset += n;
            m_at = 0;
            m_have = std::size_t(n);
            return true;
        }
    }

    int m_fd;
    off_t m_offset = 0;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_have = 0;
};

// A Huffman table as a DHT segment defines it: codes of up to 9 bits are
// looked up at once, longer ones by their length.
struct Huffman {
    bool defined = false;
    // For each 9-bit prefix: the code's length (0: longer than 9) and symbol.
    std::array<std::uint8_t, 512> fastLength{};
    std::array<std::uint8_t, 512> fastSymbol{};
    // For each length: the largest code (-1: none), and where its codes'
    // symbols start in symbols, less the first code of that length.
    std::array<std::int32_t, 17> maxCode{};
    std::array<std::int32_t, 17> offset{};
    std::array<std::uint8_t, 256> symbols{};

    // From the 16 counts of codes of each length and their symbols; false
    // when the counts overflow the code space.
    bool build(const std::array<std::uint8_t, 16>& counts, int symbolCount) {
        defined = false;
        fastLength.fill(0);
        std::int32_t code = 0;
        int index = 0;
        for (int length = 1; length <= 16; ++length) {
            const int count = counts[std::size_t(length - 1)];
            offset[std::size_t(length)] = index - code;
            for (int i = 0; i < count; ++i, ++index, ++code) {
                // More codes of this length than it has: the table lies.
                if (code >= (1 << length)) {
                    return false;
                }
                if (length <= 9) {
                    const int shift = 9 - length;
                    for (int fill = 0; fill < (1 << shift); ++fill) {
                        const auto at = std::size_t((code << shift) | fill);
                        fastLength[at] = std::uint8_t(length);
                        fastSymbol[at] = symbols[std::size_t(index)];
                    }
                }
            }
            maxCode[std::size_t(length)] = count > 0 ? code - 1 : -1;
            code <<= 1;
        }
        defined = index == symbolCount;
        return defined;
    }
};

// The entropy-coded data of a scan, bit by bit: stuffed zero bytes taken
// out, and zero bits once a marker or the end of the file is reached (as
// libjpeg does, so that a file cut short shows what it holds).
class BitReader {
public:
    explicit BitReader(ByteSource& source) : m_source(source) {}

    std::uint32_t peek16() {
        if (m_count < 16) {
            fill();
        }
        return std::uint32_t(m_bits >> 48);
    }
    void consume(int count) {
        m_bits <<= count;
        m_count -= count;
    }
    // Bits past the end of the data have been used: the rest of the scan, to
    // its next restart, is left as it is, as libjpeg leaves it.
    bool starved() const { return m_fake > m_count; }
    std::uint32_t take(int count) {
        if (count == 0) {
            return 0;
        }
        if (m_count < count) {
            fill();
        }
        const auto value = std::uint32_t(m_bits >> (64 - count));
        consume(count);
        return value;
    }
    // count bits (1 to 15) as a signed value, as coefficients are sent.
    std::int32_t extended(int count) {
        const auto value = std::int32_t(take(count));
        return value < (1 << (count - 1)) ? value - (1 << count) + 1 : value;
    }
    int decode(const Huffman& table) {
        const std::uint32_t bits = peek16();
        const std::uint32_t prefix = bits >> 7;
        if (const int length = table.fastLength[prefix]; length != 0) {
            consume(length);
            return table.fastSymbol[prefix];
        }
        for (int length = 10; length <= 16; ++length) {
            const auto code = std::int32_t(bits >> (16 - length));
            if (code <= table.maxCode[std::size_t(length)]) {
                consume(length);
                const int at = code + table.offset[std::size_t(length)];
                return table.symbols[std::size_t(at)];
            }
        }
        return -1;
    }

    // The marker that ended the data, once it was reached; -1 at the end of
    // the file. Found by reading on when the data has not reached it yet.
    int marker() {
        while (!m_ended) {
            readByte();
        }
        return m_marker;
    }
    // At a restart marker: the bits left of the interval dropped. True when
    // the marker was a restart, which is then passed; otherwise the data
    // stays at its end.
    bool restart() {
        m_bits = 0;
        m_count = 0;
        m_fake = 0;
        const int found = marker();
        if (found >= kRST0 && found <= kRST7) {
            m_ended = false;
            m_marker = -1;
            return true;
        }
        return false;
    }

private:
    void fill() {
        // At once, while the data holds no 0xFF: it has no marker or stuffed
        // byte to take out.
        const int room = (64 - m_count) / 8;
        if (const std::uint8_t* bytes =
                m_ended ? nullptr : m_source.contiguous(std::size_t(room))) {
            int plain = 0;
            while (plain < room && bytes[plain] != 0xFF) {
                m_bits |= std::uint64_t(bytes[plain]) << (56 - m_count);
                m_count += 8;
                ++plain;
            }
            m_source.advance(std::size_t(plain));
        }
        while (m_count <= 56) {
            m_bits |= std::uint64_t(readByte()) << (56 - m_count);
            m_count += 8;
            if (m_ended) {
                m_fake += 8;
            }
        }
    }
    // The next byte of data, or 0 past its end.
    std::uint8_t readByte() {
        if (m_ended) {
            return 0;
        }
        const int byte = m_source.get();
        if (byte != 0xFF) {
            if (byte < 0) {
                m_ended = true;
                return 0;
            }
            return std::uint8_t(byte);
        }
        int next = m_source.get();
        while (next == 0xFF) {
            next = m_source.get();
        }
        if (next == 0) {
            return 0xFF;
        }
        m_ended = true;
        m_marker = next;
        return 0;
    }

    ByteSource& m_source;
    // Left-aligned: the next bit is the highest.
    std::uint64_t m_bits = 0;
    int m_count = 0;
    // How many of the bits held are zeros past the end of the data.
    int m_fake = 0;
    bool m_ended = false;
    int m_marker = -1;
};

struct Component {
    int id = 0;
    int h = 1;
    int v = 1;
    int table = 0;
    // Blocks the component has, and the blocks its stored area takes, in
    // whole MCUs.
    int blocksWide = 0;
    int blocksHigh = 0;
    int storedWide = 0;
    int storedHigh = 0;
    int dcTable = 0;
    int acTable = 0;
    std::int32_t dcPredictor = 0;
    // The kept square's side, and for each zig-zag position its place among
    // the kept ones (-1: not kept).
    int side = 8;
    std::array<int, 64> keptAt{};
    // For each stored block: which coefficients, by zig-zag position, are
    // not zero; and the kept ones' values.
    std::vector<std::uint64_t> nonZero;
    std::vector<std::int16_t> kept;
};

// The most threads one picture's inverse DCT, resampling and colour take:
// other decoders of the pool may be at work beside it.
constexpr int kMostThreads = 4;

// work(first, last) over the rows [0, count), split between the decoder's
// threads; on this one alone when it has one, or no thread can be started.
// work allocates nothing: it must not throw.
template <typename Work> void acrossThreads(int count, const Work& work) {
    const int threads =
        std::clamp(std::min(detail::decoderThreads(), kMostThreads), 1, std::max(1, count / 8));
    auto bound = [&](int part) { return int(std::int64_t(count) * part / threads); };
    std::vector<std::thread> helpers;
    int started = 1;
    try {
        helpers.reserve(std::size_t(threads - 1));
        for (; started < threads; ++started) {
            helpers.emplace_back(work, bound(started), bound(started + 1));
        }
    } catch (const std::exception&) {
        for (int part = started; part < threads; ++part) {
            work(bound(part), bound(part + 1));
        }
    }
    work(0, bound(1));
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

// Weights in 1/16384ths.
constexpr int kWeightBits = 14;

// For each of out samples made from the extent input samples that span the
// same picture (valid of them there to read), centres aligned: the first
// input sample it takes, how many, and where their weights start. Shrinking,
// each output sample is the mean of the input it covers, parts of samples by
// their part; growing, it lies between two input samples and takes each by
// its nearness.
struct Contributions {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::size_t> offset;
    std::vector<std::int32_t> weights;
};

Contributions contributions(int valid, double extent, int out) {
    Contributions result;
    result.first.resize(std::size_t(out));
    result.count.resize(std::size_t(out));
    result.offset.resize(std::size_t(out));
    const double ratio = extent / out;
    std::vector<double> parts;
    for (int i = 0; i < out; ++i) {
        parts.clear();
        int first = 0;
        if (ratio > 1) {
            const double low = i * ratio;
            const double high = std::min((i + 1) * ratio, double(valid));
            first = std::min(int(low), valid - 1);
            for (int j = first; j < valid && j < high; ++j) {
                parts.push_back(std::min(high, j + 1.0) - std::max(low, double(j)));
            }
        } else {
            const double at = std::max(0.0, (i + 0.5) * ratio - 0.5);
            first = std::min(int(at), valid - 1);
            const double next = at - first;
            parts.push_back(1 - next);
            if (first + 1 < valid && next > 0) {
                parts.push_back(next);
            }
        }
        double total = 0;
        for (const double part : parts) {
            total += part;
        }
        result.first[std::size_t(i)] = first;
        result.count[std::size_t(i)] = int(parts.size());
        result.offset[std::size_t(i)] = result.weights.size();
        // Rounded so that they sum to exactly one.
        std::int32_t given = 0;
        for (std::size_t j = 0; j < parts.size(); ++j) {
            const auto weight =
                j + 1 == parts.size()
                    ? (std::int32_t{1} << kWeightBits) - given
                    : std::int32_t(std::lround(parts[j] / total * (1 << kWeightBits)));
            result.weights.push_back(weight);
            given += weight;
        }
    }
    return result;
}

// The validWide x validHigh samples of a plane of the given stride, of
// which extent spans the picture, made into outWide x outHigh, across then
// down.
std::vector<std::uint8_t> resampled(const std::vector<std::uint8_t>& plane, std::size_t stride,
                                    int validWide, int validHigh, QSizeF extent, int outWide,
                                    int outHigh) {
    const auto wide = std::size_t(outWide);
    std::vector<std::uint8_t> across(wide * std::size_t(validHigh));
    if (extent.width() == outWide && validWide >= outWide) {
        for (int y = 0; y < validHigh; ++y) {
            std::copy_n(plane.data() + std::size_t(y) * stride, wide,
                        across.data() + std::size_t(y) * wide);
        }
    } else {
        const Contributions taps = contributions(validWide, extent.width(), outWide);
        acrossThreads(validHigh, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                const std::uint8_t* in = plane.data() + std::size_t(y) * stride;
                std::uint8_t* made = across.data() + std::size_t(y) * wide;
                for (std::size_t x = 0; x < wide; ++x) {
                    const std::uint8_t* from = in + taps.first[x];
                    const std::int32_t* weights = taps.weights.data() + taps.offset[x];
                    std::int32_t sum = 1 << (kWeightBits - 1);
                    for (int j = 0; j < taps.count[x]; ++j) {
                        sum += from[j] * weights[j];
                    }
                    made[x] = std::uint8_t(std::clamp(sum >> kWeightBits, 0, 255));
                }
            }
        });
    }
    if (extent.height() == outHigh && validHigh >= outHigh) {
        return across;
    }
    std::vector<std::uint8_t> out(wide * std::size_t(outHigh));
    const Contributions taps = contributions(validHigh, extent.height(), outHigh);
    acrossThreads(outHigh, [&](int first, int last) {
        for (auto y = std::size_t(first); y < std::size_t(last); ++y) {
            const std::uint8_t* rows = across.data() + std::size_t(taps.first[y]) * wide;
            const std::int32_t* weights = taps.weights.data() + taps.offset[y];
            const int count = taps.count[y];
            std::uint8_t* made = out.data() + y * wide;
            for (std::size_t x = 0; x < wide; ++x) {
                std::int32_t sum = 1 << (kWeightBits - 1);
                for (int j = 0; j < count; ++j) {
                    sum += rows[std::size_t(j) * wide + x] * weights[j];
                }
                made[x] = std::uint8_t(std::clamp(sum >> kWeightBits, 0, 255));
            }
        }
    });
    return out;
}

// The zig-zag positions first to last (0 to 63) as bits; none when last is
// before first.
std::uint64_t bandMask(int first, int last) {
    if (last < first || first > 63 || last < 0) {
        return 0;
    }
    return (~std::uint64_t{0} << first) & (~std::uint64_t{0} >> (63 - last));
}

// A coefficient as libjpeg stores it: 16 bits.
std::int16_t coefficient(std::int32_t value, int shift) {
    return std::int16_t(std::uint32_t(value) << shift);
}

} // namespace

struct ProgressiveJpeg::State {
    explicit State(int fd) : source(fd) {}

    ByteSource source;
    int width = 0;
    int height = 0;
    int orientation = 1;
    bool adobe = false;
    int adobeTransform = -1;
    int restartInterval = 0;
    int maxH = 1;
    int maxV = 1;
    int mcusWide = 0;
    int mcusHigh = 0;
    std::vector<Component> components;
    std::array<std::array<std::uint16_t, 64>, 4> quant{};
    std::array<bool, 4> quantDefined{};
    std::array<Huffman, 4> dc;
    std::array<Huffman, 4> ac;

    // Set by decode(): the scale, in eighths.
    int side = 8;
    bool anyScan = false;

    // Reads one marker segment's body (after its length) into bytes.
    bool readSegment(std::vector<std::uint8_t>& bytes) {
        const int length = source.get16();
        if (length < 2) {
            return false;
        }
        bytes.resize(std::size_t(length - 2));
        for (auto& byte : bytes) {
            const int got = source.get();
            if (got < 0) {
                return false;
            }
            byte = std::uint8_t(got);
        }
        return true;
    }

    // The next marker: fill bytes passed; -1 at the end of the file.
    int nextMarker() {
        int byte = source.get();
        while (byte >= 0 && byte != 0xFF) {
            byte = source.get();
        }
        while (byte == 0xFF) {
            byte = source.get();
        }
        return byte;
    }

    bool tables(int marker, const std::vector<std::uint8_t>& bytes) {
        std::size_t at = 0;
        if (marker == kDQT) {
            while (at < bytes.size()) {
                const int precision = bytes[at] >> 4;
                const int which = bytes[at] & 15;
                ++at;
                const std::size_t size = precision == 0 ? 64 : 128;
                if (which > 3 || precision > 1 || bytes.size() - at < size) {
                    return false;
                }
                for (std::size_t k = 0; k < 64; ++k) {
                    const std::uint16_t value =
                        precision == 0
                            ? bytes[at + k]
                            : std::uint16_t((bytes[at + 2 * k] << 8) | bytes[at + 2 * k + 1]);
                    quant[std::size_t(which)][kZigZag[k]] = value;
                }
                quantDefined[std::size_t(which)] = true;
                at += size;
            }
            return true;
        }
        while (at < bytes.size()) {
            const int cls = bytes[at] >> 4;
            const int which = bytes[at] & 15;
            ++at;
            if (cls > 1 || which > 3 || bytes.size() - at < 16) {
                return false;
            }
            std::array<std::uint8_t, 16> counts{};
            int total = 0;
            for (std::size_t i = 0; i < 16; ++i) {
                counts[i] = bytes[at + i];
                total += counts[i];
            }
            at += 16;
            if (total > 256 || bytes.size() - at < std::size_t(total)) {
                return false;
            }
            Huffman& table = (cls == 0 ? dc : ac)[std::size_t(which)];
            std::copy_n(bytes.begin() + std::ptrdiff_t(at), total, table.symbols.begin());
            at += std::size_t(total);
            if (!table.build(counts, total)) {
                return false;
            }
        }
        return true;
    }

    // The EXIF orientation from an APP1 segment, when it holds one.
    void readOrientation(const std::vector<std::uint8_t>& bytes) {
        static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        if (bytes.size() < 6 + 8 ||
            !std::equal(std::begin(kExif), std::end(kExif), bytes.begin())) {
            return;
        }
        const std::uint8_t* tiff = bytes.data() + 6;
        const std::size_t size = bytes.size() - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
            return;
        }
        auto u16 = [&](std::size_t at) -> std::uint32_t {
            return little ? std::uint32_t(tiff[at] | (tiff[at + 1] << 8))
                          : std::uint32_t((tiff[at] << 8) | tiff[at + 1]);
        };
        auto u32 = [&](std::size_t at) -> std::uint32_t {
            return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
        };
        const std::uint32_t ifd = u32(4);
        if (ifd > size - 2) {
            return;
        }
        const std::uint32_t entries = u16(ifd);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
            if (entry + 12 > size) {
                return;
            }
            if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
                const std::uint32_t value = u16(entry + 8);
                if (value >= 1 && value <= 8) {
                    orientation = int(value);
                }
                return;
            }
        }
    }

    // From the start of the file to its frame header, which must be a
    // progressive one this decoder reads.
    bool readHeader() {
        if (source.get() != 0xFF || source.get() != kSOI) {
            return false;
        }
        std::vector<std::uint8_t> bytes;
        for (;;) {
            const int marker = nextMarker();
            if (marker < 0 || marker == kEOI || marker == kSOS) {
                return false;
            }
            if (marker == 0x01 || (marker >= kRST0 && marker <= kRST7)) {
                continue;
            }
            if (!readSegment(bytes)) {
                return false;
            }
            if (marker == kDQT || marker == kDHT) {
                if (!tables(marker, bytes)) {
                    return false;
                }
            } else if (marker == kDRI) {
                if (bytes.size() < 2) {
                    return false;
                }
                restartInterval = (bytes[0] << 8) | bytes[1];
            } else if (marker == kAPP1) {
                readOrientation(bytes);
            } else if (marker == kAPP14) {
                static constexpr std::uint8_t kAdobe[] = {'A', 'd', 'o', 'b', 'e'};
                if (bytes.size() >= 12 &&
                    std::equal(std::begin(kAdobe), std::end(kAdobe), bytes.begin())) {
                    adobe = true;
                    adobeTransform = bytes[11];
                }
            } else if (marker >= kSOF0 && marker <= 0xCF && marker != kDHT && marker != 0xC8 &&
                       marker != 0xCC) {
                return marker == kSOF2 && frame(bytes);
            }
        }
    }

    bool frame(const std::vector<std::uint8_t>& bytes) {
        if (bytes.size() < 6 || bytes[0] != 8) {
            return false;
        }
        height = (bytes[1] << 8) | bytes[2];
        width = (bytes[3] << 8) | bytes[4];
        const int count = bytes[5];
        if (width == 0 || height == 0 || !detail::withinLimits(width, height) ||
            (count != 1 && count != 3) || bytes.size() < 6 + 3 * std::size_t(count)) {
            return false;
        }
        components.resize(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            Component& c = components[std::size_t(i)];
            const std::size_t at = 6 + 3 * std::size_t(i);
            c.id = bytes[at];
            c.h = bytes[at + 1] >> 4;
            c.v = bytes[at + 1] & 15;
            c.table = bytes[at + 2];
            if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.table > 3) {
                return false;
            }
            maxH = std::max(maxH, c.h);
            maxV = std::max(maxV, c.v);
        }
        if (count == 1) {
            // One component is sent alone, block by block, whatever its
            // sampling factors say.
            components[0].h = components[0].v = maxH = maxV = 1;
        }
        for (const Component& c : components) {
            // Upsampled by whole factors, as cameras and encoders sample.
            if (maxH % c.h != 0 || maxV % c.v != 0) {
                return false;
            }
        }
        mcusWide = int(detail::ceilDiv(width, std::int64_t{8} * maxH));
        mcusHigh = int(detail::ceilDiv(height, std::int64_t{8} * maxV));
        for (Component& c : components) {
            c.blocksWide =
                int(detail::ceilDiv(detail::ceilDiv(std::int64_t{width} * c.h, maxH), 8));
            c.blocksHigh =
                int(detail::ceilDiv(detail::ceilDiv(std::int64_t{height} * c.v, maxV), 8));
            c.storedWide = mcusWide * c.h;
            c.storedHigh = mcusHigh * c.v;
        }
        return true;
    }

    bool colourIsRgb() const {
        if (components.size() != 3) {
            return false;
        }
        if (adobe) {
            return adobeTransform == 0;
        }
        return components[0].id == 'R' && components[1].id == 'G' && components[2].id == 'B';
    }

    // One coefficient of a block set, by zig-zag position.
    void set(Component& c, std::size_t block, int k, std::int16_t value) {
        if (value != 0) {
            c.nonZero[block] |= std::uint64_t{1} << k;
        }
        if (const int at = c.keptAt[std::size_t(k)]; at >= 0) {
            c.kept[block * std::size_t(c.side * c.side) + std::size_t(at)] = value;
        }
    }

    struct Scan {
        std::vector<Component*> components;
        int start = 0;
        int end = 0;
        int high = 0;
        int low = 0;
    };

    // One block's part of a scan; false on data no Huffman code matches.
    bool block(BitReader& bits, const Scan& scan, Component& c, std::size_t at,
               std::int32_t& endOfBands) {
        if (scan.start == 0) {
            return dcOfBlock(bits, scan, c, at);
        }
        if (scan.high == 0) {
            return firstBand(bits, scan, c, at, endOfBands);
        }
        return refinedBand(bits, scan, c, at, endOfBands);
    }

    bool dcOfBlock(BitReader& bits, const Scan& scan, Component& c, std::size_t at) {
        if (scan.high == 0) {
            const int size = bits.decode(dc[std::size_t(c.dcTable)]);
            if (size < 0 || size > 15) {
                return false;
            }
            const std::int32_t diff = size == 0 ? 0 : bits.extended(size);
            c.dcPredictor = std::int32_t(std::uint32_t(c.dcPredictor) + std::uint32_t(diff));
            set(c, at, 0, coefficient(c.dcPredictor, scan.low));
        } else if (bits.take(1) != 0) {
            // The DC coefficient is always kept, first of its block.
            const std::int16_t now = c.kept[at * std::size_t(c.side) * std::size_t(c.side)];
            set(c, at, 0, std::int16_t(std::uint16_t(now) | (1U << scan.low)));
        }
        return true;
    }

    // The first scan of a band of AC coefficients: runs of zeros, values,
    // and runs of blocks with nothing more in the band.
    bool firstBand(BitReader& bits, const Scan& scan, Component& c, std::size_t at,
                   std::int32_t& endOfBands) {
        if (endOfBands > 0) {
            --endOfBands;
            return true;
        }
        const Huffman& table = ac[std::size_t(c.acTable)];
        for (int k = scan.start; k <= scan.end;) {
            const int symbol = bits.decode(table);
            if (symbol < 0) {
                return false;
            }
            const int run = symbol >> 4;
            const int size = symbol & 15;
            if (size != 0) {
                k += run;
                if (k > scan.end) {
                    return false;
                }
                set(c, at, k, coefficient(bits.extended(size), scan.low));
                ++k;
            } else if (run < 15) {
                endOfBands = (std::int32_t{1} << run) - 1 + std::int32_t(bits.take(run));
                break;
            } else {
                k += 16;
            }
        }
        return true;
    }

    // A refinement of a band: a bit more of every coefficient already not
    // zero, and the new ones of its size.
    bool refinedBand(BitReader& bits, const Scan& scan, Component& c, std::size_t at,
                     std::int32_t& endOfBands) {
        const Huffman& table = ac[std::size_t(c.acTable)];
        const std::int32_t plus = std::int32_t{1} << scan.low;
        const std::size_t base = at * std::size_t(c.side) * std::size_t(c.side);
        auto refine = [&](int k) {
            if (bits.take(1) == 0) {
                return;
            }
            if (const int kept = c.keptAt[std::size_t(k)]; kept >= 0) {
                std::int16_t& value = c.kept[base + std::size_t(kept)];
                if ((value & plus) == 0) {
                    value = std::int16_t(value >= 0 ? value + plus : value - plus);
                }
            }
        };
        // Those not zero among the positions first to last, refined in order.
        auto refineAll = [&](int first, int last) {
            for (std::uint64_t left = c.nonZero[at] & bandMask(first, last); left != 0;
                 left &= left - 1) {
                refine(std::countr_zero(left));
            }
        };
        int k = scan.start;
        for (; endOfBands == 0 && k <= scan.end; ++k) {
            const int symbol = bits.decode(table);
            if (symbol < 0) {
                return false;
            }
            int run = symbol >> 4;
            const int size = symbol & 15;
            std::int32_t value = 0;
            if (size != 0) {
                value = bits.take(1) != 0 ? plus : -plus;
            } else if (run != 15) {
                endOfBands = (std::int32_t{1} << run) + std::int32_t(bits.take(run));
                break;
            }
            // On past run coefficients still zero, to the next zero one (or
            // the band's end), refining those not zero on the way.
            std::uint64_t zeros = ~c.nonZero[at] & bandMask(k, scan.end);
            for (; run > 0 && zeros != 0; --run) {
                zeros &= zeros - 1;
            }
            const int target = zeros != 0 ? std::countr_zero(zeros) : scan.end + 1;
            refineAll(k, target - 1);
            k = target;
            if (value != 0 && k <= scan.end) {
                set(c, at, k, std::int16_t(value));
            }
        }
        if (endOfBands > 0) {
            // The rest of the band holds no new coefficient.
            refineAll(k, scan.end);
            --endOfBands;
        }
        return true;
    }

    // A scan's header, into s; false when it cannot be decoded.
    bool scanHeader(const std::vector<std::uint8_t>& bytes, Scan& s) {
        const std::size_t count = bytes.empty() ? 0 : bytes[0];
        if (count < 1 || count > components.size() || bytes.size() < 1 + 2 * count + 3) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const int id = bytes[1 + 2 * i];
            const auto found = std::find_if(components.begin(), components.end(),
                                            [id](const Component& c) { return c.id == id; });
            if (found == components.end() || std::find(s.components.begin(), s.components.end(),
                                                       &*found) != s.components.end()) {
                return false;
            }
            found->dcTable = bytes[2 + 2 * i] >> 4;
            found->acTable = bytes[2 + 2 * i] & 15;
            if (found->dcTable > 3 || found->acTable > 3) {
                return false;
            }
            s.components.push_back(&*found);
        }
        s.start = bytes[1 + 2 * count];
        s.end = bytes[2 + 2 * count];
        s.high = bytes[3 + 2 * count] >> 4;
        s.low = bytes[3 + 2 * count] & 15;
        const bool dcScan = s.start == 0;
        if ((dcScan && s.end != 0) || (!dcScan && (s.end < s.start || s.end > 63 || count != 1)) ||
            s.low > 13) {
            return false;
        }
        return std::none_of(s.components.begin(), s.components.end(), [&](const Component* c) {
            return dcScan ? s.high == 0 && !dc[std::size_t(c->dcTable)].defined
                          : !ac[std::size_t(c->acTable)].defined;
        });
    }

    // A scan's header and its data. False on a header that cannot be
    // decoded; a fault in the data ends the scan there. Every scan is read,
    // also one of frequencies none of which is kept: a later refinement of a
    // wider band depends on which of its coefficients are not zero.
    bool scan(const std::vector<std::uint8_t>& bytes, int& marker) {
        Scan s;
        if (!scanHeader(bytes, s)) {
            return false;
        }
        BitReader bits(source);
        anyScan = true;
        for (Component* c : s.components) {
            c->dcPredictor = 0;
        }
        std::int32_t endOfBands = 0;
        int untilRestart = restartInterval;
        // Before each MCU: past a restart marker when one is due; false when
        // another marker stands there.
        auto restart = [&] {
            if (restartInterval == 0) {
                return true;
            }
            if (untilRestart == 0) {
                if (!bits.restart()) {
                    return false;
                }
                untilRestart = restartInterval;
                endOfBands = 0;
                for (Component* c : s.components) {
                    c->dcPredictor = 0;
                }
            }
            --untilRestart;
            return true;
        };
        // One MCU; what libjpeg leaves of the data past its end is left too.
        auto mcu = [&](int mx, int my) {
            if (!restart()) {
                return false;
            }
            if (bits.starved()) {
                return true;
            }
            if (s.components.size() == 1) {
                // Alone in its scan, a component is sent block by block.
                Component& c = *s.components[0];
                return block(bits, s, c,
                             std::size_t(my) * std::size_t(c.storedWide) + std::size_t(mx),
                             endOfBands);
            }
            for (Component* c : s.components) {
                for (int by = 0; by < c->v; ++by) {
                    for (int bx = 0; bx < c->h; ++bx) {
                        const std::size_t row =
                            std::size_t(my) * std::size_t(c->v) + std::size_t(by);
                        const std::size_t column =
                            std::size_t(mx) * std::size_t(c->h) + std::size_t(bx);
                        if (!block(bits, s, *c, row * std::size_t(c->storedWide) + column,
                                   endOfBands)) {
                            return false;
                        }
                    }
                }
            }
            return true;
        };
        const bool alone = s.components.size() == 1;
        const int wide = alone ? s.components[0]->blocksWide : mcusWide;
        const int high = alone ? s.components[0]->blocksHigh : mcusHigh;
        bool good = true;
        for (int my = 0; my < high && good; ++my) {
            for (int mx = 0; mx < wide && good; ++mx) {
                good = mcu(mx, my);
            }
        }
        marker = bits.marker();
        return true;
    }

    // The side-point inverse DCT of the lowest side x side frequencies of an
    // 8-point one, for the blocks of one component.
    struct InverseDct {
        InverseDct(const Component& c, const std::array<std::uint16_t, 64>& quant)
            : side(c.side), perBlock(std::size_t(side) * std::size_t(side)), q(quant) {
            // basis[x][u] = C(u)/2 cos((2x+1)u pi / 2 side).
            for (int x = 0; x < side; ++x) {
                for (int u = 0; u < side; ++u) {
                    const double scale = u == 0 ? 0.5 / std::sqrt(2.0) : 0.5;
                    basis[std::size_t(x)][std::size_t(u)] =
                        float(scale * std::cos((2 * x + 1) * u * std::numbers::pi / (2.0 * side)));
                }
            }
            for (int k = 0; k < 64; ++k) {
                if (c.keptAt[std::size_t(k)] >= 0) {
                    natural[std::size_t(c.keptAt[std::size_t(k)])] = kZigZag[std::size_t(k)];
                }
            }
        }

        // One block's kept coefficients into side x side pixels from pixels
        // on, rows stride apart.
        void operator()(const std::int16_t* values, std::uint8_t* pixels, std::size_t stride) {
            // Dequantized, at [v * side + u]; and which rows of frequencies
            // hold anything: most are empty.
            unsigned rowsUsed = 0;
            bool acUsed = false;
            for (std::size_t i = 0; i < perBlock; ++i) {
                const auto at = std::size_t(natural[i]);
                dequantized[at / 8 * std::size_t(side) + at % 8] = float(values[i]) * float(q[at]);
                if (values[i] != 0) {
                    rowsUsed |= 1U << (at / 8);
                    acUsed = acUsed || at != 0;
                }
            }
            if (!acUsed) {
                // A flat block: its DC alone.
                const auto flat =
                    std::uint8_t(std::clamp(128.5F + dequantized[0] / 8.0F, 0.0F, 255.0F));
                for (int y = 0; y < side; ++y) {
                    std::fill_n(pixels + std::size_t(y) * stride, side, flat);
                }
                return;
            }
            // Along each row of frequencies, then down each column.
            for (int v = 0; v < side; ++v) {
                if (((rowsUsed >> v) & 1U) == 0) {
                    continue;
                }
                const float* frequencies = dequantized.data() + std::ptrdiff_t(v) * side;
                for (int x = 0; x < side; ++x) {
                    const float* weights = basis[std::size_t(x)].data();
                    float sum = 0;
                    for (int u = 0; u < side; ++u) {
                        sum += weights[u] * frequencies[u];
                    }
                    rows[std::size_t(v) * 8 + std::size_t(x)] = sum;
                }
            }
            for (int y = 0; y < side; ++y) {
                const float* weights = basis[std::size_t(y)].data();
                std::uint8_t* line = pixels + std::size_t(y) * stride;
                for (int x = 0; x < side; ++x) {
                    float sum = 128.5F;
                    for (int v = 0; v < side; ++v) {
                        if ((rowsUsed >> v) & 1U) {
                            sum += weights[v] * rows[std::size_t(v) * 8 + std::size_t(x)];
                        }
                    }
                    line[x] = std::uint8_t(std::clamp(sum, 0.0F, 255.0F));
                }
            }
        }

        int side;
        std::size_t perBlock;
        const std::array<std::uint16_t, 64>& q;
        std::array<std::array<float, 8>, 8> basis{};
        // The natural position, row by row, of each kept coefficient.
        std::array<std::uint8_t, 64> natural{};
        std::array<float, 64> dequantized{};
        std::array<float, 64> rows{};
    };

    // The kept coefficients of every block, through the inverse DCT, into
    // one plane a component.
    static std::vector<std::uint8_t> plane(const Component& c,
                                           const std::array<std::uint16_t, 64>& q) {
        const InverseDct prepared(c, q);
        const auto side = std::size_t(c.side);
        const std::size_t stride = std::size_t(c.storedWide) * side;
        std::vector<std::uint8_t> out(stride * std::size_t(c.storedHigh) * side);
        acrossThreads(c.storedHigh, [&](int firstRow, int lastRow) {
            InverseDct transform = prepared;
            for (int by = firstRow; by < lastRow; ++by) {
                for (int bx = 0; bx < c.storedWide; ++bx) {
                    const std::size_t block =
                        std::size_t(by) * std::size_t(c.storedWide) + std::size_t(bx);
                    transform(c.kept.data() + block * prepared.perBlock,
                              out.data() + std::size_t(by) * side * stride + std::size_t(bx) * side,
                              stride);
                }
            }
        });
        return out;
    }

    QImage decode(int eighths, QSize size) {
        side = std::clamp(eighths, 1, 8);
        const QSize scaled(int(detail::ceilDiv(std::int64_t(width) * side, 8)),
                           int(detail::ceilDiv(std::int64_t(height) * side, 8)));
        const bool smaller = size.isValid() && !size.isEmpty() && size.width() <= scaled.width() &&
                             size.height() <= scaled.height();
        const QSize out = smaller ? size : scaled;
        for (Component& c : components) {
            // As libjpeg does it, a subsampled component is brought up to
            // size by the inverse DCT, over more of its frequencies, where
            // its sampling allows: at 3/8, 4:2:0 chroma at 6/8.
            c.side = side;
            while (c.side < 8 && (maxH * side) % (c.h * c.side * 2) == 0 &&
                   (maxV * side) % (c.v * c.side * 2) == 0) {
                c.side *= 2;
            }
            c.side = std::min(c.side, 8);
            // But no more of them than the size drawn needs: the
            // component's samples at least as many as its pixels.
            while (c.side > side &&
                   std::int64_t(width) * c.h * (c.side - 1) >=
                       std::int64_t(out.width()) * maxH * 8 &&
                   std::int64_t(height) * c.v * (c.side - 1) >=
                       std::int64_t(out.height()) * maxV * 8) {
                --c.side;
            }
            int index = 0;
            for (int k = 0; k < 64; ++k) {
                const int natural = kZigZag[std::size_t(k)];
                c.keptAt[std::size_t(k)] =
                    natural / 8 < c.side && natural % 8 < c.side ? index++ : -1;
            }
            c.kept.assign(std::size_t(c.storedWide) * std::size_t(c.storedHigh) *
                              std::size_t(c.side * c.side),
                          0);
        }
        // After all the coefficients, so that the space they leave when they
        // go is one: the first plane's.
        for (Component& c : components) {
            c.nonZero.assign(std::size_t(c.storedWide) * std::size_t(c.storedHigh), 0);
        }
        std::vector<std::uint8_t> bytes;
        int marker = nextMarker();
        while (marker >= 0 && marker != kEOI) {
            if (marker == 0x01 || (marker >= kRST0 && marker <= kRST7)) {
                marker = nextMarker();
                continue;
            }
            if (!readSegment(bytes)) {
                break;
            }
            if (marker == kSOS) {
                if (!scan(bytes, marker)) {
                    break;
                }
                if (marker < 0) {
                    break;
                }
                continue;
            }
            if (marker == kDQT || marker == kDHT) {
                if (!tables(marker, bytes)) {
                    break;
                }
            } else if (marker == kDRI && bytes.size() >= 2) {
                restartInterval = (bytes[0] << 8) | bytes[1];
            }
            marker = nextMarker();
        }
        if (!anyScan) {
            return {};
        }
        for (const Component& c : components) {
            if (!quantDefined[std::size_t(c.table)]) {
                return {};
            }
        }
        // Each buffer given back as soon as it is done with (not cleared,
        // which would keep it), so that the planes and then the picture take
        // its place: which coefficients are not zero once the scans are read,
        // the coefficients once their plane is made.
        for (Component& c : components) {
            std::vector<std::uint64_t>().swap(c.nonZero);
        }
        std::vector<std::vector<std::uint8_t>> planes;
        for (Component& c : components) {
            planes.push_back(plane(c, quant[std::size_t(c.table)]));
            std::vector<std::int16_t>().swap(c.kept);
        }
        return coloured(planes, out);
    }

    // The planes brought to the picture's size, out, each resampled to it
    // (see resampled()) and turned into RGB. Each plane is given back as soon
    // as it is resampled.
    QImage coloured(std::vector<std::vector<std::uint8_t>>& planes, QSize out) const {
        const int outWide = out.width();
        const int outHigh = out.height();
        const int scaledWide = int(detail::ceilDiv(std::int64_t(width) * side, 8));
        const int scaledHigh = int(detail::ceilDiv(std::int64_t(height) * side, 8));
        const std::size_t count = components.size();
        std::vector<std::vector<std::uint8_t>> sized(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Component& c = components[i];
            // The samples that hold the picture, at the component's sampling.
            const int validWide = int(detail::ceilDiv(std::int64_t(scaledWide) * c.h * c.side,
                                                      std::int64_t(maxH) * side));
            const int validHigh = int(detail::ceilDiv(std::int64_t(scaledHigh) * c.v * c.side,
                                                      std::int64_t(maxV) * side));
            const QSizeF extent(double(scaledWide) * c.h * c.side / (maxH * side),
                                double(scaledHigh) * c.v * c.side / (maxV * side));
            sized[i] = resampled(planes[i], std::size_t(c.storedWide) * std::size_t(c.side),
                                 validWide, validHigh, extent, outWide, outHigh);
            std::vector<std::uint8_t>().swap(planes[i]);
        }
        QImage image(outWide, outHigh, QImage::Format_RGB32);
        if (image.isNull()) {
            throw std::bad_alloc();
        }
        const bool rgb = colourIsRgb();
        // YCbCr to RGB as JFIF defines it, in 16-bit fixed point.
        std::array<int, 256> redFromCr{};
        std::array<int, 256> blueFromCb{};
        std::array<int, 256> greenFromCb{};
        std::array<int, 256> greenFromCr{};
        for (int i = 0; i < 256; ++i) {
            const double centred = i - 128;
            redFromCr[std::size_t(i)] = int(std::lround(1.402 * centred));
            blueFromCb[std::size_t(i)] = int(std::lround(1.772 * centred));
            greenFromCb[std::size_t(i)] = int(std::lround(-0.344136 * 65536 * centred));
            greenFromCr[std::size_t(i)] = int(std::lround(-0.714136 * 65536 * centred)) + 32768;
        }
        auto clamp = [](int value) { return std::clamp(value, 0, 255); };
        // Taken once: the threads write their own rows.
        uchar* const pixels = image.bits();
        const auto bytesPerLine = std::size_t(image.bytesPerLine());
        acrossThreads(outHigh, [&](int firstRow, int lastRow) {
            for (int y = firstRow; y < lastRow; ++y) {
                std::array<const std::uint8_t*, 3> samples{};
                for (std::size_t i = 0; i < count; ++i) {
                    samples[i] = sized[i].data() + std::size_t(y) * std::size_t(outWide);
                }
                auto* line = reinterpret_cast<QRgb*>(pixels + std::size_t(y) * bytesPerLine);
                if (count == 1) {
                    for (int x = 0; x < outWide; ++x) {
                        line[x] = qRgb(samples[0][x], samples[0][x], samples[0][x]);
                    }
                } else if (rgb) {
                    for (int x = 0; x < outWide; ++x) {
                        line[x] = qRgb(samples[0][x], samples[1][x], samples[2][x]);
                    }
                } else {
                    for (int x = 0; x < outWide; ++x) {
                        const int luma = samples[0][x];
                        const std::uint8_t cb = samples[1][x];
                        const std::uint8_t cr = samples[2][x];
                        line[x] = qRgb(clamp(luma + redFromCr[cr]),
                                       clamp(luma + ((greenFromCb[cb] + greenFromCr[cr]) >> 16)),
                                       clamp(luma + blueFromCb[cb]));
                    }
                }
            }
        });
        return image;
    }
};

ProgressiveJpeg::ProgressiveJpeg(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ProgressiveJpeg::ProgressiveJpeg(ProgressiveJpeg&&) noexcept = default;
ProgressiveJpeg& ProgressiveJpeg::operator=(ProgressiveJpeg&&) noexcept = default;
ProgressiveJpeg::~ProgressiveJpeg() = default;

std::optional<ProgressiveJpeg> ProgressiveJpeg::open(int fd) {
    auto state = std::make_unique<State>(fd);
    if (!state->readHeader()) {
        return std::nullopt;
    }
    return ProgressiveJpeg(std::move(state));
}

QSize ProgressiveJpeg::storedSize() const {
    return {m_state->width, m_state->height};
}

int ProgressiveJpeg::orientation() const {
    return m_state->orientation;
}

QImage ProgressiveJpeg::decode(int eighths, QSize size) {
    return m_state->decode(eighths, size);
}

int eighthsToCover(QSize stored, QSize target) {
    for (int eighths = 1; eighths < 8; ++eighths) {
        if (detail::ceilDiv(std::int64_t(stored.width()) * eighths, 8) >= target.width() &&
            detail::ceilDiv(std::int64_t(stored.height()) * eighths, 8) >= target.height()) {
            return eighths;
        }
    }
    return 8;
}

} // namespace platform::formats
