// The decoders of the phone and camera formats against files made at test
// time: HEIF by heif-enc, AVIF by avifenc, JPEG XL by cjxl, and a camera RAW
// (DNG) written here. Each picture is upright, of the right size, fitted to
// the size asked for; damaged files are refused; the sniff tells the formats
// apart. The encoders work on anonymous memory files, so no folder is made.

#include "corpus/media.h"
#include "platform/formats/extraformats.h"

#include <libheif/heif.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

using platform::formats::DecodedPicture;
using platform::formats::decodeExtraFormat;
using platform::formats::ExtraFormat;
using platform::formats::sniffExtraFormat;

// Each test makes a picture whose four quarters have known colours, has it stored as a given
// orientation would store it, turns it into a file and feeds the bytes to the sniffer and the
// decoder. HEIF, AVIF and JPEG XL files come from outside encoders run on memory files, HEIF files
// with a thumbnail from libheif itself, and DNG files from the small TIFF writer here. What comes
// back is judged by sampling colours, so lossy encoding does not matter but a wrong turn, mirror
// or source picture does. initTestCase must run before any decoding, also before the data
// functions that decode. The metatype below lets ExtraFormat be a column of the test tables.
Q_DECLARE_METATYPE(ExtraFormat)

namespace {

// The upright picture of every test: four quadrants of distinct colours, so
// that each of the eight orientations puts them in a different place.
const QSize kUpright(320, 240);
using Quadrants = std::array<QColor, 4>; // top left, top right, bottom left, bottom right
// These four colours and the four of kPreview are the eight corners of the RGB cube, so any two
// differ by at least 255 in one channel. That gap is what lets patternMismatch name a colour after
// lossy coding.
const Quadrants kPhoto{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                       QColor(255, 255, 255)};
// What a camera's embedded preview shows in the RAW tests, to tell it from
// the developed raw data.
const Quadrants kPreview{QColor(0, 255, 255), QColor(255, 0, 255), QColor(255, 255, 0),
                         QColor(0, 0, 0)};

// The right and lower parts take what integer halving leaves over, so an odd size is covered
// without a gap: a width of 5 is split into 2 and 3.
QImage quadrants(QSize size, const Quadrants& colours) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width();
    const int h = size.height();
    painter.fillRect(0, 0, w / 2, h / 2, colours[0]);
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, colours[1]);
    painter.fillRect(0, h / 2, w / 2, h - h / 2, colours[2]);
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, colours[3]);
    return image;
}

// The sum of the channel differences, from 0 to 765. Alpha is not compared, so callers that care
// about it check it themselves.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Empty when image shows the quadrants of expected, read on a grid of four
// by four points (four in each quadrant, away from its edges); else what is
// wrong. Each point must be nearest to its own colour among all the colours
// of the tests.
QString patternMismatch(const QImage& image, const Quadrants& expected) {
    // The colours of both patterns compete, so a point taken from a preview is reported as wrong
    // where the photo was expected, and not rounded to the closest photo colour.
    std::vector<QColor> palette(kPhoto.begin(), kPhoto.end());
    palette.insert(palette.end(), kPreview.begin(), kPreview.end());
    QString wrong;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // The middle of each of four equal columns: for a width of 320 these are 40, 120, 200
            // and 280, so the border at 160 is 40 pixels from the closest sample and blur there
            // does no harm.
            const int x = int((column + 0.5) * image.width() / 4);
            const int y = int((row + 0.5) * image.height() / 4);
            // Two grid steps make one quadrant: row 3, column 1 gives 1 * 2 + 0 = 2, the bottom
            // left one.
            const QColor want = expected[std::size_t((row / 2) * 2 + column / 2)];
            const QColor got = image.pixelColor(x, y);
            const QColor nearest =
                *std::min_element(palette.begin(), palette.end(), [&](QColor a, QColor b) {
                    // A read colour of (200, 60, 90) is 55 + 60 + 90 = 205 from red but 55 + 60 +
                    // 165 = 280 from magenta, so it counts as red.
                    return distance(a, got) < distance(b, got);
                });
            // Exact comparison works here because nearest is itself one of the palette's entries,
            // not the colour that was read.
            if (nearest != want) {
                wrong += QStringLiteral("(%1,%2) is %3, not %4; ")
                             .arg(x)
                             .arg(y)
                             .arg(got.name(), want.name());
            }
        }
    }
    // All wrong points are gathered before returning, so that a failure shows whether the picture
    // is turned, mirrored or of another source altogether.
    return wrong;
}

// The result of saving is not reported: when Qt cannot write the format the bytes stay empty. For
// PNG the quality bears on compression alone, so the pixels arrive unchanged.
QByteArray encoded(const QImage& image, const char* format, int quality = 95) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// An anonymous memory file; the encoders reach it through /proc.
class MemoryFile {
public:
    // Empty content leaves an empty file, which is how runEncoder makes its output. If the memory
    // file cannot be created, m_fd stays negative and the other methods have nothing to work on.
    explicit MemoryFile(const QByteArray& content) : m_fd(::memfd_create("fixture", 0)) {
        if (m_fd >= 0 && !content.isEmpty()) {
            const QByteArray copy = content;
            qsizetype done = 0;
            while (done < copy.size()) {
                // A single call may write less than it was asked to, so the loop goes on from the
                // first byte not yet written.
                const ssize_t n = ::pwrite(m_fd, copy.constData() + done,
                                           std::size_t(copy.size() - done), off_t(done));
                // Zero ends the loop as an error does, since done would no longer grow and the
                // loop would not end.
                if (n <= 0) {
                    break;
                }
                done += n;
            }
        }
    }
    // The descriptor keeps the memory alive, so path() leads nowhere once the object is gone; it
    // must outlive the program that was given the path.
    ~MemoryFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would hold the same descriptor number and close it a second time, by when the number
    // may belong to another file.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The path names this process by number. With /proc/self the encoder would look in its own
    // table of descriptors instead of ours.
    QString path() const { return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd); }
    // Reads from offset 0 by position, so it does not matter where any earlier reader or writer
    // stood.
    QByteArray content() const {
        QByteArray all;
        char chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(m_fd, chunk, sizeof chunk, at);
            // The end of the file and a read error both stop here; what was read so far is
            // returned, so an unreadable file looks like an empty one.
            if (n <= 0) {
                return all;
            }
            all.append(chunk, n);
            at += n;
        }
    }

private:
    int m_fd;
};

// What program writes when it reads input at {in} and writes {out}; empty,
// with the reason in *error, when it fails. The program dies with the test.
QByteArray runEncoder(const QString& program, const QStringList& arguments, const QByteArray& input,
                      QString* error) {
    // Looked up beforehand so that a missing program gives a message of its own, apart from one
    // that ran and failed.
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        *error = program + " is not installed";
        return {};
    }
    // Both files live until this function returns, which covers the whole run of the program:
    // their /proc paths are valid only that long.
    MemoryFile in(input);
    MemoryFile out(QByteArray{});
    QStringList args;
    for (QString a : arguments) {
        // The argument is a copy, so replacing in place leaves the caller's list alone. An
        // argument without a placeholder passes through as it is.
        args << a.replace(QLatin1String("{in}"), in.path())
                    .replace(QLatin1String("{out}"), out.path());
    }
    QProcess process;
    // Runs in the child between fork and exec. The kernel then kills the encoder if the test
    // itself dies, for example by a crash or a test timeout, so none is left running.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Encoders complain on standard error; merged, their words are in the readAll() that makes up
    // the error message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(found, args);
    // waitForFinished comes first because exit status and code mean something only once the
    // program has ended. It is also false when the program could not start or ran longer than 60
    // seconds.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // This matters after a timeout, when the program still runs; waiting afterwards lets it be
        // reaped and its last output be read. For one that has already ended both calls change
        // nothing.
        process.kill();
        process.waitForFinished(5000);
        *error = program + " failed: " + QString::fromLocal8Bit(process.readAll());
        return {};
    }
    const QByteArray result = out.content();
    // An exit code of 0 does not prove that the output went to {out}, so an empty file gets a
    // reason too, and callers can rely on empty meaning that *error is set.
    if (result.isEmpty()) {
        *error = program + " wrote nothing";
    }
    return result;
}

