// The date a picture was taken, out of its file's metadata. A TIFF
// directory walker of its own for EXIF, which every format carries the
// same way once its block is found; the libraries for the containers that
// are too involved to walk here (HEIF, AVIF, the RAW files not built on
// TIFF).

#include "platform/decoder/datetaken.h"

#include "platform/formats/exifblocks.h"
#include "platform/formats/extraformats.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::decoder {

namespace {

using namespace std::string_view_literals;

// Bounds on what a file can make this code do: a real file needs a handful
// of each.
constexpr std::size_t kMaxEntries = 4096; // entries in one TIFF directory
// Fill bytes and markers without a length use up a turn of the loop too, so this bounds the steps
// through the file, not just the segments with data.
constexpr int kMaxSegments = 1024;        // JPEG segments before the pixels
constexpr int kMaxChunks = 100000;        // PNG chunks, JPEG XL boxes

constexpr std::uint16_t kExifIfd = 0x8769;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kOffsetTimeOriginal = 0x9011;
constexpr std::uint16_t kAscii = 2;

// A stretch of bytes, in memory or in the file, read only through read(),
// which refuses anything past its end.
class Bytes {
public:
    // Borrows the memory, which must outlive this object. An empty block, whose data pointer may
    // be null, has size 0, so read() refuses the header at its bounds check and never gets to the
    // descriptor.
    Bytes(const unsigned char* data, std::uint64_t size) : m_data(data), m_size(size) {}
    // base is where the stretch starts in the file. TIFF counts its offsets from its own header,
    // so a block embedded in a PNG or JPEG XL file can be walked as if it were a whole file. The
    // descriptor is borrowed too.
    Bytes(int fd, std::uint64_t base, std::uint64_t size) : m_fd(fd), m_base(base), m_size(size) {}

    std::uint64_t size() const { return m_size; }

    bool read(std::uint64_t offset, void* out, std::uint64_t n) const {
        // Compared by subtraction, since offset + n could wrap round. With a size of 100, 8 bytes
        // at offset 96 are refused because 8 is more than the 4 left.
        if (offset > m_size || n > m_size - offset) {
            return false;
        }
        if (m_data) {
            std::memcpy(out, m_data + offset, std::size_t(n));
            return true;
        }
        auto* to = static_cast<unsigned char*>(out);
        std::uint64_t got = 0;
        while (got < n) {
            const ssize_t r =
                ::pread(m_fd, to + got, std::size_t(n - got), off_t(m_base + offset + got));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            // pread may return less than asked, so the loop goes on from got. A 0 means the file
            // now ends before the size it was opened with, and must end the loop, which would
            // otherwise never finish.
            if (r <= 0) {
                return false;
            }
            got += std::uint64_t(r);
        }
        return true;
    }

private:
    const unsigned char* m_data = nullptr;
    int m_fd = -1;
    std::uint64_t m_base = 0;
    std::uint64_t m_size = 0;
};

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
std::uint16_t be16(const unsigned char* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}

// The byte order a TIFF header declares, which holds for every number in that block: the bytes 01
// 02 are 0x0201 when little, 0x0102 otherwise.
struct Order {
    bool little = true;
    std::uint16_t u16(const unsigned char* p) const {
        return little ? std::uint16_t(p[0] | (p[1] << 8)) : be16(p);
    }
    std::uint32_t u32(const unsigned char* p) const {
        return little ? std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                            (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24)
                      : be32(p);
    }
};

// One 12-byte directory entry. value stays as raw bytes because only type and count tell whether
// it holds the value itself or an offset to it.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    unsigned char value[4] = {};
};

// The entries of the directory at offset, all of them or none.
bool readDirectory(const Bytes& tiff, const Order& order, std::uint32_t offset,
                   std::vector<Entry>& entries) {
    unsigned char countBytes[2];
    if (!tiff.read(offset, countBytes, 2)) {
        return false;
    }
    const std::size_t count = order.u16(countBytes);
    if (count > kMaxEntries) {
        return false;
    }
    std::vector<unsigned char> raw(count * 12);
    // Widened before the 2 bytes of the count are added: in 32 bits an offset of 0xffffffff would
    // wrap to 1 and read the wrong place.
    if (!tiff.read(std::uint64_t{offset} + 2, raw.data(), raw.size())) {
        return false;
    }
    // Touched only once the whole read has succeeded, so after a failure the caller's vector is as
    // it was. dateInTiff() counts on that for the EXIF directory.
    entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = raw.data() + i * 12;
        entries[i].tag = order.u16(p);
        entries[i].type = order.u16(p + 2);
        entries[i].count = order.u32(p + 4);
        std::memcpy(entries[i].value, p + 8, 4);
    }
    return true;
}

