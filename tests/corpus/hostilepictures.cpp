/*
 * Builds a folder of picture files that declare more than they hold, inflate to far more than
 * their size, repeat without end or stop short, and puts a good picture after each. The format
 * helpers either assemble a file byte by byte or patch and cut a good one. HostilePictures::build
 * drives them and hands the bytes to add, which names and writes both files of a pair and records
 * the case. The order of the add calls matters, since file numbers and colours come from the count
 * of cases so far; slides returns the warm-up pictures and then the pairs in that order.
 */
#include "corpus/hostilepictures.h"

#include "corpus/media.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>
#include <zlib.h>

namespace corpus {

namespace {

using Outcome = HostileCase::Outcome;

// The size of a 2-byte, 4-byte or 31-bit field at its largest.
constexpr quint32 kMax16 = 0xFFFF;
// PNG allows no chunk length or dimension above this value.
constexpr quint32 kMax31 = 0x7FFFFFFF;
// A reader that takes the field as a signed 32-bit number sees -1.
constexpr quint32 kMax32 = 0xFFFFFFFF;

// The size of the good pictures and of the sound base files. Cases that declare another size still
// hold pixels for this one.
constexpr int kGoodWidth = 64;
constexpr int kGoodHeight = 48;

// The cast to char keeps the low eight bits, so anything above bit 15 is dropped silently. 0x1234
// becomes the bytes 12 34 here and 34 12 in le16.
void be16(QByteArray& out, quint32 v) {
    out.append(char(v >> 8)).append(char(v));
}
void be32(QByteArray& out, quint32 v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}
void le16(QByteArray& out, quint32 v) {
    out.append(char(v)).append(char(v >> 8));
}
void le32(QByteArray& out, quint32 v) {
    out.append(char(v)).append(char(v >> 8)).append(char(v >> 16)).append(char(v >> 24));
}

// The put functions overwrite bytes that are already there and leave the length as it is, unlike
// the appending functions above. The position and the bytes after it must therefore lie inside the
// data.
void putLe16(QByteArray& data, qsizetype at, quint32 v) {
    data[at] = char(v);
    data[at + 1] = char(v >> 8);
}
void putLe32(QByteArray& data, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) {
        data[at + i] = char(v >> (8 * i));
    }
}
void putBe16(QByteArray& data, qsizetype at, quint32 v) {
    data[at] = char(v >> 8);
    data[at + 1] = char(v);
}
void putBe32(QByteArray& data, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) {
        // The shift is 24 for i = 0 and 0 for i = 3, so the highest byte comes first.
        data[at + i] = char(v >> (8 * (3 - i)));
    }
}

// Gives the first match of a plain byte search and knows nothing of the format's structure, so the
// bytes sought must not turn up earlier in the file by chance. Throwing on a miss stops the setup
// before a patch lands at a meaningless place.
qsizetype findOrThrow(const QByteArray& data, const QByteArray& what, const char* format) {
    const qsizetype at = data.indexOf(what);
    if (at < 0) {
        throw std::runtime_error(std::string("no ") + what.toStdString() + " in the " + format +
                                 " base file");
    }
    return at;
}

// A zlib stream of count zero bytes, made a megabyte at a time.
QByteArray deflateZeros(std::uint64_t count) {
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    // Shared by the threads that Bombs starts: a static local is initialised once even when
    // several threads arrive together, and it is only read afterwards.
    static const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    std::uint64_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= chunk;
        // Z_FINISH goes with the last chunk alone, because it writes the end of the stream and its
        // checksum. 64 MB takes 64 rounds, the last one finishing; a count of zero still gets one
        // round and yields a valid empty stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // The cast serves zlib's interface; deflate does not write to its input.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = chunk;
        // A full buffer may mean that more output is waiting, so deflate runs again until it
        // leaves part of the buffer unused.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

constexpr std::uint64_t kChunkBomb = std::uint64_t(64) << 20;
constexpr quint32 kTiffBombSide = 6000;
// Three bytes a pixel: 6000 x 6000 x 3 = 108000000.
constexpr std::uint64_t kTiffBombBytes = std::uint64_t(kTiffBombSide) * kTiffBombSide * 3;

// Deflated streams of zeros, each made on a thread of its own.
class Bombs {
public:
    // The size serves as the key for get as well. Futures from std::async wait for their thread
    // when they are destroyed, so an exception that leaves build early still lets the threads end
    // first.
    explicit Bombs(const std::vector<std::uint64_t>& sizes) {
        for (const std::uint64_t size : sizes) {
            m_made.emplace(size, std::async(std::launch::async, deflateZeros, size));
        }
    }
    const QByteArray& get(std::uint64_t size) {
        // at throws for a size that was not given to the constructor.
        auto& made = m_made.at(size);
        // A future hands out its value once and is invalid from then on. The first call therefore
        // keeps the stream in m_ready and later calls find it there, as happens with kChunkBomb,
        // which is used twice. An exception thrown in deflateZeros comes out at this point.
        if (made.valid()) {
            m_ready[size] = made.get();
        }
        return m_ready.at(size);
    }

private:
    std::map<std::uint64_t, std::future<QByteArray>> m_made;
    // A map does not move its elements when it grows, so the references that get returns last as
    // long as the object.
    std::map<std::uint64_t, QByteArray> m_ready;
};

// --- PNG -----------------------------------------------------------------

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// A chunk whose length field says declaredLength whatever data holds; the
// check value covers what is there.
void pngChunk(QByteArray& out, const char* type, const QByteArray& data, quint32 declaredLength) {
    // The length counts the data alone, without type and check value, while the check value covers
    // type and data.
    be32(out, declaredLength);
    QByteArray typed(type, 4);
    typed.append(data);
    out.append(typed);
    be32(out, quint32(::crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                              uInt(typed.size()))));
}
void pngChunk(QByteArray& out, const char* type, const QByteArray& data) {
    pngChunk(out, type, data, quint32(data.size()));
}

