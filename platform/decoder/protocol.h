#pragma once

// What the application and its picture decoder process say to each other over
// their socket pair (SOCK_SEQPACKET: one message a datagram, in order). Every
// message is one of the fixed-size structures below; descriptors travel
// beside them as SCM_RIGHTS. Both sides are built from the same sources, so
// there is no versioning beyond the magic number; the application still
// checks every field of what it receives, since the decoder is the process
// that reads hostile files.

#include "platform/channel/channel.h"

#include <cstdint>

namespace platform::decoder {

inline constexpr std::uint32_t kMagic = 0x66734431; // "fsD1"

// The descriptor number the decoder finds its end of the socket pair at.
inline constexpr int kSocketFd = platform::channel::kHelperSocketFd;

enum class MessageKind : std::uint32_t {
    // Decoder to application, once, when it is locked down and ready.
    Hello = 1,
    // Application to decoder, with the picture file's descriptor attached.
    Decode = 2,
    // Decoder to application, the answer to one Decode; a memfd with the
    // pixels attached when status is Decoded.
    Picture = 3,
    // Application to decoder, with the picture file's descriptor attached:
    // when the picture was taken (DateRequest).
    ReadDate = 4,
    // Decoder to application, the answer to one ReadDate (DateReply).
    DateTaken = 5,
};

enum class Status : std::uint32_t {
    Decoded = 0,
    // No reader knows the file, or its data does not decode.
    Unreadable = 1,
    // Decoding needed more memory than the decoder may have.
    TooBig = 2,
};

// Pixel layouts of a Picture: the two the painter draws fastest.
enum class PixelFormat : std::uint32_t {
    Rgb32 = 0,               // 0xffRRGGBB, native endian
    Argb32Premultiplied = 1, // 0xAARRGGBB, premultiplied, native endian
};

// Which parts of the confinement the decoder could apply (Hello.confinement).
enum Confinement : std::uint32_t {
    kAddressSpaceLimit = 1u << 0,
    kCpuLimit = 1u << 1,
    kNoNewPrivileges = 1u << 2,
    kLandlock = 1u << 3,
    kSeccomp = 1u << 4,
};

using Hello = platform::channel::HelloMessage<kMagic, MessageKind::Hello>;

struct DecodeRequest {
    std::uint32_t magic = kMagic;
    MessageKind kind = MessageKind::Decode;
    std::uint64_t id = 0;
    // The box the picture is to be drawn into, in device pixels; the decoder
    // makes the pixels just large enough for it (never larger than the
    // picture itself). 0 x 0: the whole picture.
    std::int32_t boxWidth = 0;
    std::int32_t boxHeight = 0;
    // The file's MIME type as judged by its name, NUL-terminated; camera RAW
    // files are TIFF inside and are told apart by it.
    char mimeType[120] = {};
};

struct PictureReply {
    std::uint32_t magic = kMagic;
    MessageKind kind = MessageKind::Picture;
    std::uint64_t id = 0;
    Status status = Status::Unreadable;
    PixelFormat format = PixelFormat::Rgb32;
    // The whole picture, upright: in pixels, and its own size in points.
    std::int32_t uprightWidth = 0;
    std::int32_t uprightHeight = 0;
    double pointWidth = 0;
    double pointHeight = 0;
    // The pixels in the attached memfd, upright, rows of stride bytes.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t stride = 0;
    std::uint64_t cpuUsedMicros = 0;
};

// When a picture was taken, as the camera wrote it (EXIF DateTimeOriginal):
// the wall clock where it was taken, with that clock's offset from UTC when
// the file says it.
struct DateRequest {
    std::uint32_t magic = kMagic;
    MessageKind kind = MessageKind::ReadDate;
    std::uint64_t id = 0;
    // As in DecodeRequest: camera RAW files are told apart by it.
    char mimeType[120] = {};
};

enum class DateStatus : std::uint32_t {
    Found = 0,
    // No date in the file, or the file is not one the decoder reads dates
    // of: the application goes by the file's modification time.
    None = 1,
};

struct DateReply {
    std::uint32_t magic = kMagic;
    MessageKind kind = MessageKind::DateTaken;
    std::uint64_t id = 0;
    DateStatus status = DateStatus::None;
    std::int32_t year = 0;
    std::int32_t month = 0; // 1-12
    std::int32_t day = 0;   // 1-31
    std::int32_t hour = 0;  // 0-23
    std::int32_t minute = 0;
    std::int32_t second = 0; // 0-60
    // Whether offsetMinutes (the clock's offset east of UTC) is known.
    std::uint32_t hasOffset = 0;
    std::int32_t offsetMinutes = 0;
    std::uint64_t cpuUsedMicros = 0;
};

} // namespace platform::decoder