// --- A HEIF file's boxes, for the rotation and mirroring a camera writes ---

quint32 be32(const QByteArray& b, qsizetype at) {
    // The casts to uchar matter where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and spoil the higher bits. The four bytes 00 00 01 2c give 300. The caller
    // sees to it that at + 3 is within the array.
    return quint32(uchar(b[at])) << 24 | quint32(uchar(b[at + 1])) << 16 |
           quint32(uchar(b[at + 2])) << 8 | quint32(uchar(b[at + 3]));
}
// Reads a big-endian field of a width known only at run time. A width of 0 gives 0, and of a field
// wider than four bytes the low 32 bits remain.
quint32 beN(const QByteArray& b, qsizetype at, int bytes) {
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = v << 8 | uchar(b[at + i]);
    }
    return v;
}
// Writes from the last byte backwards: 300 in two bytes puts 0x2c at at + 1, then 0x01 at at. The
// length of b does not change, so offsets found earlier stay right. In fields wider than four
// bytes the upper ones become zero.
void putBeN(QByteArray& b, qsizetype at, int bytes, quint32 v) {
    for (int i = bytes - 1; i >= 0; --i) {
        b[at + i] = char(v & 0xff);
        v >>= 8;
    }
}

// The offset of a box's size field from the start of the file, and its whole length with the eight
// header bytes. Offset 0 is a valid place, hence -1 for a box not found.
struct Box {
    qsizetype at = -1;
    qsizetype size = 0;
    bool found() const { return at >= 0; }
};

// The first box of the given type among those from begin to end.
Box findBox(const QByteArray& b, qsizetype begin, qsizetype end, const char* type) {
    // Eight bytes are the least a box takes, its size and its type, so a shorter rest at the end
    // is not looked at.
    for (qsizetype at = begin; at + 8 <= end;) {
        const qsizetype size = be32(b, at);
        // In this format a size of 0 means up to the end and 1 means that a 64-bit size follows;
        // both are treated as not found, like a box that runs over the end. A size of 0 would also
        // keep the loop on the spot.
        if (size < 8 || at + size > end) {
            return {};
        }
        if (b.mid(at + 4, 4) == type) {
            return {at, size};
        }
        at += size;
    }
    return {};
}

// heif-enc as a phone writes it: the pixels as the sensor took them, and
// properties of the primary item that turn them upright: quarters (0 to 3)
// anticlockwise, then, when mirrorMode is 0 or 1, the mirror image (0: top
// and bottom exchanged, 1: left and right). Empty when the file is not laid
// out as heif-enc lays it out.
QByteArray withHeifTransform(QByteArray f, int quarters, int mirrorMode) {
    // All positions are measured in the file as it came, and the counts and offsets are changed in
    // place without moving a byte. The two insertions come after that, and then the sizes of the
    // boxes around them are raised. Inserting any earlier would make every position after that
    // point wrong.
    const Box meta = findBox(f, 0, f.size(), "meta");
    if (!meta.found()) {
        return {};
    }
    // Size and type take eight bytes, version and flags four more. iprp and ipco have no version
    // and flags, so their children begin after eight.
    const qsizetype childrenAt = meta.at + 12; // a full box
    const qsizetype metaEnd = meta.at + meta.size;
    const Box pitm = findBox(f, childrenAt, metaEnd, "pitm");
    const Box iloc = findBox(f, childrenAt, metaEnd, "iloc");
    const Box iprp = findBox(f, childrenAt, metaEnd, "iprp");
    // Version 0 of pitm holds a 16-bit item ID, which is what is read below; other versions hold a
    // wider one and are refused.
    if (!pitm.found() || !iloc.found() || !iprp.found() || f[pitm.at + 8] != 0) {
        return {};
    }
    const quint32 primary = beN(f, pitm.at + 12, 2);
    const Box ipco = findBox(f, iprp.at + 8, iprp.at + iprp.size, "ipco");
    const Box ipma = findBox(f, iprp.at + 8, iprp.at + iprp.size, "ipma");
    // The order matters at the end: ipma must lie after ipco, because its position is taken to
    // move by the length of the properties added to ipco.
    if (!ipco.found() || !ipma.found() || iloc.at > ipco.at || ipco.at > ipma.at) {
        return {};
    }
    // ipma names a property by its place in ipco, counting from 1, so the present ones are
    // counted: after four of them the first added one gets index 5.
    int properties = 0;
    for (qsizetype at = ipco.at + 8; at + 8 <= ipco.at + ipco.size; at += be32(f, at)) {
        ++properties;
    }

    QByteArray added;
    std::vector<int> indices;
    // Nine bytes: the size, the type and one byte for the turn. The length of 8 is given because
    // the literal begins with zero bytes, which would otherwise end it.
    if (quarters != 0) {
        added += QByteArray("\0\0\0\x09irot", 8) + char(quarters & 3);
        indices.push_back(++properties);
    }
    // Added after the turn, in the file and in indices, since a reader applies the transforms in
    // the order in which they are associated. Mirroring first would give another picture for
    // orientations 5 and 7.
    if (mirrorMode == 0 || mirrorMode == 1) {
        added += QByteArray("\0\0\0\x09imir", 8) + char(mirrorMode);
        indices.push_back(++properties);
    }

    // The primary item's entry in ipma gets the new associations, essential.
    const int version = uchar(f[ipma.at + 8]);
    // The lowest flag bit says whether an association takes two bytes or one; both the walk over
    // the entries and the new associations depend on it.
    const bool wideIndex = (uchar(f[ipma.at + 11]) & 1) != 0;
    const int idBytes = version < 1 ? 2 : 4;
    const quint32 entries = be32(f, ipma.at + 12);
    // The entries follow the header of twelve bytes and the four bytes of their number.
    qsizetype at = ipma.at + 16;
    qsizetype insertAssociationsAt = -1;
    for (quint32 e = 0; e < entries; ++e) {
        const quint32 item = beN(f, at, idBytes);
        const qsizetype countAt = at + idBytes;
        const int count = uchar(f[countAt]);
        // Steps over the associations, which also puts at just behind this item's last one, the
        // place where new ones belong.
        at = countAt + 1 + count * (wideIndex ? 2 : 1);
        if (item == primary) {
            // The count is raised here although its associations are inserted later; a reader
            // would go wrong if one were done without the other.
            f[countAt] = char(count + int(indices.size()));
            insertAssociationsAt = at;
        }
    }
    // Without an entry for the primary item there is no list to extend.
    if (insertAssociationsAt < 0) {
        return {};
    }
    QByteArray associations;
    for (int index : indices) {
        // The top bit marks the association as essential, and the rest is the index: index 5
        // becomes 0x85 in the narrow form, and 0x80 0x05 in the wide one.
        if (wideIndex) {
            associations += char(0x80 | (index >> 8));
            associations += char(index & 0xff);
        } else {
            associations += char(0x80 | index);
        }
    }
    // Added bytes of both kinds lie within iprp and so within meta. With a turn and a mirror in
    // the narrow form that is 18 + 2 = 20; for orientation 1 nothing is added and the file comes
    // out as it went in.
    const qsizetype grown = added.size() + associations.size();

    // Every item's data lies after the meta box, which grows by that much.
    const int ilocVersion = uchar(f[iloc.at + 8]);
    // The widths of the fields below are packed two to a byte: 0x44 means offsets of four bytes
    // and lengths of four bytes.
    const int offsetSize = uchar(f[iloc.at + 12]) >> 4;
    const int lengthSize = uchar(f[iloc.at + 12]) & 15;
    const int baseSize = uchar(f[iloc.at + 13]) >> 4;
    // Version 0 has no extent index; those four bits are reserved there and are not to be read as
    // a width.
    const int indexSize = ilocVersion >= 1 ? uchar(f[iloc.at + 13]) & 15 : 0;
    qsizetype p = iloc.at + 14;
    // The number of items takes two bytes before version 2 and four from it on, as does each item
    // ID in the loop.
    const quint32 items = ilocVersion < 2 ? beN(f, p, 2) : be32(f, p);
    p += ilocVersion < 2 ? 2 : 4;
    for (quint32 i = 0; i < items; ++i) {
        p += ilocVersion < 2 ? 2 : 4; // item ID
        int method = 0;
        if (ilocVersion >= 1) {
            // Method 0 means that offsets count from the start of the file. Data stored by the
            // other methods is found relative to something else, so its offsets must not be
            // shifted.
            method = int(beN(f, p, 2) & 15);
            p += 2;
        }
        p += 2; // data reference index
        const qsizetype baseAt = p;
        const quint32 base = baseSize > 0 ? beN(f, p, baseSize) : 0;
        p += baseSize;
        const quint32 extents = beN(f, p, 2);
        p += 2;
        // Extents count from the base when there is one, so raising the base moves them all;
        // raising the extents as well would shift the data twice.
        if (method == 0 && base != 0) {
            putBeN(f, baseAt, baseSize, base + quint32(grown));
        }
        for (quint32 e = 0; e < extents; ++e) {
            p += indexSize;
            // With a base of 0 the extents hold the file offsets themselves, and each is raised by
            // the growth. An offset width of 0 leaves no field to write to.
            if (method == 0 && base == 0 && offsetSize > 0) {
                putBeN(f, p, offsetSize, beN(f, p, offsetSize) + quint32(grown));
            }
            // The length is stepped over unchanged: the items' data moves but does not grow.
            p += offsetSize + lengthSize;
        }
    }

    // The later insertion first, so that the earlier offset stays right.
    f.insert(insertAssociationsAt, associations);
    // Goes right behind the last property, so the indices given out above are the ones these boxes
    // really have.
    f.insert(ipco.at + ipco.size, added);
    putBeN(f, ipco.at, 4, quint32(ipco.size + added.size()));
    // ipma now begins later by what was added to ipco: if it was at 400 and nine bytes were added,
    // its size field is at 409.
    putBeN(f, ipma.at + added.size(), 4, quint32(ipma.size + associations.size()));
    // iprp holds both ipco and ipma, and meta holds iprp, so these two grow by the whole amount.
    // Both begin before the insertions, so their own positions still hold.
    putBeN(f, iprp.at, 4, quint32(iprp.size + grown));
    putBeN(f, meta.at, 4, quint32(meta.size + grown));
    return f;
}