// The result is 33 bytes long: 8 of signature, then 4 of length, 4 of type, 13 of data and 4 of
// check value. Colour type 2 is RGB and 3 is palette.
QByteArray pngHeader(quint32 width, quint32 height, int depth, int colourType) {
    QByteArray header;
    be32(header, width);
    be32(header, height);
    header.append(char(depth)).append(char(colourType));
    // Compression method, filter method and no interlacing.
    header.append(char(0)).append(char(0)).append(char(0));
    QByteArray out = kPngSignature;
    pngChunk(out, "IHDR", header);
    return out;
}

// The bytes of a PNG's rows: a filter byte each, then the pixels.
std::uint64_t pngRows(quint32 width, quint32 height, int depth) {
    // Rows are padded to whole bytes. At one bit, 20000 pixels take 2500 bytes, 2501 with the
    // filter byte, and 20000 such rows make 50020000 bytes; 12000 x 12000 at eight bits gives
    // 12001 x 12000 = 144012000. The casts keep the arithmetic in 64 bits.
    return (1 + (std::uint64_t(width) * std::uint64_t(depth) + 7) / 8) * height;
}

// A PNG of one palette entry: every pixel (all zero bytes) is that colour;
// rows is the deflated stream of its zero rows.
QByteArray pngBomb(quint32 width, quint32 height, int depth, QColor colour,
                   const QByteArray& rows) {
    // With a palette, a pixel value is an index, so zero bits mean entry 0, and a zero filter byte
    // leaves the row unfiltered. The stream must come from pngRows with the same width, height and
    // depth, or it would not match the header.
    QByteArray out = pngHeader(width, height, depth, 3);
    QByteArray palette;
    palette.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    pngChunk(out, "PLTE", palette);
    pngChunk(out, "IDAT", rows);
    pngChunk(out, "IEND", {});
    return out;
}

// A tiny file: a 4000 x 4000 header, then a chunk that declares huge length
// and holds a few bytes, and the file ends.
QByteArray pngHugeChunk(const char* type, quint32 length) {
    QByteArray out = pngHeader(4000, 4000, 8, 2);
    // 78 9c is a zlib header, so a reader that starts to inflate gets past the first two bytes.
    // The whole file comes to 33 + 4 + 4 + 16 + 4 = 61 bytes.
    QByteArray scrap = QByteArray("\x78\x9c", 2) + QByteArray(14, '\0');
    pngChunk(out, type, scrap, length);
    return out;
}

// A good picture with an extra chunk before its pixels.
QByteArray pngWithChunk(const QByteArray& goodPng, const char* type, const QByteArray& data) {
    // The header chunk is 8 + 4 + 13 + 4 bytes after the signature.
    const qsizetype afterHeader = 8 + 25;
    QByteArray chunk;
    pngChunk(chunk, type, data);
    QByteArray out = goodPng;
    // The header has to stay the first chunk, and a colour profile is valid only ahead of the
    // palette and the pixels, so the new chunk goes between them.
    out.insert(afterHeader, chunk);
    return out;
}

// --- JPEG ----------------------------------------------------------------

// A greyscale progressive JPEG of the given size whose scans hold no data:
// the decoder goes over every block of the picture once per scan.
QByteArray jpegManyScans(int width, int height, int scans) {
    QByteArray out("\xff\xd8", 2);
    // One quantisation table of ones.
    out.append("\xff\xdb", 2);
    // A JPEG segment length counts its own two bytes but not the marker, here 67. The sums below
    // are made the same way.
    be16(out, 2 + 1 + 64);
    out.append(char(0));
    out.append(QByteArray(64, char(1)));
    // A frame of one component.
    out.append("\xff\xc2", 2);
    be16(out, 8 + 3);
    out.append(char(8));
    // Height stands before width in a JPEG frame.
    be16(out, quint32(height));
    be16(out, quint32(width));
    out.append(char(1));
    // Component 1, sampled 1 x 1, using quantisation table 0.
    out.append(char(1)).append(char(0x11)).append(char(0));
    // One DC and one AC table, each of a single one-bit code for symbol 0.
    for (const char tableClass : {char(0x00), char(0x10)}) {
        out.append("\xff\xc4", 2);
        be16(out, 2 + 1 + 16 + 1);
        // The high four bits choose DC or AC and the low four give the table number, 0 in both
        // rounds.
        out.append(tableClass);
        // Sixteen counts say how many codes there are of each length: one of length 1 and none of
        // lengths 2 to 16. The symbol itself follows them.
        out.append(char(1));
        out.append(QByteArray(15, '\0'));
        out.append(char(0));
    }
    // Writes a scan header of ten bytes with no coded data behind it, so 20000 scans take about
    // 200 kB. At 4096 x 4096 the picture has 512 x 512 = 262144 blocks to go over in each of them.
    auto scan = [&](int start, int end) {
        out.append("\xff\xda", 2);
        be16(out, 2 + 1 + 2 + 3);
        out.append(char(1));
        out.append(char(1)).append(char(0x00));
        out.append(char(start)).append(char(end)).append(char(0));
    };
    // Progressive JPEG codes coefficient 0 in a scan apart from the others, and a component's DC
    // scan has to come before its AC scans.
    scan(0, 0);
    for (int i = 0; i < scans; ++i) {
        scan(1, 63);
    }
    out.append("\xff\xd9", 2);
    return out;
}

// --- GIF -----------------------------------------------------------------

// gifWithBrokenFrame's layout with a good first frame: a 13-byte screen
// descriptor, a two-entry colour table, then the first image descriptor.
constexpr qsizetype kGifScreenSize = 6;
// The extra 6 bytes are the colour table, two entries of three bytes.
constexpr qsizetype kGifFirstFrame = 13 + 6;
// The separator byte and the left and top offsets of two bytes each come before the frame's width,
// which puts it at 19 + 5 = 24.
constexpr qsizetype kGifFrameSize = kGifFirstFrame + 5;

