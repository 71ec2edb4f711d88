/*
 * Makes the test media, as bytes in memory or as awkward entries on disk. The picture and sound
 * makers return a QByteArray, and writeBytes puts such bytes into a file; the GIF and PNG makers
 * build theirs field by field from the small append helpers. The disk makers work on file
 * descriptors and report failure through fail, which throws with the text of errno. toneMp3
 * differs: it runs an outside program and returns an empty array when that does not work out.
 */
#include "corpus/media.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corpus {

// Walks the stored picture and fetches for each pixel the upright one that belongs there, so no
// stored pixel is left unset. Orientation 6 with a 3 x 2 upright picture gives a stored one of 2 x
// 3, whose pixel (0, 0) comes from (3 - 1 - 0, 0) = (2, 0), the upright top right corner.
QImage storedFor(const QImage& upright, int orientation) {
    // From 5 on, rows and columns change places: ux then runs with y and is bounded by sh, uy runs
    // with x and is bounded by sw.
    const bool sideways = orientation >= 5;
    const int sw = sideways ? upright.height() : upright.width();
    const int sh = sideways ? upright.width() : upright.height();
    QImage stored(sw, sh, QImage::Format_RGB32);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            int ux = x;
            int uy = y;
            switch (orientation) {
            case 2: // first row at the top, first column on the right
                ux = sw - 1 - x;
                break;
            case 3: // bottom, right
                ux = sw - 1 - x;
                uy = sh - 1 - y;
                break;
            case 4: // bottom, left
                uy = sh - 1 - y;
                break;
            case 5: // left, top
                ux = y;
                uy = x;
                break;
            case 6: // right, top
                ux = sh - 1 - y;
                uy = x;
                break;
            case 7: // right, bottom
                ux = sh - 1 - y;
                uy = sw - 1 - x;
                break;
            case 8: // left, bottom
                ux = y;
                uy = sw - 1 - x;
                break;
            default:
                break;
            }
            stored.setPixel(x, y, upright.pixel(ux, uy));
        }
    }
    return stored;
}

QByteArray withOrientation(QByteArray jpeg, int orientation) {
    // Big-endian TIFF header whose last four bytes put the first directory at offset 8, right
    // behind it. The lengths are given explicitly here and below because the literals hold zero
    // bytes, which would otherwise end them.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                   // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, 1
    // The value field is four bytes wide and a SHORT sits at its start, so orientation 6 becomes
    // 00 06 00 00.
    tiff += char(0) + QByteArray(1, char(orientation)) + QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker: 6 + 26 bytes of payload
    // give 34.
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += payload;
    // After the JFIF header, where readers look for it.
    int at = 2;
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xff && uchar(jpeg[3]) == 0xe0) {
        // The APP0 length field is at offset 4 and counts itself, so the segment ends at 4 plus
        // its value: a usual length of 16 puts the insertion at 20. Without APP0 the new segment
        // goes straight after the two-byte start marker.
        at = 4 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));
    }
    jpeg.insert(at, segment);
    return jpeg;
}

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Repeats until everything is out, since write may take only part of the data. On failure it
// closes fd before throwing, so a caller must not close it again; on success fd stays open and is
// the caller's to close.
void writeAll(int fd, const QByteArray& data, const std::string& path) {
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            fail("cannot write", path);
        }
        at += n;
        left -= n;
    }
}

