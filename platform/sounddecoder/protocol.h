#pragma once

// What the application and its sound decoder process say to each other over
// their socket pair (SOCK_SEQPACKET, through platform/channel). For each
// track the application sends a Decode with the file's descriptor; the
// decoder answers with Tags once, the decoded sound in Samples messages of at
// most kMostSampleBytes, and one End. The sound is always in the one format
// the application's output stream plays, so that tracks follow one another
// in it without a change of format. Every field is checked by the
// application: the decoder is the process that reads hostile files.

#include "platform/channel/channel.h"
#include "platform/tracktags.h"

#include <cstdint>

namespace platform::sounddecoder {

inline constexpr std::uint32_t kMagic = 0x66735331; // "fsS1"

// The descriptor number the decoder finds its end of the socket pair at.
inline constexpr int kSocketFd = platform::channel::kHelperSocketFd;

// The output's format: interleaved signed 16-bit little-endian stereo.
inline constexpr int kRate = 44100;
inline constexpr int kChannels = 2;
inline constexpr int kBytesPerFrame = kChannels * 2;

// About 190 ms of sound a message: small enough for the socket's buffer.
inline constexpr std::uint32_t kMostSampleBytes = 32768;

enum class MessageKind : std::uint32_t {
    // Decoder to application, once, when it is locked down and ready.
    Hello = 1,
    // Application to decoder, with the track's descriptor attached.
    Decode = 2,
    // Decoder to application: what the track says about itself.
    Tags = 3,
    // Decoder to application: the next stretch of decoded sound.
    Samples = 4,
    // Decoder to application: the track is over, one way or another.
    End = 5,
};

enum class Status : std::uint32_t {
    // Decoded to its end.
    Decoded = 0,
    // The data does not decode, or stops decoding.
    Undecodable = 1,
    // No decoder on this system knows the track's format: missing names it.
    MissingDecoder = 2,
};

using Hello = platform::channel::HelloMessage<kMagic, MessageKind::Hello>;

struct DecodeRequest {
    std::uint32_t magic = kMagic;
    MessageKind kind = MessageKind::Decode;
    std::uint64_t id = 0;
};

struct TagsMessage {
    std::uint32_t magic = kMagic;
    MessageKind kind = MessageKind::Tags;
    std::uint64_t id = 0;
    // NUL-terminated, in no promised encoding: the application makes them
    // fit (platform::tagText).
    char title[TrackTags::kMaxTextBytes + 1] = {};
    char artist[TrackTags::kMaxTextBytes + 1] = {};
    char album[TrackTags::kMaxTextBytes + 1] = {};
    // The length the decoder expects of the sound, in milliseconds; 0 when
    // it cannot tell. A claim of the file's: the application bounds it.
    std::int64_t durationMs = 0;
    // The file's ReplayGain tags (gains in dB, peaks linear with 1 full
    // scale), each only where its bit of gainsPresent is set.
    std::uint32_t gainsPresent = 0;
    std::uint32_t reserved = 0;
    double trackGain = 0;
    double trackPeak = 0;
    double albumGain = 0;
    double albumPeak = 0;
};

// The bits of TagsMessage::gainsPresent.
inline constexpr std::uint32_t kHasTrackGain = 1;
inline constexpr std::uint32_t kHasTrackPeak = 2;
inline constexpr std::uint32_t kHasAlbumGain = 4;
inline constexpr std::uint32_t kHasAlbumPeak = 8;

// Followed, in the same message, by bytes of sound: a whole number of
// frames, at most kMostSampleBytes.
struct SamplesHeader {
    std::uint32_t magic = kMagic;
    MessageKind kind = MessageKind::Samples;
    std::uint64_t id = 0;
    std::uint32_t bytes = 0;
    std::uint32_t reserved = 0;
};

struct EndMessage {
    std::uint32_t magic = kMagic;
    MessageKind kind = MessageKind::End;
    std::uint64_t id = 0;
    Status status = Status::Undecodable;
    std::uint32_t reserved = 0;
    std::uint64_t cpuUsedMicros = 0;
    // With MissingDecoder: the format no decoder knows, as GStreamer names
    // it ("audio/mpeg, mpegversion=(int)4, ..."), NUL-terminated.
    char missing[160] = {};
};

} // namespace platform::sounddecoder