QByteArray gifExtensions(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        // Five bytes each with the closing zero length, so 200000 of them add 1 MB to the file.
        out.append("\x21\xfe\x01", 3).append('x').append(char(0)); // a comment of one byte
    }
    return out;
}

// An image whose compressed data is clear codes only, block after block.
QByteArray gifEndlessClears(int width, int height, QColor colour, int blocks) {
    // Keeps the screen descriptor and the colour table and drops the good frame; a new image
    // descriptor follows in its place.
    QByteArray out = gifWithBrokenFrame(width, height, colour, true).left(kGifFirstFrame);
    out.append(char(0x2C));
    le16(out, 0);
    le16(out, 0);
    le16(out, quint32(width));
    le16(out, quint32(height));
    // No local colour table, then a minimum code size of 2. That makes 4 the clear code and starts
    // codes at 3 bits, and since each clear resets the width, it stays at 3.
    out.append(char(0)).append(char(2));
    // Code 4 (clear) in 3 bits, eight of them in three bytes.
    const QByteArray clears("\x24\x49\x92", 3);
    // The length byte 255 and 85 groups of three bytes make 256, so a block ends on a whole group
    // and the codes stay aligned from one block to the next. 65536 blocks are 16 MB.
    QByteArray block(1, char(255));
    while (block.size() < 256) {
        block.append(clears);
    }
    block.truncate(256);
    for (int i = 0; i < blocks; ++i) {
        out.append(block);
    }
    // A block of length zero ends the image data, and 0x3B ends the file.
    out.append(char(0)).append(char(0x3B));
    return out;
}

// --- TIFF ----------------------------------------------------------------

struct TiffLayout {
    // The defaults give a sound file, and a case changes just the fields it is about. Declared and
    // stored sizes are separate so that they can disagree.
    quint32 width = kGoodWidth, height = kGoodHeight; // as declared
    int rows = kGoodHeight, columns = kGoodWidth;     // as stored
    quint32 stripBytes = 0;                           // 0: what is stored
    enum class Next { None, Self, Back } next = Next::None;
    quint16 entries = 0; // 0: as many as written
    QByteArray deflated; // the strip's deflated stream, if it is one
};

// An uncompressed (or deflated) RGB TIFF, little-endian, one strip; with a
// second IFD copy for Next::Back, whose next offset points to the first.
QByteArray tiffPicture(const TiffLayout& layout, QColor colour) {
    QByteArray pixels;
    // A ready stream takes the place of the pixels, and rows and columns then go unread.
    if (!layout.deflated.isEmpty()) {
        pixels = layout.deflated;
    } else {
        for (int i = 0; i < layout.rows * layout.columns; ++i) {
            pixels.append(char(colour.red()))
                .append(char(colour.green()))
                .append(char(colour.blue()));
        }
    }
    const quint32 pixelsAt = 8;
    const quint32 bitsAt = pixelsAt + quint32(pixels.size());
    // Three 16-bit depths stand between the pixels and the IFD. In the default file 64 x 48 x 3 =
    // 9216 bytes of pixels start at 8, the depths at 9224 and the IFD at 9230; its 126 bytes end
    // the file at 9356.
    const quint32 ifdAt = bitsAt + 6;
    constexpr int kEntries = 10;
    const quint32 ifdSize = 2 + kEntries * 12 + 4;

    QByteArray out("II*\0", 4);
    le32(out, ifdAt);
    out.append(pixels);
    le16(out, 8);
    le16(out, 8);
    le16(out, 8);
    auto ifd = [&](quint32 next) {
        le16(out, layout.entries ? layout.entries : kEntries);
        auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
            le16(out, tag);
            le16(out, type);
            le32(out, count);
            // The value field is four bytes wide and filled from the left, so a single 16-bit
            // value takes the first two and zeros follow. Three depths do not fit, which is why
            // entry 258 holds their offset instead.
            if (type == 3 && count == 1) {
                le16(out, value);
                le16(out, 0);
            } else {
                le32(out, value);
            }
        };
        // TIFF wants the entries in ascending order of tag, so a new one has to go in at its
        // place, and kEntries must grow with it.
        entry(256, 4, 1, layout.width);
        entry(257, 4, 1, layout.height);
        entry(258, 3, 3, bitsAt);
        // 1 is uncompressed and 8 is a zlib stream.
        entry(259, 3, 1, layout.deflated.isEmpty() ? 1 : 8);
        entry(262, 3, 1, 2);
        entry(273, 4, 1, pixelsAt);
        entry(277, 3, 1, 3);
        entry(278, 4, 1, layout.height);
        // stripBytes of 0 means the true size, so a strip that declares zero bytes cannot be made
        // this way.
        entry(279, 4, 1, layout.stripBytes ? layout.stripBytes : quint32(pixels.size()));
        entry(284, 3, 1, 1);
        le32(out, next);
    };
    switch (layout.next) {
    case TiffLayout::Next::None:
        ifd(0);
        break;
    case TiffLayout::Next::Self:
        ifd(ifdAt);
        break;
    case TiffLayout::Next::Back:
        // The second IFD follows directly on the first, so the first points ifdSize further on and
        // the second points back.
        ifd(ifdAt + ifdSize);
        ifd(ifdAt);
        break;
    }
    if (layout.entries) {
        // Leaves the declared count and three of the ten entries, so the file ends inside the
        // list.
        out.truncate(ifdAt + 2 + 12 * 3);
    }
    return out;
}

// --- TGA -----------------------------------------------------------------