// The first entry wins when a tag is repeated. The pointer goes into the vector, so it holds only
// while the vector is left unchanged.
const Entry* findEntry(const std::vector<Entry>& entries, std::uint16_t tag) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [tag](const Entry& e) { return e.tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

// An ASCII value, up to its first NUL, at most 63 bytes of it.
std::string asciiValue(const Bytes& tiff, const Order& order, const Entry& entry) {
    if (entry.type != kAscii || entry.count == 0) {
        return {};
    }
    const std::uint32_t n = std::min<std::uint32_t>(entry.count, 63);
    // One byte longer than the most that is copied, so a NUL always follows the text and strlen
    // stops inside the array even when the file's value has none.
    std::array<char, 64> text{};
    // TIFF keeps a value of up to four bytes in the entry itself; for a longer one those four
    // bytes are its offset from the TIFF header.
    if (entry.count <= 4) {
        std::memcpy(text.data(), entry.value, n);
    } else if (!tiff.read(order.u32(entry.value), text.data(), n)) {
        return {};
    }
    return std::string(text.data(), std::strlen(text.data()));
}

bool twoDigits(std::string_view s, std::size_t at, int& out) {
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') {
        return false;
    }
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// "+HH:MM" or "-HH:MM".
bool parseOffset(std::string_view text, int& minutes) {
    int h = 0;
    int m = 0;
    if (text.size() < 6 || (text[0] != '+' && text[0] != '-') || !twoDigits(text, 1, h) ||
        text[3] != ':' || !twoDigits(text, 4, m) || h > 23 || m > 59) {
        return false;
    }
    // Written only on success, so a malformed offset leaves the caller's minutes alone. "-05:30"
    // gives -(5 * 60 + 30) = -330; the sign covers the minutes as well as the hours.
    minutes = (text[0] == '-' ? -1 : 1) * (h * 60 + m);
    return true;
}

std::optional<DateFields> dateInTiff(const Bytes& tiff) {
    unsigned char header[8];
    if (!tiff.read(0, header, 8)) {
        return std::nullopt;
    }
    Order order;
    if (header[0] == 'I' && header[1] == 'I') {
        order.little = true;
    } else if (header[0] == 'M' && header[1] == 'M') {
        order.little = false;
    } else {
        return std::nullopt;
    }
    // TIFF's 42, and the marks of the RAW files that are TIFF with another
    // (Olympus "RO"/"RS", Panasonic "U").
    const std::uint16_t mark = order.u16(header + 2);
    if (mark != 42 && mark != 0x4f52 && mark != 0x5352 && mark != 0x0055) {
        return std::nullopt;
    }
    std::vector<Entry> first;
    if (!readDirectory(tiff, order, order.u32(header + 4), first)) {
        return std::nullopt;
    }
    std::vector<Entry> exif;
    const Entry* pointer = findEntry(first, kExifIfd);
    if (pointer && (pointer->type == 4 || pointer->type == 13) && pointer->count == 1) {
        // The result can be ignored: if the read fails, exif stays empty and the loop below goes
        // on to the first directory.
        readDirectory(tiff, order, order.u32(pointer->value), exif);
    }
    // Some RAW files keep the date in the first directory.
    for (const std::vector<Entry>* directory : {&exif, &first}) {
        const Entry* date = findEntry(*directory, kDateTimeOriginal);
        if (!date) {
            continue;
        }
        std::optional<DateFields> fields = parseExifDate(asciiValue(tiff, order, *date));
        if (!fields) {
            continue;
        }
        if (const Entry* offset = findEntry(*directory, kOffsetTimeOriginal)) {
            // Looked up in the directory the date came from. An offset that does not parse costs
            // only itself: the date is still returned, with hasOffset false.
            fields->hasOffset =
                parseOffset(asciiValue(tiff, order, *offset), fields->offsetMinutes);
        }
        return fields;
    }
    return std::nullopt;
}

// The sv suffix keeps both NULs, making the mark 6 bytes; built from a plain C string the view
// would stop after 4.
constexpr std::string_view kExifMark = "Exif\0\0"sv;

std::optional<DateFields> dateInJpeg(const Bytes& file) {
    std::uint64_t at = 2;
    std::vector<unsigned char> segment;
    for (int i = 0; i < kMaxSegments; ++i) {
        unsigned char m[4];
        if (!file.read(at, m, 4) || m[0] != 0xff) {
            break;
        }
        const unsigned char marker = m[1];
        if (marker == 0xff) {
            at += 1; // fill byte
            continue;
        }
        // These markers stand alone, with no length after them, so reading one would take the next
        // marker's bytes for a length.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) {
            break; // the pixels: the metadata is all before them
        }
        const std::uint16_t length = be16(m + 2);
        if (length < 2) {
            break;
        }
        // The least that can hold a date: the length field's own 2 bytes, the 6 of the mark and
        // the 8 of a TIFF header, 16 in all. Other data shares this marker, and an Exif block may
        // lack a date, so the search goes on after a miss.
        if (marker == 0xe1 && length >= 2 + kExifMark.size() + 8) {
            segment.resize(length - 2);
            if (!file.read(at + 4, segment.data(), segment.size())) {
                break;
            }
            if (std::memcmp(segment.data(), kExifMark.data(), kExifMark.size()) == 0) {
                const Bytes tiff(segment.data() + kExifMark.size(),
                                 segment.size() - kExifMark.size());
                if (std::optional<DateFields> date = dateInTiff(tiff)) {
                    return date;
                }
            }
        }
        // The length counts its own two bytes but not the marker's: a length of 16 puts the next
        // marker 18 bytes on.
        at += 2 + std::uint64_t{length};
    }
    return std::nullopt;
}

