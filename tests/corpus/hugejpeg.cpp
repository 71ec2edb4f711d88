#include "corpus/hugejpeg.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace corpus {

namespace {

class BitWriter {
public:
    explicit BitWriter(std::FILE* out) : m_out(out) {}
    void put(std::uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = std::uint8_t((m_byte << 1) | ((bits >> i) & 1u));
            if (++m_filled == 8) {
                emit();
            }
        }
    }
    // Zero bits, many at a time.
    void zeros(std::uint64_t count) {
        while (count > 0 && m_filled != 0) {
            put(0, 1);
            --count;
        }
        static const std::vector<std::uint8_t> block(1 << 16, 0);
        while (count >= 8 * block.size()) {
            std::fwrite(block.data(), 1, block.size(), m_out);
            count -= 8 * block.size();
        }
        while (count >= 8) {
            std::fputc(0, m_out);
            count -= 8;
        }
        put(0, int(count));
    }
    // Pads the last byte with one bits, as the format asks.
    void finish() {
        while (m_filled != 0) {
            put(1, 1);
        }
    }

private:
    void emit() {
        std::fputc(m_byte, m_out);
        if (m_byte == 0xff) {
            std::fputc(0, m_out); // stuffed, so that it is not read as a marker
        }
        m_byte = 0;
        m_filled = 0;
    }
    std::FILE* m_out;
    std::uint8_t m_byte = 0;
    int m_filled = 0;
};

void segment(std::FILE* out, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
    const std::size_t length = body.size() + 2;
    const std::uint8_t head[] = {0xff, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
    std::fwrite(head, 1, sizeof head, out);
    std::fwrite(body.data(), 1, body.size(), out);
}

} // namespace

bool writeUniformJpeg(const std::string& path, int width, int height, bool progressive) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        return false;
    }
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    const std::uint8_t soi[] = {0xff, 0xd8};
    std::fwrite(soi, 1, sizeof soi, out);
    // Quantisation of 1 everywhere: a DC coefficient is 8 times the level.
    std::vector<std::uint8_t> dqt(65, 1);
    dqt[0] = 0;
    segment(out, 0xdb, dqt);
    segment(out, progressive ? 0xc2 : 0xc0,
            {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
             std::uint8_t(width), 1, 1, 0x11, 0});
    // The usual luminance DC table: category 0 is "00", category 10
    // "11111110".
    std::vector<std::uint8_t> dht = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint8_t v = 0; v < 12; ++v) {
        dht.push_back(v);
    }
    if (!progressive) {
        // An AC table of one code, "0", for end of block.
        const std::uint8_t ac[] = {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
        dht.insert(dht.end(), std::begin(ac), std::end(ac));
    }
    segment(out, 0xc4, dht);
    segment(out, 0xda,
            progressive ? std::vector<std::uint8_t>{1, 1, 0x00, 0, 0, 0}
                        : std::vector<std::uint8_t>{1, 1, 0x00, 0, 63, 0});

    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * std::uint64_t((height + 7) / 8);
    // The first block sets the level for all: (203 - 128) * 8 = 600, in
    // category 10.
    constexpr std::uint32_t kDc = (kUniformJpegGrey - 128) * 8;
    BitWriter bits(out);
    bits.put(0xfe, 8);
    bits.put(kDc, 10);
    const int perBlock = progressive ? 2 : 3;
    if (!progressive) {
        bits.put(0, 1); // end of block
    }
    bits.zeros((blocks - 1) * std::uint64_t(perBlock));
    bits.finish();
    const std::uint8_t eoi[] = {0xff, 0xd9};
    std::fwrite(eoi, 1, sizeof eoi, out);
    const bool written = std::ferror(out) == 0;
    return std::fclose(out) == 0 && written;
}

} // namespace corpus