QByteArray tgaPicture(quint32 width, quint32 height, int rows, int columns, QColor colour,
                      bool runLength = false, quint32 paletteEntries = 0) {
    QByteArray out;
    out.append(char(0));                      // no identification field
    out.append(char(paletteEntries ? 1 : 0)); // colour map
    // 1 is colour-mapped, 2 plain true colour and 10 run-length true colour. A palette takes
    // precedence, and runLength is then ignored.
    out.append(char(paletteEntries ? 1 : (runLength ? 10 : 2)));
    le16(out, 0);
    le16(out, paletteEntries);
    out.append(char(paletteEntries ? 24 : 0));
    le16(out, 0);
    le16(out, 0);
    le16(out, width);
    le16(out, height);
    out.append(char(paletteEntries ? 8 : 24));
    out.append(char(0x20)); // the first row is the top one
    // TGA stores blue first.
    const QByteArray pixel =
        QByteArray(1, char(colour.blue())) + char(colour.green()) + char(colour.red());
    if (paletteEntries) {
        // 16 entries of three bytes, and no pixel data after them.
        out.append(pixel.repeated(16)); // far fewer entries than declared
        return out;
    }
    if (runLength) {
        for (int i = 0; i < rows; ++i) {
            // The high bit marks a run and the low seven bits hold its length less one. Here rows
            // is the number of runs and columns is not used: 48 runs stand for 6144 pixels.
            out.append(char(0x80 | 127)).append(pixel); // 128 pixels of one colour
        }
        return out;
    }
    out.append(pixel.repeated(rows * columns));
    return out;
}

// --- SVG -----------------------------------------------------------------

QByteArray svgPicture(QColor colour) {
    // arg replaces each occurrence of a marker, so %1 and %2 fill both the picture's size and the
    // rectangle's.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">"
                          "<rect width=\"%1\" height=\"%2\" fill=\"%3\"/></svg>\n")
        .arg(kGoodWidth)
        .arg(kGoodHeight)
        .arg(colour.name())
        .toUtf8();
}

const QByteArray kSvgOpen =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"48\">";

// levels of <use> groups, each of fanOut uses of the one below: fanOut^levels
// rectangles to draw from a file of a few kB.
QByteArray svgLaughs(int levels, int fanOut) {
    QByteArray out = kSvgOpen + "<defs><rect id=\"l0\" width=\"1\" height=\"1\" fill=\"red\"/>";
    for (int level = 1; level <= levels; ++level) {
        // A level refers only to the one below it, so nothing is circular. With nine levels of ten
        // the file holds 90 inner uses, and the one use of l9 at the end stands for 10^9
        // rectangles.
        out += "<g id=\"l" + QByteArray::number(level) + "\">";
        for (int i = 0; i < fanOut; ++i) {
            out += "<use xlink:href=\"#l" + QByteArray::number(level - 1) + "\"/>";
        }
        out += "</g>";
    }
    out += "</defs><use xlink:href=\"#l" + QByteArray::number(levels) + "\"/></svg>\n";
    return out;
}

// The same growth, but in the XML parser and not in the drawing. e0 is five letters, and nine
// levels of ten would expand it to 10^9 copies, about 5 GB of text.
QByteArray svgEntityLaughs(int levels, int fanOut) {
    QByteArray out = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY e0 \"laugh\">\n";
    for (int level = 1; level <= levels; ++level) {
        out += "<!ENTITY e" + QByteArray::number(level) + " \"";
        for (int i = 0; i < fanOut; ++i) {
            out += "&e" + QByteArray::number(level - 1) + ";";
        }
        out += "\">\n";
    }
    out +=
        "]>\n" + kSvgOpen + "<text y=\"20\">&e" + QByteArray::number(levels) + ";</text></svg>\n";
    return out;
}

QByteArray svgNested(int depth) {
    // Openings and closings balance, so the file is well formed. 200000 levels at seven bytes each
    // make 1.4 MB, and code that calls itself once per level would need as many stack frames.
    return kSvgOpen + QByteArray("<g>").repeated(depth) +
           "<rect width=\"64\" height=\"48\" fill=\"red\"/>" + QByteArray("</g>").repeated(depth) +
           "</svg>\n";
}

// --- JPEG XL -------------------------------------------------------------

// Bits least significant first, as the format packs them.
class BitWriter {
public:
    void put(quint32 value, int bits) {
        for (int i = 0; i < bits; ++i) {
            // m_count is the number of bits used in the last byte, and 0 means that a new byte has
            // to be begun. After put(0, 1) and put(3, 2) the byte holds binary 110, which is 6,
            // and m_count is 3.
            if (m_count == 0) {
                m_bytes.append(char(0));
            }
            if ((value >> i) & 1u) {
                m_bytes[m_bytes.size() - 1] = char(m_bytes.back() | (1 << m_count));
            }
            m_count = (m_count + 1) % 8;
        }
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    int m_count = 0;
};

// A bare codestream whose size header declares side x side (at most 2^30),
// default metadata, and then bytes that are no frame.
QByteArray jxlDeclaring(quint32 side) {
    // The fields add up to 69 bits and so fill nine bytes; with two bytes of signature and 24 of
    // filler the file has 35. A side of 2^30 is written as thirty one bits.
    BitWriter bits;
    bits.put(0, 1);         // not a multiple of 8 in a small field
    bits.put(3, 2);         // height - 1 in 30 bits
    bits.put(side - 1, 30); //
    bits.put(0, 3);         // no fixed aspect ratio: the width follows
    bits.put(3, 2);         // width - 1 in 30 bits
    bits.put(side - 1, 30); //
    bits.put(1, 1);         // default metadata
    return QByteArray("\xff\x0a", 2) + bits.bytes() + QByteArray(24, char(0x5a));
}

// --- HEIF and AVIF ---------------------------------------------------------

// The first ispe box (the image's spatial extent) made to declare width x height.
QByteArray withExtent(QByteArray file, quint32 width, quint32 height, const char* format) {
    // Just the declared extent changes. The coded picture inside keeps its real size, so the two
    // disagree.
    const qsizetype at = findOrThrow(file, "ispe", format);
    // Box type, then version and flags, then the two sizes.
    putBe32(file, at + 8, width);
    putBe32(file, at + 12, height);
    return file;
}

QByteArray runEncoder(const QString& program, const QStringList& arguments, const QString& output) {
    QProcess tool;
    // Error output is merged in so that the exception below can carry what the tool said.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    // waitForFinished is false both for a tool that cannot be started and for one that runs longer
    // than a minute, so a missing encoder makes the whole setup throw.
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        const QByteArray said = tool.readAll();
        // After a timeout the tool is still running. It is ended and given a second to go before
        // the QProcess is destroyed.
        tool.kill();
        tool.waitForFinished(1000);
        throw std::runtime_error((program + " failed: ").toStdString() + said.toStdString());
    }
    QFile made(output);
    // A tool that reports success but leaves no file, or an empty one, counts as failed too.
    if (!made.open(QIODevice::ReadOnly) || made.size() == 0) {
        throw std::runtime_error((program + " made nothing").toStdString());
    }
    return made.readAll();
}