std::optional<DateFields> dateInPng(int fd, const Bytes& file) {
    std::uint64_t at = 8;
    for (int i = 0; i < kMaxChunks; ++i) {
        unsigned char head[8];
        if (!file.read(at, head, 8)) {
            break;
        }
        const std::uint32_t length = be32(head);
        if (length > 0x7fffffffu || std::memcmp(head + 4, "IEND", 4) == 0) {
            break;
        }
        if (std::memcmp(head + 4, "eXIf", 4) == 0) {
            std::uint64_t start = at + 8;
            // Cut to what the file really holds: in a file of 1000 bytes, a chunk of 50 starting
            // at 990 gives 10. The inner min keeps the subtraction from wrapping when the start
            // lies past the end.
            std::uint64_t size =
                std::min<std::uint64_t>(length, file.size() - std::min(file.size(), start));
            // Some writers keep JPEG's mark in front.
            char mark[6];
            if (size > kExifMark.size() && file.read(start, mark, kExifMark.size()) &&
                std::memcmp(mark, kExifMark.data(), kExifMark.size()) == 0) {
                start += kExifMark.size();
                size -= kExifMark.size();
            }
            return dateInTiff(Bytes(fd, start, size));
        }
        // Four bytes each of length, type and checksum surround the data, and the length counts
        // the data alone. A first chunk of 13 bytes at 8 puts the next at 33.
        at += 12 + std::uint64_t{length};
    }
    return std::nullopt;
}

std::optional<DateFields> dateInJpegXl(int fd, const Bytes& file) {
    std::uint64_t at = 0;
    for (int i = 0; i < kMaxChunks && at < file.size(); ++i) {
        unsigned char head[16];
        if (!file.read(at, head, 8)) {
            break;
        }
        std::uint64_t size = be32(head);
        std::uint64_t header = 8;
        if (size == 1) {
            if (!file.read(at + 8, head + 8, 8)) {
                break;
            }
            size = (std::uint64_t{be32(head + 8)} << 32) | be32(head + 12);
            header = 16;
        } else if (size == 0) {
            size = file.size() - at; // to the end
        }
        // A box's size includes its header, so a smaller one is malformed, and a size of 0 here
        // would never move on. The second test keeps at within the file, which the subtraction
        // itself relies on.
        if (size < header || size > file.size() - at) {
            break;
        }
        if (std::memcmp(head + 4, "Exif", 4) == 0 && size >= header + 4) {
            unsigned char skipBytes[4];
            if (!file.read(at + header, skipBytes, 4)) {
                break;
            }
            const std::uint64_t body = size - header - 4;
            // The box's data opens with the distance from there to the TIFF header. For a box of
            // 100 bytes with an 8-byte header and a skip of 6, body is 88 and the TIFF block is
            // the 82 bytes from at + 18.
            const std::uint64_t skip = be32(skipBytes);
            if (skip > body) {
                break;
            }
            return dateInTiff(Bytes(fd, at + header + 4 + skip, body - skip));
        }
        at += size;
    }
    return std::nullopt;
}