// The irot quarters and imir mode that turn stored pixels upright as the
// orientation tag does: a turn anticlockwise, then the mirror image.
struct HeifTransform {
    // From 0 to 3, anticlockwise, while orientation tags are commonly told in clockwise turns: a
    // quarter clockwise is 3 here.
    int quarters;
    int mirrorMode; // -1: none
};
// Orientation 6 needs a quarter turn clockwise, hence three anticlockwise. Orientation 5 exchanges
// rows and columns: a pixel at (x, y) goes to (h - 1 - y, x) by the same turn, and the left-right
// mirror then brings it to (y, x). Orientation 1 and unknown values change nothing.
HeifTransform heifTransformFor(int orientation) {
    switch (orientation) {
    case 2:
        return {0, 1};
    case 3:
        return {2, -1};
    case 4:
        return {0, 0};
    case 5:
        return {3, 1};
    case 6:
        return {3, -1};
    case 7:
        return {1, 1};
    case 8:
        return {1, -1};
    default:
        return {0, -1};
    }
}

// --- A DNG, as a camera or Adobe's converter writes one ---

class TiffDirectory {
public:
    // The values are the type codes of TIFF and go into the file as they are.
    enum Type : quint16 { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SRational = 10 };

    // Stores the values little-endian, in 1, 2 or 4 bytes each by type. Text and fractions need
    // the methods below, as a fraction takes eight bytes. Adding a tag again replaces its entry,
    // which dngFile uses to fill in an offset it learns late.
    void add(quint16 tag, Type type, std::vector<qint64> values) {
        QByteArray bytes;
        for (qint64 v : values) {
            const int width = type == Byte ? 1 : type == Short ? 2 : 4;
            for (int i = 0; i < width; ++i) {
                bytes += char((v >> (8 * i)) & 0xff);
            }
        }
        m_entries[tag] = {type, quint32(values.size()), bytes};
    }
    // TIFF counts the closing zero byte as part of the text, hence the + 1.
    void addText(quint16 tag, const QByteArray& text) {
        m_entries[tag] = {Ascii, quint32(text.size() + 1), text + '\0'};
    }
    // Numerators over one denominator.
    void addFractions(quint16 tag, Type type, std::vector<qint32> numerators, qint32 denominator) {
        // Each value is written as its numerator and then the denominator, four bytes each: 415
        // over 10000 stands for 0.0415. Negative numerators go out in two's complement, for
        // SRational. The count is that of fractions, not of integers.
        QByteArray bytes;
        for (qint32 n : numerators) {
            for (qint32 v : {n, denominator}) {
                for (int i = 0; i < 4; ++i) {
                    bytes += char((quint32(v) >> (8 * i)) & 0xff);
                }
            }
        }
        m_entries[tag] = {type, quint32(numerators.size()), bytes};
    }

    // Two bytes for the number of entries, twelve for each entry and four for the offset of the
    // next directory. Longer values are not counted, as they lie in extra. The 21 entries of
    // dngFile's first directory make 2 + 252 + 4 = 258.
    quint32 size() const { return quint32(2 + 12 * m_entries.size() + 4); }

    // The directory for offset at, its longer values appended to extra,
    // which will be at extraAt in the file.
    QByteArray written(quint32 next, QByteArray& extra, quint32 extraAt) const {
        // Several directories can share one extra: each offset is worked out from what extra
        // already holds, so the calls must pass the same extraAt, and extra must be put into the
        // file after the last of them.
        QByteArray out;
        auto put = [&out](quint32 v, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                out += char((v >> (8 * i)) & 0xff);
            }
        };
        put(quint32(m_entries.size()), 2);
        for (const auto& [tag, entry] : m_entries) {
            put(tag, 2);
            put(entry.type, 2);
            put(entry.count, 4);
            // Values of up to four bytes stand in the entry itself, filled up with zeros behind.
            // Three Shorts take six bytes, so they go to extra and the entry holds their offset.
            if (entry.bytes.size() <= 4) {
                out += entry.bytes + QByteArray(4 - entry.bytes.size(), '\0');
            } else {
                put(extraAt + quint32(extra.size()), 4);
                extra += entry.bytes;
                // Keeps the next value at an even offset, as TIFF asks, provided extraAt is even.
                if (extra.size() % 2 != 0) {
                    extra += '\0';
                }
            }
        }
        put(next, 4);
        return out;
    }

private:
    // count is the number of values as TIFF counts them, which differs from bytes.size() for any
    // type wider than one byte.
    struct Entry {
        quint16 type;
        quint32 count;
        QByteArray bytes;
    };
    // The map's order is what keeps the tags ascending, as TIFF requires, however they were added.
    std::map<quint16, Entry> m_entries; // written in ascending tag order
};

// How the preview's bytes are stored: as a JPEG stream, or as bare rows of red, green and blue.
enum class Preview { Jpeg, Bitmap };