// Makes a file name part of ASCII letters and digits. A run of other characters becomes one space,
// with none at either end: "declares 0 x 0, no data" gives "declares 0 x 0 no data".
std::string slug(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    // Keeps the name well within the 255 bytes that common file systems allow, prefix and suffix
    // included.
    return out.substr(0, 80);
}

} // namespace

HostilePictures::HostilePictures() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "foldershow-hostile-XXXXXX").string();
    // The X's in pattern are replaced in place, so the string holds the real path only after this
    // call.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make the hostile-picture folder");
    }
    m_root = pattern;
    m_folder = m_root + "/pictures";
    try {
        std::filesystem::create_directories(m_folder);
        // The encoders work beside the pictures folder, which keeps their source and output files
        // from becoming slides.
        std::filesystem::create_directories(m_root + "/work");
        build();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the tree is removed here.
        removeTree(m_root);
        throw;
    }
}

HostilePictures::~HostilePictures() {
    removeTree(m_root);
}

std::vector<std::string> HostilePictures::slides() const {
    // The file names sort the same way: "a01 warm" stands before "c001-1", and that before "c001-2
    // good".
    std::vector<std::string> out = m_warmUp;
    for (const HostileCase& c : m_cases) {
        out.push_back(c.path);
        out.push_back(c.goodPath);
    }
    return out;
}

void HostilePictures::add(const std::string& format, const std::string& name, Outcome outcome,
                          const std::string& suffix, const QByteArray& bytes, bool spins) {
    // Counted before the case is stored, so the first is 1. A case put in the middle renumbers
    // those after it and changes their colours. The hue moves on by 47 degrees, 47 for case 1 and
    // 376 - 360 = 16 for case 8, and since 47 and 360 share no factor it does not repeat within
    // 360 cases.
    const int number = int(m_cases.size()) + 1;
    // Colours of their own, bright enough to tell from black after any
    // lossy encoding.
    const QColor colour = QColor::fromHsv((number * 47) % 360, 220, 230);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "/c%03d-", number);
    HostileCase c;
    c.name = name;
    c.format = format;
    c.outcome = outcome;
    c.spins = spins;
    // The first case becomes "/c001-1 JPEG declares 65500 x 65500 holds 64 x 48.jpg", and its good
    // partner "/c001-2 good.jpg".
    c.path = m_folder + prefix + "1 " + slug(format + " " + name) + suffix;
    writeBytes(c.path, bytes);

    // The good picture is of the same format where Qt can write it.
    std::string goodFormat = "png";
    std::string goodSuffix = ".png";
    for (const auto& [writable, writableSuffix] :
         std::vector<std::pair<std::string, std::string>>{{"jpg", ".jpg"},
                                                          {"bmp", ".bmp"},
                                                          {"webp", ".webp"},
                                                          {"tiff", ".tif"},
                                                          {"ico", ".ico"}}) {
        // The suffix decides, not the format name. Suffixes missing from the list, such as .gif,
        // .tga, .svg or .heic, keep PNG.
        if (suffix == writableSuffix) {
            goodFormat = writable;
            goodSuffix = writableSuffix;
        }
    }
    c.goodColour = colour;
    c.goodPath = m_folder + prefix + "2 good" + goodSuffix;
    writeBytes(c.goodPath, encodePicture(goodFormat.c_str(), kGoodWidth, kGoodHeight, colour));
    // c is moved from here, so this has to stay its last use.
    m_cases.push_back(std::move(c));
}