// The reflected CRC-32 that PNG asks for, one table lookup a byte. The table is built on the first
// call and kept.
quint32 crc32(const QByteArray& data) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : data) {
        c = table[(c ^ static_cast<quint8>(byte)) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(QByteArray& out, quint32 value) {
    out.append(char(value >> 24))
        .append(char(value >> 16))
        .append(char(value >> 8))
        .append(char(value));
}

void appendLittle16(QByteArray& out, int value) {
    out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}

// The length field counts the data alone, while the checksum covers type and data, hence the
// joined copy. The type must be four letters; empty data still gives a full chunk.
void appendPngChunk(QByteArray& out, const char* type, const QByteArray& data) {
    appendBigEndian(out, quint32(data.size()));
    QByteArray typed(type);
    typed.append(data);
    out.append(typed);
    appendBigEndian(out, crc32(typed));
}

// LZW codes of minimum size 2 packed least significant bit first. A clear
// code before every pixel keeps the code width at 3 bits.
class GifCodes {
public:
    // Codes must be below 8. At most 7 bits are left over from the call before, so the buffer
    // never holds more than 10. Codes 4, 0, 4 make 0x104 in 9 bits: byte 0x04 goes out and one set
    // bit waits.
    void put(int code) {
        m_bits |= quint32(code) << m_count;
        m_count += 3;
        while (m_count >= 8) {
            m_bytes.append(char(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    QByteArray finish() {
        if (m_count > 0) {
            m_bytes.append(char(m_bits & 0xFF));
        }
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_bits = 0;
    int m_count = 0;
};

// With a minimum code size of 2, codes 0 to 3 are colours, the next two are clear and end, and 6
// is the first a decoder can define.
constexpr int kClear = 4;
constexpr int kEnd = 5;

void appendImageDescriptor(QByteArray& out, int width, int height) {
    out.append(char(0x2C));
    appendLittle16(out, 0);
    appendLittle16(out, 0);
    appendLittle16(out, width);
    appendLittle16(out, height);
    out.append(char(0)); // no local colour table, not interlaced
    out.append(char(2)); // LZW minimum code size
}

// Each block has a length byte, so it holds 255 bytes at most, and a zero length ends the list:
// 600 bytes become blocks of 255, 255 and 90, then the 0.
void appendSubBlocks(QByteArray& out, const QByteArray& data) {
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray part = data.mid(at, 255);
        out.append(char(part.size()));
        out.append(part);
    }
    out.append(char(0));
}

} // namespace

void writeBytes(const std::string& path, const QByteArray& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("cannot create", path);
    }
    writeAll(fd, data, path);
    ::close(fd);
}

// Reads until the end of the data without asking for a size, so it also suits pipes. A read error
// other than EINTR ends the loop too and returns what came so far. The descriptor stays open.
QByteArray readAll(int fd) {
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(buffer, n);
    }
    return out;
}

QByteArray readBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open", path);
    }
    QByteArray out = readAll(fd);
    ::close(fd);
    return out;
}

QByteArray encodePicture(const char* format, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) {
        throw std::runtime_error(std::string("cannot encode a picture as ") + format);
    }
    return out;
}

QByteArray gifWithBrokenFrame(int width, int height, QColor colour, bool goodFirstFrame) {
    QByteArray out("GIF89a");
    appendLittle16(out, width);
    appendLittle16(out, height);
    // The high bit announces the table and the low three bits, here 0, give its size as 2 to the
    // power 0 + 1. Entry 0 is the wanted colour, entry 1 is black, so pixel code 0 paints the
    // colour.
    out.append(char(0x80)); // a global colour table of two entries
    out.append(char(0));    // background: entry 0
    out.append(char(0));
    out.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
    out.append(char(0)).append(char(0)).append(char(0));

    if (goodFirstFrame) {
        appendImageDescriptor(out, width, height);
        GifCodes codes;
        for (int i = 0; i < width * height; ++i) {
            codes.put(kClear);
            codes.put(0);
        }
        codes.put(kEnd);
        appendSubBlocks(out, codes.finish());
    }

    // Codes that name table entries never made, in a block that says it is
    // longer than what follows; no trailer.
    appendImageDescriptor(out, width, height);
    GifCodes garbage;
    garbage.put(kClear);
    garbage.put(0);
    for (int i = 0; i < 40; ++i) {
        // After a clear and one pixel the highest code a decoder can accept is 6, so 7 refers to
        // nothing.
        garbage.put(7);
    }
    const QByteArray bad = garbage.finish();
    // The 42 codes take 126 bits, or 16 bytes, against the 200 announced.
    out.append(char(200));
    out.append(bad);
    return out;
}