// Zero or less counts as no date. gmtime_r keeps the process's time zone out of the result, and
// hasOffset stays false.
std::optional<DateFields> fromTimestamp(std::int64_t stamp) {
    if (stamp <= 0) {
        return std::nullopt;
    }
    const auto t = static_cast<std::time_t>(stamp);
    std::tm parts{};
    if (!::gmtime_r(&t, &parts)) {
        return std::nullopt;
    }
    DateFields fields;
    fields.year = parts.tm_year + 1900;
    fields.month = parts.tm_mon + 1;
    fields.day = parts.tm_mday;
    fields.hour = parts.tm_hour;
    fields.minute = parts.tm_min;
    fields.second = parts.tm_sec;
    return fields;
}

bool startsWith(const unsigned char* head, std::size_t size, std::string_view mark) {
    return size >= mark.size() && std::memcmp(head, mark.data(), mark.size()) == 0;
}

} // namespace

std::optional<DateFields> parseExifDate(std::string_view text) {
    DateFields f;
    int century = 0;
    int year = 0;
    // The length is tested first, which makes the direct indexing after it valid. Both separators
    // in the date must be the same, and whatever follows the 19th character is ignored.
    if (text.size() < 19 || !twoDigits(text, 0, century) || !twoDigits(text, 2, year) ||
        (text[4] != ':' && text[4] != '-') || !twoDigits(text, 5, f.month) || text[7] != text[4] ||
        !twoDigits(text, 8, f.day) || (text[10] != ' ' && text[10] != 'T') ||
        !twoDigits(text, 11, f.hour) || text[13] != ':' || !twoDigits(text, 14, f.minute) ||
        text[16] != ':' || !twoDigits(text, 17, f.second)) {
        return std::nullopt;
    }
    f.year = century * 100 + year;
    // An unset date of all zeros passes the digit tests and is turned away here. A second of 60 is
    // let through for leap seconds.
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 ||
        f.minute > 59 || f.second > 60) {
        return std::nullopt;
    }
    return f;
}

std::optional<DateFields> readDateTaken(int fd, std::string_view mimeType) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        return std::nullopt;
    }
    const auto size = std::uint64_t(info.st_size);
    const Bytes file(fd, 0, size);
    std::array<unsigned char, 256> head{};
    // A file shorter than the buffer is read only to its end, since read() refuses a request that
    // goes past it.
    const std::size_t headSize = std::size_t(std::min<std::uint64_t>(size, head.size()));
    if (!file.read(0, head.data(), headSize)) {
        return std::nullopt;
    }
    if (startsWith(head.data(), headSize, "\xff\xd8"sv)) {
        return dateInJpeg(file);
    }
    if (startsWith(head.data(), headSize, "\x89PNG\r\n\x1a\n"sv)) {
        return dateInPng(fd, file);
    }
    // Unlike the marks above, these two letters do not settle the format: when the walk finds no
    // date, the file still goes on to the sniffing below, which may hand it to the RAW reader.
    if (startsWith(head.data(), headSize, "II"sv) || startsWith(head.data(), headSize, "MM"sv)) {
        if (std::optional<DateFields> date = dateInTiff(file)) {
            return date;
        }
    }
    if (startsWith(head.data(), headSize, "\0\0\0\x0cJXL \r\n\x87\n"sv)) {
        return dateInJpegXl(fd, file);
    }
    switch (formats::sniffExtraFormat(head.data(), headSize, mimeType)) {
    case formats::ExtraFormat::Heif:
    case formats::ExtraFormat::Avif: {
        // Kept in a variable because Bytes only points into it.
        const std::vector<unsigned char> block = formats::heifExif(fd, size);
        return dateInTiff(Bytes(block.data(), block.size()));
    }
    case formats::ExtraFormat::Raw:
        return fromTimestamp(formats::rawTimestamp(fd, size));
    case formats::ExtraFormat::JpegXl: // a bare codestream holds no metadata
    case formats::ExtraFormat::None:
        break;
    }
    return std::nullopt;
}

DateReply answerDateRequest(const DateRequest& request, int fd) {
    DateReply reply;
    reply.id = request.id;
    std::optional<DateFields> date;
    try {
        // strnlen stops at the end of the field, so a type that fills it without a NUL is still
        // read within bounds.
        date = readDateTaken(
            fd, std::string_view(request.mimeType,
                                 ::strnlen(request.mimeType, sizeof request.mimeType)));
    } catch (const std::bad_alloc&) {
        date.reset(); // a block larger than the memory left: no date
    }
    if (date) {
        reply.status = DateStatus::Found;
        reply.year = date->year;
        reply.month = date->month;
        reply.day = date->day;
        reply.hour = date->hour;
        reply.minute = date->minute;
        reply.second = date->second;
        reply.hasOffset = date->hasOffset ? 1 : 0;
        reply.offsetMinutes = date->offsetMinutes;
    }
    return reply;
}

} // namespace platform::decoder