// A DNG of raw, sensor pixels in an RGGB mosaic of 16 bits each with the
// linear sRGB primaries, with orientation in its first directory, which also
// holds preview as the file's preview picture (stored as raw is).
QByteArray dngFile(const QImage& raw, int orientation, const QImage& preview, Preview kind) {
    // The file is laid out as header, preview, mosaic, first directory, sensor directory, and then
    // the longer values of both. Every offset is worked out from the lengths beforehand, so the
    // appending at the end must keep to this very order.
    const QByteArray previewBytes = [&] {
        if (kind == Preview::Jpeg) {
            return encoded(preview, "JPEG", 95);
        }
        QByteArray rgb;
        for (int y = 0; y < preview.height(); ++y) {
            for (int x = 0; x < preview.width(); ++x) {
                const QRgb c = preview.pixel(x, y);
                // Three bytes a pixel with no padding between rows, which is what the first
                // directory describes with 8, 8, 8 bits and a single strip.
                rgb += char(qRed(c));
                rgb += char(qGreen(c));
                rgb += char(qBlue(c));
            }
        }
        return rgb;
    }();
    QByteArray mosaic;
    for (int y = 0; y < raw.height(); ++y) {
        for (int x = 0; x < raw.width(); ++x) {
            const QRgb c = raw.pixel(x, y);
            // 0 is an even row and column, red; 3 is an odd row and column, blue; 1 and 2 are
            // green. This has to agree with the pattern 0, 1, 1, 2 written into the sensor
            // directory.
            const int channel = (y % 2) * 2 + x % 2; // R G / G B
            const int value = channel == 0 ? qRed(c) : channel == 3 ? qBlue(c) : qGreen(c);
            // The brightest sample is 255 * 180 = 45900 of 65535, so no channel is clipped in
            // developing.
            const int sample = value * 180; // well below the white level
            // Low byte first, as the II at the head of the file promises for all its numbers.
            mosaic += char(sample & 0xff);
            mosaic += char(sample >> 8);
        }
    }

    const quint32 previewAt = 8;
    // An odd preview is followed by one filler byte, counted here and written below; the two must
    // agree or the mosaic is read shifted by a byte. The mosaic has two bytes a sample, so firstAt
    // is even without one.
    const quint32 mosaicAt = previewAt + quint32(previewBytes.size() + previewBytes.size() % 2);
    const quint32 firstAt = mosaicAt + quint32(mosaic.size());

    TiffDirectory first;
    first.add(254, TiffDirectory::Long, {1}); // a reduced picture
    first.add(256, TiffDirectory::Long, {preview.width()});
    first.add(257, TiffDirectory::Long, {preview.height()});
    first.add(258, TiffDirectory::Short, {8, 8, 8});
    // 7 is JPEG compression and 1 is none; the colour space in the next entry goes with it, 6 for
    // YCbCr and 2 for RGB.
    first.add(259, TiffDirectory::Short, {kind == Preview::Jpeg ? 7 : 1});
    first.add(262, TiffDirectory::Short, {kind == Preview::Jpeg ? 6 : 2});
    first.addText(271, "Foldershow");
    first.addText(272, "Test Camera");
    first.add(273, TiffDirectory::Long, {previewAt});
    // The one orientation in the file. It holds for the preview and the raw data alike, so both
    // must be stored turned the same way, as makeDng does.
    first.add(274, TiffDirectory::Short, {orientation});
    first.add(277, TiffDirectory::Short, {3});
    // All rows are in one strip, so one offset and one byte count are enough.
    first.add(278, TiffDirectory::Long, {preview.height()});
    first.add(279, TiffDirectory::Long, {previewBytes.size()});
    first.add(284, TiffDirectory::Short, {1});
    first.add(50706, TiffDirectory::Byte, {1, 4, 0, 0});
    first.add(50707, TiffDirectory::Byte, {1, 1, 0, 0});
    first.addText(50708, "Foldershow Test Camera");
    // XYZ to the camera's colours: those of linear sRGB.
    first.addFractions(50721, TiffDirectory::SRational,
                       {32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570}, 10000);
    // A neutral of 1, 1, 1 means that white has equal values in all three channels, so white
    // balance leaves the test colours as they are.
    first.addFractions(50728, TiffDirectory::Rational, {1, 1, 1}, 1);
    first.add(50778, TiffDirectory::Short, {21}); // D65

    TiffDirectory sensor;
    // 0 marks the full picture, against the 1 of the preview's directory.
    sensor.add(254, TiffDirectory::Long, {0});
    sensor.add(256, TiffDirectory::Long, {raw.width()});
    sensor.add(257, TiffDirectory::Long, {raw.height()});
    sensor.add(258, TiffDirectory::Short, {16});
    sensor.add(259, TiffDirectory::Short, {1});
    sensor.add(262, TiffDirectory::Short, {32803}); // colour filter array
    sensor.add(273, TiffDirectory::Long, {mosaicAt});
    sensor.add(277, TiffDirectory::Short, {1});
    sensor.add(278, TiffDirectory::Long, {raw.height()});
    sensor.add(279, TiffDirectory::Long, {mosaic.size()});
    sensor.add(284, TiffDirectory::Short, {1});
    sensor.add(33421, TiffDirectory::Short, {2, 2});
    // Red, green, green, blue over the two by two cells given in the entry before, in the same
    // order as the channels of the mosaic above.
    sensor.add(33422, TiffDirectory::Byte, {0, 1, 1, 2});
    sensor.add(50710, TiffDirectory::Byte, {0, 1, 2});
    sensor.add(50711, TiffDirectory::Short, {1});
    sensor.add(50714, TiffDirectory::Long, {0});
    // Black at 0 and white at 65535 make the samples span the whole 16-bit scale, so they keep the
    // proportions they were written with.
    sensor.add(50717, TiffDirectory::Long, {65535});

    // Entered now with a dummy value so that first.size() already counts it; sensorAt depends on
    // that size.
    first.add(330, TiffDirectory::Long, {0}); // its one sub-directory, the raw data: below
    const quint32 sensorAt = firstAt + first.size();
    const quint32 extraAt = sensorAt + sensor.size();
    // Replaces the dummy. The entry remains one Long inside the directory, so neither the size nor
    // the offsets worked out from it change.
    first.add(330, TiffDirectory::Long, {sensorAt});

    QByteArray extra;
    QByteArray file("II*\0", 4);
    // The last four of the header's eight bytes: where the first directory is.
    for (int i = 0; i < 4; ++i) {
        file += char((firstAt >> (8 * i)) & 0xff);
    }
    file += previewBytes;
    if (previewBytes.size() % 2 != 0) {
        file += '\0';
    }
    file += mosaic;
    // first is written before sensor, as their offsets assume. Both calls add to the same extra,
    // which is therefore appended after them.
    file += first.written(0, extra, extraAt);
    file += sensor.written(0, extra, extraAt);
    file += extra;
    return file;
}

// The encoders' files of the upright test picture, stored as orientation
// says; empty, with the reason in *error, when the encoder failed.
QByteArray makeHeif(int orientation, QString* error) {
    const QImage stored = corpus::storedFor(quadrants(kUpright, kPhoto), orientation);
    // heif-enc reads JPEG from a name without a suffix.
    const QByteArray plain =
        runEncoder("heif-enc", {"-q", "90", "{in}", "-o", "{out}"}, encoded(stored, "JPEG"), error);
    // The reason is already in *error from runEncoder.
    if (plain.isEmpty()) {
        return {};
    }
    // The pixels went in turned and the encoder was told nothing of it, so the transform that
    // undoes the turn is put into the finished file.
    const HeifTransform transform = heifTransformFor(orientation);
    const QByteArray file = withHeifTransform(plain, transform.quarters, transform.mirrorMode);
    if (file.isEmpty()) {
        *error = "heif-enc's file is not laid out as expected";
    }
    return file;
}

// Unlike for HEIF, the encoder writes the rotation and mirror itself, so the file needs no change
// afterwards. Each option is passed only where the orientation calls for it.
QByteArray makeAvif(int orientation, QString* error) {
    const QImage stored = corpus::storedFor(quadrants(kUpright, kPhoto), orientation);
    const HeifTransform transform = heifTransformFor(orientation);
    QStringList arguments{"-s", "10", "{in}", "{out}"};
    if (transform.quarters != 0) {
        arguments << "--irot" << QString::number(transform.quarters);
    }
    if (transform.mirrorMode >= 0) {
        arguments << "--imir" << QString::number(transform.mirrorMode);
    }
    return runEncoder("avifenc", arguments, encoded(stored, "PNG"), error);
}