// Every chunk carries a right checksum, so a reader gets past the header and meets the declared
// size, which is written as given. Without scrap there is no IDAT at all.
QByteArray pngHeaderOnly(quint32 width, quint32 height, bool scrap) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.append(char(8)); // bit depth
    header.append(char(2)); // true colour
    header.append(char(0)).append(char(0)).append(char(0));
    appendPngChunk(out, "IHDR", header);
    if (scrap) {
        // A zlib stream of the first rows' worth of zero bytes, without
        // qCompress's length prefix.
        appendPngChunk(out, "IDAT", qCompress(QByteArray(64, '\0')).mid(4));
    }
    appendPngChunk(out, "IEND", {});
    return out;
}

QByteArray id3HeaderOnly() {
    // "ID3", version 4.0, no flags, a tag size of 0 (syncsafe).
    return QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
}

// The bytes are read into memory because the temporary folder goes away on return.
QByteArray toneMp3(int hertz, double seconds) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return {};
    }
    const QString file = dir.filePath(QStringLiteral("tone.mp3"));
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {"-q", "-n", "-r", "22050", "-c", "1", "-C", "32", file, "synth",
               QString::number(seconds), "sine", QString::number(hertz)});
    // A sox that cannot be started also ends up here, since waitForFinished then returns false.
    // One that overruns 30 seconds is killed and waited for before the QProcess is destroyed.
    if (!sox.waitForFinished(30000) || sox.exitStatus() != QProcess::NormalExit ||
        sox.exitCode() != 0) {
        sox.kill();
        sox.waitForFinished(1000);
        return {};
    }
    QFile made(file);
    if (!made.open(QIODevice::ReadOnly)) {
        return {};
    }
    return made.readAll();
}

void makeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) {
        fail("cannot make a FIFO", path);
    }
}

// It is bind that creates the file. Closing the descriptor leaves the file in place with nobody
// listening behind it.
void makeSocketFile(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, as the terminating zero needs a place. No system call has
    // failed here, so errno is set by hand for fail to report.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail("cannot bind a socket", path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("cannot make a socket for", path);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fail("cannot bind a socket", path);
    }
    ::close(fd);
}

// Goes down one folder at a time with mkdirat and openat, so each call sees a single name and the
// whole path may be longer than the system accepts. totalLength counts base and all separators,
// and must exceed base by at least a separator and the suffix, or the unsigned subtractions wrap.
std::string makeLongPath(const std::string& base, std::size_t totalLength,
                         const std::string& fileSuffix, const QByteArray& content) {
    constexpr std::size_t kMaxName = 255;
    constexpr std::size_t kFileNameAtLeast = 16;
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        fail("cannot open", base);
    }
    std::string path = base;
    std::size_t left = totalLength - base.size();
    char letter = 'a';
    // Each step down costs a separator and a name; the file's own name, with
    // its separator, takes what is left at the end.
    while (left > 1 + kMaxName) {
        // Holds back two separators and 16 characters, so the file name never gets too short. With
        // 257 left the folder gets 239, leaving 17: a separator and a 16-character name. With 300
        // left it gets the full 255, leaving 44.
        const std::size_t name = std::min(kMaxName, left - 1 - 1 - kFileNameAtLeast);
        const std::string folder(name, letter);
        letter = letter == 'z' ? 'a' : char(letter + 1);
        if (::mkdirat(dir, folder.c_str(), 0755) != 0) {
            ::close(dir);
            fail("cannot make a folder under", path.substr(0, 200));
        }
        // The child is opened through its parent's descriptor, so the parent may be closed only
        // afterwards.
        const int below = ::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        if (below < 0) {
            fail("cannot open a folder under", path.substr(0, 200));
        }
        dir = below;
        path += "/" + folder;
        left -= 1 + name;
    }
    std::string file(left - 1 - fileSuffix.size(), 'f');
    file += fileSuffix;
    const int fd = ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
    if (fd < 0) {
        fail("cannot create a file under", path.substr(0, 200));
    }
    writeAll(fd, content, file);
    ::close(fd);
    path += "/" + file;
    return path;
}

// The "--" keeps a path that starts with a dash from being read as an option. The exit code is not
// looked at, so a failed removal goes unreported.
void removeTree(const std::string& path) {
    // rm walks with descriptors, so neither depth nor path length stops it.
    QProcess::execute(QStringLiteral("rm"), {"-rf", "--", QFile::decodeName(path.c_str())});
}

} // namespace corpus