void HostilePictures::build() {
    // The bombs take the longest to make: in parallel, before the rest.
    Bombs bombs({kChunkBomb, pngRows(20000, 20000, 1), pngRows(12000, 12000, 8), kTiffBombBytes});
    const QColor base(40, 160, 220);
    const QByteArray jpeg = encodePicture("jpg", kGoodWidth, kGoodHeight, base);
    const QByteArray png = encodePicture("png", kGoodWidth, kGoodHeight, base);
    const QByteArray webp = encodePicture("webp", kGoodWidth, kGoodHeight, base);
    const QByteArray bmp = encodePicture("bmp", kGoodWidth, kGoodHeight, base);
    const QByteArray ico = encodePicture("ico", kGoodWidth, kGoodHeight, base);
    const QByteArray gif = gifWithBrokenFrame(kGoodWidth, kGoodHeight, base, true);
    const QByteArray tga = tgaPicture(kGoodWidth, kGoodHeight, kGoodHeight, kGoodWidth, base);
    const QByteArray tiff = tiffPicture({}, base);
    const QByteArray svg = svgPicture(base);

    // The decoders of every format have done their first work (plugins
    // loaded, tables made) before the first hostile file.
    const std::vector<std::pair<const char*, QByteArray>> warm = {
        {"jpg", jpeg}, {"png", png}, {"gif", gif}, {"webp", webp}, {"tif", tiff},
        {"bmp", bmp},  {"ico", ico}, {"tga", tga}, {"svg", svg},
    };
    for (std::size_t i = 0; i < warm.size(); ++i) {
        char name[64];
        // Gives "a01 warm.jpg" to "a09 warm.svg".
        std::snprintf(name, sizeof name, "/a%02zu warm.%s", i + 1, warm[i].first);
        m_warmUp.push_back(m_folder + name);
        writeBytes(m_warmUp.back(), warm[i].second);
    }

    // JPEG: the frame header (SOF0) gives height and width after its
    // length and precision.
    const qsizetype sof = findOrThrow(jpeg, QByteArray("\xff\xc0", 2), "JPEG");
    // Changes a copy, and the coded data stays that of the 64 x 48 picture.
    auto jpegOfSize = [&](quint32 width, quint32 height) {
        QByteArray out = jpeg;
        putBe16(out, sof + 5, height);
        putBe16(out, sof + 7, width);
        return out;
    };
    const qsizetype sos = findOrThrow(jpeg, QByteArray("\xff\xda", 2), "JPEG");
    // 65500 is the most that the JPEG library takes.
    add("JPEG", "declares 65500 x 65500, holds 64 x 48", Outcome::Either, ".jpg",
        jpegOfSize(65500, 65500), true);
    add("JPEG", "declares 0 x 0", Outcome::Empty, ".jpg", jpegOfSize(0, 0));
    add("JPEG", "cut in its tables", Outcome::Empty, ".jpg", jpeg.left(sof - 20));
    // Marker and scan header of a three-component picture take 2 + 12 = 14 bytes, so no coded data
    // is left.
    add("JPEG", "cut right after its scan header", Outcome::Either, ".jpg", jpeg.left(sos + 14));
    add("JPEG", "cut at three quarters", Outcome::Either, ".jpg", jpeg.left(jpeg.size() * 3 / 4));
    add("JPEG", "progressive 4096 x 4096, 20000 empty scans", Outcome::Either, ".jpg",
        jpegManyScans(4096, 4096, 20000), true);

    // PNG.
    add("PNG", "declares 65535 x 65535, no data", Outcome::Empty, ".png",
        pngHeaderOnly(kMax16, kMax16, false));
    add("PNG", "declares 2147483647 x 1, no data", Outcome::Empty, ".png",
        pngHeaderOnly(kMax31, 1, false));
    add("PNG", "declares 8192 x 8191, a scrap of data", Outcome::Empty, ".png",
        pngHeaderOnly(8192, 8191, true));
    // The IHDR chunk here is a second one, since pngHugeChunk has already written a good header
    // before it.
    for (const auto& [type, length] :
         std::vector<std::pair<const char*, quint32>>{{"IHDR", kMax31},
                                                      {"IDAT", kMax31},
                                                      {"zTXt", kMax31},
                                                      {"iCCP", kMax31},
                                                      {"tEXt", kMax32}}) {
        const QByteArray tiny = pngHugeChunk(type, length);
        add("PNG",
            std::to_string(tiny.size()) + "-byte file, 4000 x 4000, " + type + " chunk declaring " +
                std::to_string(length) + " bytes",
            Outcome::Empty, ".png", tiny);
    }
    // Keyword, its closing zero and compression method 0 come to 9 bytes. The length is given
    // because the text would otherwise end at the first zero; the same goes for the profile name
    // below.
    QByteArray text("Comment\0\0", 9);
    text += bombs.get(kChunkBomb);
    add("PNG", "text chunk inflating to 64 MB", Outcome::Either, ".png",
        pngWithChunk(png, "zTXt", text));
    QByteArray profile("icc\0\0", 5);
    profile += bombs.get(kChunkBomb);
    add("PNG", "colour profile inflating to 64 MB", Outcome::Either, ".png",
        pngWithChunk(png, "iCCP", profile));
    add("PNG", "bomb: 20000 x 20000 of one bit, zeros", Outcome::Either, ".png",
        pngBomb(20000, 20000, 1, base, bombs.get(pngRows(20000, 20000, 1))), true);
    add("PNG", "bomb: 12000 x 12000 of a byte, zeros", Outcome::Either, ".png",
        pngBomb(12000, 12000, 8, base, bombs.get(pngRows(12000, 12000, 8))), true);
    add("PNG", "cut in its signature", Outcome::Empty, ".png", png.left(5));
    add("PNG", "cut after its header", Outcome::Empty, ".png", png.left(33));
    // An end chunk takes 12 bytes and a check value 4, so taking 20 away reaches four bytes into
    // the data of the chunk before.
    add("PNG", "cut in its pixel data", Outcome::Either, ".png", png.left(png.size() - 20));

    // GIF.
    auto gifOfSize = [&](quint32 screen, quint32 frame) {
        QByteArray out = gif;
        putLe16(out, kGifScreenSize, screen);
        putLe16(out, kGifScreenSize + 2, screen);
        putLe16(out, kGifFrameSize, frame);
        putLe16(out, kGifFrameSize + 2, frame);
        return out;
    };
    add("GIF", "declares 65535 x 65535, frame too", Outcome::Either, ".gif",
        gifOfSize(kMax16, kMax16));
    add("GIF", "frame of 65535 x 65535 on a 64 x 48 screen", Outcome::Either, ".gif",
        gifOfSize(kGoodWidth, kMax16));
    QByteArray commented = gif;
    commented.insert(kGifFirstFrame, gifExtensions(200000));
    add("GIF", "200000 comment blocks before its frame", Outcome::Either, ".gif", commented);
    add("GIF", "16 MB of clear codes in one frame", Outcome::Either, ".gif",
        gifEndlessClears(kGoodWidth, kGoodHeight, base, 65536), true);
    add("GIF", "cut in its screen descriptor", Outcome::Empty, ".gif", gif.left(9));
    add("GIF", "cut in its first frame", Outcome::Either, ".gif", gif.left(kGifFrameSize + 20));

    // WebP: RIFF, then the VP8 chunk; its frame header gives the sizes ten
    // bytes into the chunk's data, after the frame tag and start code.
    const qsizetype vp8 = findOrThrow(webp, "VP8", "WebP");
    QByteArray webpHuge = webp;
    // The search also matches VP8L and VP8X, and the offsets below hold for the lossy "VP8 " chunk
    // alone.
    if (webp.mid(vp8, 4) == "VP8 ") {
        // 8 passes the chunk's tag and length, 6 the frame tag and the start code of three bytes
        // each. 0x3FFF is 16383, the most that the 14-bit size holds, and it leaves the two
        // scaling bits above it zero.
        putLe16(webpHuge, vp8 + 8 + 6, 0x3FFF);
        putLe16(webpHuge, vp8 + 8 + 8, 0x3FFF);
    } else {
        throw std::runtime_error("the WebP base file is not a lossy VP8 picture");
    }
    add("WebP", "frame declares 16383 x 16383", Outcome::Either, ".webp", webpHuge);
    QByteArray canvas("VP8X", 4);
    // Ten bytes of data: four for flags and reserved bits, then width and height less one in three
    // bytes each. FF FF FF is 16777215 and so means 16777216.
    le32(canvas, 10);
    canvas.append(QByteArray(4, '\0'));
    canvas.append(QByteArray(6, char(0xFF))); // 2^24 x 2^24
    QByteArray webpCanvas = webp;
    // The RIFF header is 12 bytes long, and the extended header has to be the first chunk after
    // it.
    webpCanvas.insert(12, canvas);
    // The RIFF size leaves out the first 8 bytes of the file. It is set right again so that the
    // canvas is the one thing wrong.
    putLe32(webpCanvas, 4, quint32(webpCanvas.size() - 8));
    add("WebP", "canvas of 16777216 x 16777216", Outcome::Empty, ".webp", webpCanvas);
    QByteArray webpRiff = webp;
    putLe32(webpRiff, 4, kMax32);
    add("WebP", "RIFF declaring 4 GB", Outcome::Either, ".webp", webpRiff);
    add("WebP", "cut after its RIFF header", Outcome::Empty, ".webp", webp.left(16));
    add("WebP", "cut in its frame", Outcome::Either, ".webp", webp.left(webp.size() / 2));

    // TIFF.
    auto tiffWith = [&](auto change) {
        // Each case starts from a fresh default layout, so changes do not carry over from one to
        // the next.
        TiffLayout layout;
        change(layout);
        return tiffPicture(layout, base);
    };
    add("TIFF", "next IFD is itself", Outcome::Either, ".tif",
        tiffWith([](TiffLayout& l) { l.next = TiffLayout::Next::Self; }));
    add("TIFF", "two IFDs pointing at each other", Outcome::Either, ".tif",
        tiffWith([](TiffLayout& l) { l.next = TiffLayout::Next::Back; }));
    add("TIFF", "declares 65535 x 65535, holds 64 x 48", Outcome::Either, ".tif",
        tiffWith([](TiffLayout& l) { l.width = l.height = kMax16; }));
    add("TIFF", "declares 4294967295 x 4294967295", Outcome::Empty, ".tif",
        tiffWith([](TiffLayout& l) { l.width = l.height = kMax32; }));
    add("TIFF", "strip of 4294967295 bytes", Outcome::Either, ".tif",
        tiffWith([](TiffLayout& l) { l.stripBytes = kMax32; }));
    add("TIFF", "IFD of 65535 entries, the file ends", Outcome::Empty, ".tif",
        tiffWith([](TiffLayout& l) { l.entries = 0xFFFF; }));
    add("TIFF", "bomb: 6000 x 6000 deflated zeros", Outcome::Either, ".tif",
        tiffWith([&](TiffLayout& l) {
            l.width = l.height = kTiffBombSide;
            l.deflated = bombs.get(kTiffBombBytes);
        }),
        true);
    add("TIFF", "cut in its header", Outcome::Empty, ".tif", tiff.left(6));
    // The IFD is the last 126 bytes, so losing 60 leaves its beginning in place.
    add("TIFF", "cut in its IFD", Outcome::Empty, ".tif", tiff.left(tiff.size() - 60));
    // The header still points to the IFD at 9230, far behind the new end of the file.
    add("TIFF", "cut in its strip, before its IFD", Outcome::Empty, ".tif", tiff.left(1000));

    // BMP: the pixel offset at 10, width and height at 18 and 22.
    auto bmpWith = [&](qsizetype at, quint32 value, qsizetype at2 = -1, quint32 value2 = 0) {
        QByteArray out = bmp;
        putLe32(out, at, value);
        // A negative at2 means that a single field is changed.
        if (at2 >= 0) {
            putLe32(out, at2, value2);
        }
        return out;
    };
    add("BMP", "declares 65535 x 65535, holds 64 x 48", Outcome::Either, ".bmp",
        bmpWith(18, kMax16, 22, kMax16));
    add("BMP", "declares 2147483647 x 2147483647", Outcome::Empty, ".bmp",
        bmpWith(18, kMax31, 22, kMax31));
    // Read as signed this is -2147483648. A negative height means rows stored from the top, and
    // this one has no positive counterpart in 32 bits.
    add("BMP", "declares -2147483648 rows", Outcome::Empty, ".bmp", bmpWith(22, 0x80000000u));
    add("BMP", "pixels past the end of the file", Outcome::Either, ".bmp", bmpWith(10, kMax31));
    // The file header takes 14 bytes and the usual information header 40, so 30 falls inside the
    // second.
    add("BMP", "cut in its header", Outcome::Empty, ".bmp", bmp.left(30));
    add("BMP", "cut in its pixels", Outcome::Either, ".bmp", bmp.left(bmp.size() / 2));

    // ICO: the image count at 4; the first entry at 6 gives its data's size
    // at 14 and offset at 18; the bitmap there has its sizes at 4 and 8.
    auto icoWith = [&](auto change) {
        QByteArray out = ico;
        change(out);
        return out;
    };
    add("ICO", "declares 65535 images", Outcome::Either, ".ico",
        icoWith([](QByteArray& d) { putLe16(d, 4, kMax16); }));
    add("ICO", "image of 4294967295 bytes past the end", Outcome::Empty, ".ico",
        icoWith([](QByteArray& d) {
            putLe32(d, 14, kMax32);
            putLe32(d, 18, kMax31);
        }));
    add("ICO", "bitmap declares 65535 x 65535", Outcome::Either, ".ico", icoWith([](QByteArray& d) {
            // The low 16 bits of the offset are enough in so small a file; with one image the data
            // can start at 6 + 16 = 22. quint8 keeps a byte of 0x80 or more from turning negative.
            const qsizetype dib = qsizetype(quint8(d[18])) | qsizetype(quint8(d[19])) << 8;
            putLe32(d, dib + 4, kMax16);
            // An icon's bitmap counts its colour rows and its mask rows together, so the height
            // field holds twice the picture's height.
            putLe32(d, dib + 8, 2 * kMax16);
        }));
    add("ICO", "cut in its bitmap", Outcome::Either, ".ico", ico.left(ico.size() / 2));

    // TGA.
    add("TGA", "declares 65535 x 65535, holds 64 x 48", Outcome::Either, ".tga",
        tgaPicture(kMax16, kMax16, kGoodHeight, kGoodWidth, base));
    add("TGA", "run-length, declares 65535 x 65535, 48 runs", Outcome::Either, ".tga",
        tgaPicture(kMax16, kMax16, kGoodHeight, kGoodWidth, base, true));
    add("TGA", "colour map of 65535 entries, 16 present", Outcome::Empty, ".tga",
        tgaPicture(kGoodWidth, kGoodHeight, 0, 0, base, false, kMax16));
    // A TGA header is 18 bytes long.
    add("TGA", "cut in its header", Outcome::Empty, ".tga", tga.left(10));
    add("TGA", "cut in its pixels", Outcome::Either, ".tga", tga.left(tga.size() / 2));

    // SVG.
    add("SVG", "a billion rectangles through nested use", Outcome::Either, ".svg", svgLaughs(9, 10),
        true);
    // The group contains a use of itself, so following the reference never comes to an end.
    add("SVG", "a use that refers to itself", Outcome::Either, ".svg",
        kSvgOpen + "<g id=\"me\"><use xlink:href=\"#me\"/></g></svg>\n");
    add("SVG", "a billion laughs through XML entities", Outcome::Either, ".svg",
        svgEntityLaughs(9, 10));
    add("SVG", "200000 nested groups", Outcome::Either, ".svg", svgNested(200000));
    add("SVG", "declares 1e9 x 1e9", Outcome::Either, ".svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1e9\" height=\"1e9\">"
        "<rect width=\"1e9\" height=\"1e9\" fill=\"red\"/></svg>\n");
    add("SVG", "blur over a filter region of 1e6 x 1e6", Outcome::Either, ".svg",
        kSvgOpen + "<filter id=\"f\" x=\"-1e6\" y=\"-1e6\" width=\"1e6\" height=\"1e6\" "
                   "filterUnits=\"userSpaceOnUse\"><feGaussianBlur stdDeviation=\"1e5\"/>"
                   "</filter><rect width=\"64\" height=\"48\" fill=\"red\" "
                   "filter=\"url(#f)\"/></svg>\n");
    add("SVG", "cut in an element", Outcome::Either, ".svg", svg.left(svg.size() / 2));

    // The phone formats, from files their own encoders make.
    addTool("HEIF", "heif-enc", ".heic");
    addTool("AVIF", "avifenc", ".avif");
    addTool("JPEG XL", "cjxl", ".jxl");
    // The largest side that the 30-bit field can express.
    add("JPEG XL", "codestream declares 1073741824 x 1073741824", Outcome::Empty, ".jxl",
        jxlDeclaring(1u << 30));
}