// From a JPEG, cjxl keeps its coefficients and takes its orientation tag into
// the JPEG XL header; from a PNG (upright) it encodes afresh.
QByteArray makeJpegXl(int orientation, bool fromJpeg, QString* error) {
    // A PNG made here carries no orientation tag, so without fromJpeg the file comes out upright
    // for orientation 1 alone, the one the test asks for.
    const QImage stored = corpus::storedFor(quadrants(kUpright, kPhoto), orientation);
    if (fromJpeg) {
        return runEncoder("cjxl", {"--lossless_jpeg=1", "{in}", "{out}"},
                          corpus::withOrientation(encoded(stored, "JPEG"), orientation), error);
    }
    return runEncoder("cjxl", {"-d", "1", "{in}", "{out}"}, encoded(stored, "PNG"), error);
}

// previewSize is that of the upright preview. Photo and preview have different colours, so the
// decoded picture tells which one was used.
QByteArray makeDng(int orientation, Preview kind, QSize previewSize) {
    const QImage raw = corpus::storedFor(quadrants(kUpright, kPhoto), orientation);
    const QImage preview = corpus::storedFor(quadrants(previewSize, kPreview), orientation);
    return dngFile(raw, orientation, preview, kind);
}

bool installed(const char* tool) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

// Hands the bytes over without copying, so file must live through the call. An invalid size,
// QSize(), asks for the whole picture.
std::optional<DecodedPicture> decode(ExtraFormat format, const QByteArray& file, QSize drawSize) {
    return decodeExtraFormat(format, reinterpret_cast<const unsigned char*>(file.constData()),
                             std::size_t(file.size()), drawSize);
}

// head may be just the beginning of a file; the MIME type is the second witness, for formats whose
// first bytes say too little.
ExtraFormat sniff(const QByteArray& head, const char* mimeType) {
    return sniffExtraFormat(reinterpret_cast<const unsigned char*>(head.constData()),
                            std::size_t(head.size()), mimeType);
}

// Sizes of kUpright fitted to a 16:9 box: the smallest of its shape that
// covers the box.
const QSize kDrawBox(160, 90);
// The larger of the two scales counts: 160 / 320 = 0.5 against 90 / 240 = 0.375, so 320 x 240
// becomes 160 x 120, which overlaps the box in height.
const QSize kFitted(160, 120);

// Each kind of libheif object has its own release function, so each gets its own deleter; with
// them every early return below frees what was made so far.
struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleRelease>;
using HeifImage = std::unique_ptr<heif_image, HeifImageRelease>;

// libheif's writer callback. It adds to what is there, so the file is whole even if it arrives in
// several pieces; out is the QByteArray passed to heif_context_write.
heif_error appendTo(heif_context* /*context*/, const void* data, std::size_t size, void* out) {
    static_cast<QByteArray*>(out)->append(static_cast<const char*>(data), qsizetype(size));
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// picture as libheif holds pixels; null when it cannot.
HeifImage heifImageOf(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_image* raw = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &raw)
            .code != heif_error_Ok) {
        return nullptr;
    }
    // Taken over at once, so that the image is freed if adding its plane fails.
    HeifImage image(raw);
    if (heif_image_add_plane(raw, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code !=
        heif_error_Ok) {
        return nullptr;
    }
    int stride = 0;
    uint8_t* to = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y) {
        // Copied row by row because the rows are padded differently: 318 pixels take 954 bytes,
        // which QImage rounds up to 956, while libheif picks its own stride.
        std::memcpy(to + std::ptrdiff_t(y) * stride, rgb.constScanLine(y),
                    std::size_t(rgb.width()) * 3);
    }
    return image;
}

// A HEIF file of main whose thumbnail is another picture, as no encoder
// would write it: to tell which of the two is shown. libheif scales
// thumbnailSource to fit a square of thumbnailSide, as heif-enc -t does.
// Empty when libheif cannot write it.
QByteArray heifWithThumbnail(const QImage& main, const QImage& thumbnailSource, int thumbnailSide) {
    const HeifContext context(heif_context_alloc());
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code !=
        heif_error_Ok) {
        return {};
    }
    // Declared after context, so the encoder is released before the context goes.
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> release(encoder,
                                                                         heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder, 90);
    const HeifImage picture = heifImageOf(main);
    const HeifImage small = heifImageOf(thumbnailSource);
    heif_image_handle* mainHandle = nullptr;
    // The encoding stands last in the condition, so it is not tried unless both pictures could be
    // converted.
    if (!picture || !small ||
        heif_context_encode_image(context.get(), picture.get(), encoder, nullptr, &mainHandle)
                .code != heif_error_Ok) {
        return {};
    }
    const HeifHandle primary(mainHandle);
    heif_image_handle* thumbnail = nullptr;
    // libheif only scales down: it reports success but gives no handle when the source already
    // fits the square. That is why null counts as failure here and why the caller passes a source
    // of twice the size.
    if (heif_context_encode_thumbnail(context.get(), small.get(), mainHandle, encoder, nullptr,
                                      thumbnailSide, &thumbnail)
                .code != heif_error_Ok ||
        thumbnail == nullptr) {
        return {};
    }
    // The handle is not needed any more; the thumbnail itself belongs to the context, which writes
    // it out below.
    heif_image_handle_release(thumbnail);
    QByteArray file;
    heif_writer writer{1, appendTo};
    if (heif_context_write(context.get(), &writer, &file).code != heif_error_Ok) {
        return {};
    }
    return file;
}

// The primary image of a HEIF file as the decoder of that id (null: the one
// of highest priority) gives it, with libheif's conversion to RGB.
HeifImage decodedBy(const QByteArray& file, const char* decoderId) {
    // The context reads straight from file's bytes, so file must stay unchanged until the context
    // is destroyed at the end of this function.
    const HeifContext context(heif_context_alloc());
    if (heif_context_read_from_memory_without_copy(context.get(), file.constData(),
                                                   std::size_t(file.size()), nullptr)
            .code != heif_error_Ok) {
        return nullptr;
    }
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) {
        return nullptr;
    }
    const HeifHandle handle(raw);
    heif_decoding_options* options = heif_decoding_options_alloc();
    // Asks for one particular decoder by name, which lets the same file be decoded in two ways and
    // compared.
    options->decoder_id = decoderId;
    heif_image* image = nullptr;
    const heif_error error =
        heif_decode_image(raw, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options);
    // Freed before the result is looked at, so that it happens after failure too.
    heif_decoding_options_free(options);
    return error.code == heif_error_Ok ? HeifImage(image) : nullptr;
}

// Empty when the two images have the same pixels, byte for byte; else
// where they differ first.
QString pixelsMismatch(const heif_image* a, const heif_image* b) {
    const int width = heif_image_get_primary_width(a);
    const int height = heif_image_get_primary_height(a);
    // The check on width also catches two images that both lack a primary channel and would
    // otherwise agree on a negative size.
    if (width != heif_image_get_primary_width(b) || height != heif_image_get_primary_height(b) ||
        width <= 0) {
        return QStringLiteral("of different sizes");
    }
    int strideA = 0;
    int strideB = 0;
    const uint8_t* rowsA = heif_image_get_plane_readonly(a, heif_channel_interleaved, &strideA);
    const uint8_t* rowsB = heif_image_get_plane_readonly(b, heif_channel_interleaved, &strideB);
    if (rowsA == nullptr || rowsB == nullptr) {
        return QStringLiteral("without pixels");
    }
    for (int y = 0; y < height; ++y) {
        // Compares the three bytes of each pixel but not the padding behind a row, whose content
        // means nothing and whose length may differ.
        if (std::memcmp(rowsA + std::ptrdiff_t(y) * strideA, rowsB + std::ptrdiff_t(y) * strideB,
                        std::size_t(width) * 3) != 0) {
            return QStringLiteral("row %1 differs").arg(y);
        }
    }
    return {};
}

} // namespace

// Qt Test runs the slots in this order and calls a slot once for each row of the table that its
// _data partner fills. The checks all pass through the file's helper functions; no state is kept
// between the tests.
class TestExtraFormats : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void sniffsFormatsByContentAndRawByType_data();
    void sniffsFormatsByContentAndRawByType();

    void heifIsUprightAndFitted_data();
    void heifIsUprightAndFitted();
    void avifIsUprightAndFitted_data();
    void avifIsUprightAndFitted();
    void jpegXlIsUprightAndFitted_data();
    void jpegXlIsUprightAndFitted();
    void rawShowsPreviewOrDevelopedUpright_data();
    void rawShowsPreviewOrDevelopedUpright();

    void alphaIsKept_data();
    void alphaIsKept();

    void bigHevcPictureIsDecodedAsLibheifDecodesIt();
    void heifThumbnailIsShownOnlyWhenItCoversTheDrawing_data();
    void heifThumbnailIsShownOnlyWhenItCoversTheDrawing();

    void damagedFilesAreRefused_data();
    void damagedFilesAreRefused();

private:
    // Checks a decoded good file: sizes, the pattern upright, the fit.
    void verifyPicture(ExtraFormat format, const QByteArray& file, const char* mimeType,
                       const Quadrants& whole, const Quadrants& fitted);
};

// The encoders are in scripts/install-deps, so this happens only on a machine
// set up by hand.
#define SKIP_WITHOUT(tool)                                                                         \
    do {                                                                                           \
        if (!installed(tool)) {                                                                    \
            QSKIP(tool " is not installed; scripts/install-deps installs it");                     \
        }                                                                                          \
    } while (false)

// Qt Test calls this once before anything else, so the formats are prepared before the first
// decoding, including that in damagedFilesAreRefused_data.
void TestExtraFormats::initTestCase() {
    platform::formats::prepareExtraFormats();
}

// A failing check returns from this function only, not from the test that called it, so callers
// make it their last statement. whole and fitted differ just for RAW files, where the size asked
// for decides between preview and raw data.
void TestExtraFormats::verifyPicture(ExtraFormat format, const QByteArray& file,
                                     const char* mimeType, const Quadrants& whole,
                                     const Quadrants& fitted) {
    // The first 256 bytes have to be enough to tell the format.
    QCOMPARE(sniff(file.left(256), mimeType), format);

    const auto full = decode(format, file, QSize());
    QVERIFY(full.has_value());
    QCOMPARE(full->fullSize, kUpright);
    QCOMPARE(full->image.size(), kUpright);
    // An opaque picture must come without an alpha channel; alphaIsKept covers the other case.
    QVERIFY(full->image.format() == QImage::Format_RGB32);
    const QString wrongWhole = patternMismatch(full->image, whole);
    QVERIFY2(wrongWhole.isEmpty(), qPrintable(wrongWhole));

    const auto small = decode(format, file, kDrawBox);
    QVERIFY(small.has_value());
    // The full size is reported even when a smaller picture is returned.
    QCOMPARE(small->fullSize, kUpright);
    QCOMPARE(small->image.size(), kFitted);
    const QString wrongFitted = patternMismatch(small->image, fitted);
    QVERIFY2(wrongFitted.isEmpty(), qPrintable(wrongFitted));
}

void TestExtraFormats::sniffsFormatsByContentAndRawByType_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<ExtraFormat>("format");

    // Lengths are given throughout this table because the heads contain zero bytes, at which a
    // plain literal would end.
    const QByteArray tiffLittle("II*\0\x08\0\0\0", 8);
    const QByteArray tiffBig("MM\0*\0\0\0\x08", 8);
    const QByteArray jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
    // Builds an ftyp box of the major brand, a minor version of zero and the compatible brands.
    // The size counts the eight header bytes: heic with mif1heic gives 4 + 4 + 8 + 8 = 24. It is
    // written in a single byte, so the box must stay below 256.
    auto ftyp = [](const char* major, const QByteArray& compatible) {
        QByteArray box = QByteArray(major, 4) + QByteArray(4, '\0') + compatible;
        const int size = int(box.size()) + 8;
        return QByteArray("\0\0\0", 3) + char(size) + "ftyp" + box;
    };

    QTest::newRow("HEIC") << ftyp("heic", "mif1heic") << "image/heif" << ExtraFormat::Heif;
    QTest::newRow("HEIF, generic brand")
        << ftyp("mif1", "mif1heic") << "image/heif" << ExtraFormat::Heif;
    QTest::newRow("HEIF of the generic brand alone")
        << ftyp("mif1", "miaf") << "image/heif" << ExtraFormat::Heif;
    QTest::newRow("HEIF sequence") << ftyp("msf1", "msf1hevc") << "image/heif" << ExtraFormat::Heif;
    // The content decides, not the type that the file's name suggests.
    QTest::newRow("HEIC named .jpg")
        << ftyp("heic", "mif1heic") << "image/jpeg" << ExtraFormat::Heif;
    QTest::newRow("AVIF") << ftyp("avif", "avifmif1miaf") << "image/avif" << ExtraFormat::Avif;
    // The major brand is the generic one here, so AVIF is recognised from the compatible brands.
    QTest::newRow("AVIF under generic brand")
        << ftyp("mif1", "mif1avifmiaf") << "image/avif" << ExtraFormat::Avif;
    QTest::newRow("AVIF sequence") << ftyp("avis", "avismsf1") << "image/avif" << ExtraFormat::Avif;
    QTest::newRow("JPEG XL codestream")
        << QByteArray("\xff\x0a\xfa\x1f", 4) << "image/jxl" << ExtraFormat::JpegXl;
    // The literal is split before ftyp because the f would otherwise be read as a further hex
    // digit of \x14.
    QTest::newRow("JPEG XL container") << QByteArray("\0\0\0\x0cJXL \r\n\x87\n\0\0\0\x14"
                                                     "ftypjxl ",
                                                     20)
                                       << "image/jxl" << ExtraFormat::JpegXl;
    // These eight bytes are the same for a DNG, an ARW and a plain TIFF; the MIME type alone makes
    // the difference, as the row for a TIFF that is no RAW shows.
    QTest::newRow("DNG") << tiffLittle << "image/x-adobe-dng" << ExtraFormat::Raw;
    QTest::newRow("CR2") << QByteArray("II*\0\x10\0\0\0CR\x02\0", 12) << "image/x-canon-cr2"
                         << ExtraFormat::Raw;
    QTest::newRow("NEF") << tiffBig << "image/x-nikon-nef" << ExtraFormat::Raw;
    QTest::newRow("ARW") << tiffLittle << "image/x-sony-arw" << ExtraFormat::Raw;
    QTest::newRow("CR3, ISO box of its own brand")
        << ftyp("crx ", "crx isom") << "image/x-canon-cr3" << ExtraFormat::Raw;
    QTest::newRow("RAF") << QByteArray("FUJIFILMCCD-RAW 0201") << "image/x-fuji-raf"
                         << ExtraFormat::Raw;
    QTest::newRow("RW2") << QByteArray("IIU\0\x08\0\0\0", 8) << "image/x-panasonic-rw2"
                         << ExtraFormat::Raw;

    QTest::newRow("JPEG") << jpeg << "image/jpeg" << ExtraFormat::None;
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n", 8) << "image/png" << ExtraFormat::None;
    QTest::newRow("TIFF that is no RAW") << tiffLittle << "image/tiff" << ExtraFormat::None;
    // A RAW type does not turn known other content into RAW: the sniff must see the JPEG signature
    // first.
    QTest::newRow("JPEG named .nef") << jpeg << "image/x-nikon-nef" << ExtraFormat::None;
    QTest::newRow("WebP named .dng")
        << QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) << "image/x-adobe-dng" << ExtraFormat::None;
    QTest::newRow("MP4 video") << ftyp("isom", "isomiso2mp41") << "video/mp4" << ExtraFormat::None;
    // The size of 8 covers just the header, so the heic behind it lies outside the box and must
    // not be taken for a brand.
    QTest::newRow("ftyp box too short") << QByteArray("\0\0\0\x08"
                                                      "ftypheic\0\0\0\0",
                                                      16)
                                        << "image/heif" << ExtraFormat::None;
    QTest::newRow("empty RAW file") << QByteArray() << "image/x-adobe-dng" << ExtraFormat::None;
    QTest::newRow("nothing known")
        << QByteArray("hello world") << "text/plain" << ExtraFormat::None;
}