void HostilePictures::addTool(const std::string& format, const char* tool,
                              const std::string& suffix) {
    const QString work = QString::fromStdString(m_root + "/work");
    const QString source = work + "/source.png";
    const QString made = work + "/made" + QString::fromStdString(suffix);
    writeBytes(source.toStdString(),
               encodePicture("png", kGoodWidth, kGoodHeight, QColor(200, 120, 40)));
    QStringList arguments;
    // heif-enc takes its output after -o, while the other two take it as the last argument. The
    // tool's name is compared exactly, and any other name gets the plain form.
    if (std::string(tool) == "heif-enc") {
        arguments = {"-q", "60", source, "-o", made};
    } else if (std::string(tool) == "avifenc") {
        arguments = {"-s", "10", source, made};
    } else {
        arguments = {source, made};
    }
    const QByteArray file = runEncoder(QString::fromLatin1(tool), arguments, made);
    // The size of a JPEG XL picture is in its codestream and not in an ispe box, so that case is
    // made by jxlDeclaring instead.
    if (suffix != ".jxl") {
        add(format, "declares 2147483647 x 2147483647", Outcome::Empty, suffix,
            withExtent(file, kMax31, kMax31, format.c_str()));
    }
    // The cuts follow the length of what the encoder made, so they hold whatever size its output
    // has.
    add(format, "cut at an eighth", Outcome::Empty, suffix, file.left(file.size() / 8));
    add(format, "cut at a half", Outcome::Either, suffix, file.left(file.size() / 2));
    add(format, "last 16 bytes missing", Outcome::Either, suffix, file.left(file.size() - 16));
}

} // namespace corpus