void TestExtraFormats::sniffsFormatsByContentAndRawByType() {
    QFETCH(QByteArray, head);
    QFETCH(QString, mimeType);
    QFETCH(ExtraFormat, format);
    QCOMPARE(sniff(head, mimeType.toLatin1().constData()), format);
}

void TestExtraFormats::heifIsUprightAndFitted_data() {
    QTest::addColumn<int>("orientation");
    // All eight values of the orientation tag: four turns, each with and without a mirror image.
    for (int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        QTest::addRow("orientation %d", orientation) << orientation;
    }
}

void TestExtraFormats::heifIsUprightAndFitted() {
    QFETCH(int, orientation);
    SKIP_WITHOUT("heif-enc");
    QString error;
    const QByteArray file = makeHeif(orientation, &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));
    verifyPicture(ExtraFormat::Heif, file, "image/heif", kPhoto, kPhoto);
}

void TestExtraFormats::avifIsUprightAndFitted_data() {
    // The same eight orientations; the table is filled by the function for HEIF.
    heifIsUprightAndFitted_data();
}

void TestExtraFormats::avifIsUprightAndFitted() {
    QFETCH(int, orientation);
    SKIP_WITHOUT("avifenc");
    QString error;
    const QByteArray file = makeAvif(orientation, &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));
    verifyPicture(ExtraFormat::Avif, file, "image/avif", kPhoto, kPhoto);
}

void TestExtraFormats::jpegXlIsUprightAndFitted_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("fromJpeg");
    for (int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        QTest::addRow("JPEG, orientation %d", orientation) << orientation << true;
    }
    // One row is enough, since a PNG has no orientation to carry over.
    QTest::newRow("PNG") << 1 << false;
}

void TestExtraFormats::jpegXlIsUprightAndFitted() {
    QFETCH(int, orientation);
    QFETCH(bool, fromJpeg);
    SKIP_WITHOUT("cjxl");
    QString error;
    const QByteArray file = makeJpegXl(orientation, fromJpeg, &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));
    verifyPicture(ExtraFormat::JpegXl, file, "image/jxl", kPhoto, kPhoto);
}

void TestExtraFormats::rawShowsPreviewOrDevelopedUpright_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("previewKind");
    QTest::addColumn<QSize>("previewSize");
    QTest::addColumn<bool>("previewWhole"); // the preview shows when the whole picture is asked for
    QTest::addColumn<bool>("previewFitted"); // ... and when it is fitted to kDrawBox
    // The four turns and two of the mirrored orientations. A preview counts when it covers the
    // size asked for: 320 x 240 does for both requests, 160 x 120 for the fitted one alone, and 80
    // x 60 for neither, so the raw data is developed.
    for (int orientation : {1, 3, 6, 8, 2, 5}) {
        QTest::addRow("JPEG preview of full size, orientation %d", orientation)
            << orientation << int(Preview::Jpeg) << kUpright << true << true;
        QTest::addRow("JPEG preview of screen size, orientation %d", orientation)
            << orientation << int(Preview::Jpeg) << kFitted << false << true;
        QTest::addRow("small JPEG preview, orientation %d", orientation)
            << orientation << int(Preview::Jpeg) << QSize(80, 60) << false << false;
        QTest::addRow("small bitmap preview, orientation %d", orientation)
            << orientation << int(Preview::Bitmap) << QSize(80, 60) << false << false;
    }
    QTest::newRow("bitmap preview of screen size")
        << 6 << int(Preview::Bitmap) << kFitted << false << true;
}

void TestExtraFormats::rawShowsPreviewOrDevelopedUpright() {
    QFETCH(int, orientation);
    QFETCH(int, previewKind);
    QFETCH(QSize, previewSize);
    QFETCH(bool, previewWhole);
    QFETCH(bool, previewFitted);
    // Written by this file's own code, so this test needs no encoder and has nothing to skip for.
    const QByteArray file = makeDng(orientation, Preview(previewKind), previewSize);
    verifyPicture(ExtraFormat::Raw, file, "image/x-adobe-dng", previewWhole ? kPreview : kPhoto,
                  previewFitted ? kPreview : kPhoto);
}

void TestExtraFormats::alphaIsKept_data() {
    QTest::addColumn<ExtraFormat>("format");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("AVIF") << ExtraFormat::Avif << "avifenc"
                          << QStringList{"-s", "10", "{in}", "{out}"};
    QTest::newRow("JPEG XL") << ExtraFormat::JpegXl << "cjxl"
                             << QStringList{"-d", "1", "{in}", "{out}"};
}

// A picture whose left half is see-through comes out premultiplied, in the
// painter's format, with the see-through half clear.
void TestExtraFormats::alphaIsKept() {
    QFETCH(ExtraFormat, format);
    QFETCH(QString, encoder);
    QFETCH(QStringList, arguments);
    // SKIP_WITHOUT joins the tool's name to its message as literals, so it cannot be used with a
    // name that comes from the table.
    if (!installed(encoder.toLatin1().constData())) {
        QSKIP("the encoder is not installed; scripts/install-deps installs it");
    }
    QImage picture(kUpright, QImage::Format_ARGB32);
    picture.fill(QColor(0, 0, 255));
    {
        QPainter painter(&picture);
        // Source replaces the pixels. Under the painter's usual mode, drawing a transparent colour
        // over blue would leave the blue as it was.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(0, 0, kUpright.width() / 2, kUpright.height(), Qt::transparent);
    }
    QString error;
    const QByteArray file = runEncoder(encoder, arguments, encoded(picture, "PNG"), &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));
    const auto decoded = decode(format, file, kDrawBox);
    QVERIFY(decoded.has_value());
    QCOMPARE(decoded->image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(decoded->image.size(), kFitted);
    // The middle of the left half, at (40, 60), far from the border where scaling mixes the two
    // halves; the opaque point below is at (120, 60).
    QCOMPARE(qAlpha(decoded->image.pixel(kFitted.width() / 4, kFitted.height() / 2)), 0);
    const QColor opaque = decoded->image.pixelColor(kFitted.width() * 3 / 4, kFitted.height() / 2);
    QCOMPARE(opaque.alpha(), 255);
    // Some difference is allowed because both encoders are run with lossy settings.
    QVERIFY2(distance(opaque, QColor(0, 0, 255)) < 40, qPrintable(opaque.name()));
}

// A photo of 24 megapixels, as one HEVC image (heif-enc's way, and a
// camera's): our decoder (libavcodec's), on its threads, gives the very
// pixels that libheif's own use of libde265 gives, and the picture comes out
// whole.
void TestExtraFormats::bigHevcPictureIsDecodedAsLibheifDecodesIt() {
    SKIP_WITHOUT("heif-enc");
    const QSize size(6000, 4000);
    QImage photo = quadrants(size, kPhoto);
    {
        // Detail in every block, so that each row of blocks has work of its own.
        QPainter painter(&photo);
        // Slanted lines in changing colours, 37 pixels apart at the top, so that blocks differ
        // from their neighbours and two decoders have something to disagree on.
        for (int x = 0; x < size.width(); x += 37) {
            painter.setPen(QColor((x * 7) % 256, (x * 3) % 256, (x * 11) % 256));
            painter.drawLine(x, 0, size.width() - x, size.height());
        }
    }
    QString error;
    const QByteArray file =
        runEncoder("heif-enc", {"-q", "50", "-p", "preset=ultrafast", "{in}", "-o", "{out}"},
                   encoded(photo, "JPEG", 90), &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));

    const heif_decoder_descriptor* first = nullptr;
    // Asks for one descriptor, the one of highest priority. If it were not ours, the null id below
    // would pick another decoder and the comparison would prove nothing about ours.
    QCOMPARE(heif_get_decoder_descriptors(heif_compression_HEVC, &first, 1), 1);
    QCOMPARE(heif_decoder_descriptor_get_id_name(first), "foldershow-libavcodec");
    const HeifImage ours = decodedBy(file, nullptr);
    const HeifImage libheifOwn = decodedBy(file, "libde265");
    // A libheif without libde265 gives null for the second one, so the test fails here and does
    // not pass without having compared.
    QVERIFY(ours && libheifOwn);
    const QString wrong = pixelsMismatch(ours.get(), libheifOwn.get());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    const auto fitted = decode(ExtraFormat::Heif, file, QSize(1920, 1080));
    QVERIFY(fitted.has_value());
    QCOMPARE(fitted->fullSize, size);
    // 1920 / 6000 = 0.32 is larger than 1080 / 4000 = 0.27, so the width decides and the height
    // becomes 4000 * 0.32 = 1280.
    QCOMPARE(fitted->image.size(), QSize(1920, 1280));
    const QString wrongPicture = patternMismatch(fitted->image, kPhoto);
    QVERIFY2(wrongPicture.isEmpty(), qPrintable(wrongPicture));
}

void TestExtraFormats::heifThumbnailIsShownOnlyWhenItCoversTheDrawing_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("thumbnail");
    QTest::addColumn<QSize>("drawSize");
    QTest::addColumn<bool>("thumbnailShown");
    // kUpright (320 x 240) fits kDrawBox at kFitted (160 x 120).
    QTest::newRow("of the drawn size") << kUpright << kFitted << kDrawBox << true;
    QTest::newRow("bigger than the drawing") << kUpright << QSize(240, 180) << kDrawBox << true;
    // libheif writes thumbnails of even sizes only, hence the bigger picture.
    QTest::newRow("a line short of it, as a camera cuts it")
        << QSize(640, 480) << QSize(318, 238) << QSize(320, 180) << true;
    // A 640 x 480 picture covers a 320 x 180 drawing at 320 x 240. A thumbnail of 318 x 238 is
    // still accepted for that, one of 316 x 236 no longer.
    QTest::newRow("two lines short of it")
        << QSize(640, 480) << QSize(316, 236) << QSize(320, 180) << false;
    QTest::newRow("smaller than the drawing") << kUpright << QSize(120, 90) << kDrawBox << false;
    // 240 x 120 is large enough even for the fitted 160 x 120, but it is 2:1 where the picture is
    // 4:3, so it cannot stand in for it.
    QTest::newRow("covering it, of another shape")
        << kUpright << QSize(240, 120) << kDrawBox << false;
    // An invalid size asks for the whole picture, for which no smaller thumbnail will do.
    QTest::newRow("the whole picture asked for") << kUpright << kFitted << QSize() << false;
    QTest::newRow("a drawing as big as the picture")
        << kUpright << kFitted << QSize(320, 240) << false;
}

// The thumbnail shows another picture than the file's main one, so that
// which of the two was decoded can be seen.
void TestExtraFormats::heifThumbnailIsShownOnlyWhenItCoversTheDrawing() {
    QFETCH(QSize, picture);
    QFETCH(QSize, thumbnail);
    QFETCH(QSize, drawSize);
    QFETCH(bool, thumbnailShown);
    // The source is twice the wanted size because libheif makes a thumbnail by scaling down: 320 x
    // 240 with a side of 160 gives 160 x 120.
    const QByteArray file =
        heifWithThumbnail(quadrants(picture, kPhoto), quadrants(thumbnail * 2, kPreview),
                          std::max(thumbnail.width(), thumbnail.height()));
    QVERIFY2(!file.isEmpty(), "libheif could not write the file");
    const auto decoded = decode(ExtraFormat::Heif, file, drawSize);
    QVERIFY(decoded.has_value());
    // The size reported is that of the main picture, also when the thumbnail is what was decoded.
    QCOMPARE(decoded->fullSize, picture);
    const QString wrong = patternMismatch(decoded->image, thumbnailShown ? kPreview : kPhoto);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestExtraFormats::damagedFilesAreRefused_data() {
    QTest::addColumn<ExtraFormat>("format");
    QTest::addColumn<QByteArray>("file");

    const std::array<std::pair<ExtraFormat, const char*>, 4> formats{
        {{ExtraFormat::Heif, "HEIF"},
         {ExtraFormat::Avif, "AVIF"},
         {ExtraFormat::JpegXl, "JPEG XL"},
         {ExtraFormat::Raw, "DNG"}}};
    // A skip in the data function skips the whole test, as every row is made from these encoders'
    // files.
    SKIP_WITHOUT("heif-enc");
    SKIP_WITHOUT("avifenc");
    SKIP_WITHOUT("cjxl");
    QString error;
    std::map<ExtraFormat, QByteArray> good{{ExtraFormat::Heif, makeHeif(1, &error)},
                                           {ExtraFormat::Avif, makeAvif(1, &error)},
                                           {ExtraFormat::JpegXl, makeJpegXl(1, true, &error)},
                                           {ExtraFormat::Raw, makeDng(1, Preview::Jpeg, kUpright)}};
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. All formats
    // draw from this one generator, so changing their order or the lengths changes the bytes of
    // later rows.
    std::mt19937 random(9);
    for (const auto& [format, name] : formats) {
        const QByteArray& file = good[format];
        QVERIFY2(!file.isEmpty(), qPrintable(error));
        // The undamaged file must decode first; otherwise the refusals would say nothing about the
        // damage.
        QVERIFY(decode(format, file, kDrawBox).has_value());
        // Keeps the true first 16 bytes, so the file still starts like its format, and fills up to
        // 4096 with random ones.
        QByteArray garbage = file.left(16);
        while (garbage.size() < 4096) {
            garbage += char(random() & 0xff);
        }
        QByteArray scrambled = file;
        // Keeps the length and the first 64 bytes, so offsets and sizes at the head may still look
        // right while what they lead to is noise.
        for (qsizetype i = 64; i < scrambled.size(); ++i) {
            scrambled[i] = char(random() & 0xff);
        }
        QTest::addRow("%s cut to its first 32 bytes", name) << format << file.left(32);
        QTest::addRow("%s cut to half", name) << format << file.left(file.size() / 2);
        QTest::addRow("%s cut short of its end", name) << format << file.left(file.size() * 9 / 10);
        QTest::addRow("%s head, then random bytes", name) << format << garbage;
        QTest::addRow("%s scrambled after its first 64 bytes", name) << format << scrambled;
    }
    // From here on the files are whole but handed to the decoder of another format, which has to
    // refuse them by itself without a sniff before it.
    QTest::newRow("a HEIF file as AVIF") << ExtraFormat::Avif << good[ExtraFormat::Heif];
    QTest::newRow("an AVIF file as JPEG XL") << ExtraFormat::JpegXl << good[ExtraFormat::Avif];
    QTest::newRow("a JPEG XL file as RAW") << ExtraFormat::Raw << good[ExtraFormat::JpegXl];
    QTest::newRow("a DNG as HEIF") << ExtraFormat::Heif << good[ExtraFormat::Raw];
    QTest::newRow("a HEIF file as no extra format") << ExtraFormat::None << good[ExtraFormat::Heif];
    QTest::newRow("an empty file") << ExtraFormat::Heif << QByteArray();
}

void TestExtraFormats::damagedFilesAreRefused() {
    QFETCH(ExtraFormat, format);
    QFETCH(QByteArray, file);
    // Both requests are made because they can take different ways, such as a RAW file's preview
    // for the small size and its raw data for the whole one.
    QVERIFY(!decode(format, file, kDrawBox).has_value());
    QVERIFY(!decode(format, file, QSize()).has_value());
}

// Without a GUI application, so no display is needed; painting on a QImage works without one.
QTEST_GUILESS_MAIN(TestExtraFormats)
#include "tst_extraformats.moc"
