// The sound decoder process as the application runs it: spawned, given one
// descriptor a track, its every message checked, deadlines.

#include "platform/qt/audio/sounddecoderprocess.h"

#include "platform/channel/channel.h"
#include "platform/channel/spawn.h"
#include "platform/sounddecoder/protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace platform::qt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace platform::sounddecoder;

// A decoder this close to its processor-time limit is replaced after its
// track, before the kernel stops it in the middle of the next.
constexpr std::uint64_t kCpuHeadroomMicros = 60'000'000;

// What the decoder may see: where GStreamer keeps its plugin registry, where
// its libraries are and which decoders a user prefers, the locale, and the
// sanitizers' settings. Not the
// display, the session bus or the sound server, which it has no business
// with.
const std::vector<std::string_view> kPassed = {"HOME",
                                               "LANG",
                                               "LANGUAGE",
                                               "XDG_CACHE_HOME",
                                               "GST_PLUGIN_PATH",
                                               "GST_PLUGIN_SYSTEM_PATH",
                                               "GST_REGISTRY",
                                               "GST_PLUGIN_SCANNER",
                                               "GST_PLUGIN_FEATURE_RANK",
                                               "LD_LIBRARY_PATH",
                                               "ASAN_OPTIONS",
                                               "LSAN_OPTIONS",
                                               "UBSAN_OPTIONS"};

// The text comes from the other process and may fill its field with no terminating zero, so the
// search for the end stops at capacity.
std::string fixed(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

} // namespace

SoundDecoderProcess::SoundDecoderProcess(std::string helperPath)
    : m_helperPath(std::move(helperPath)) {}

SoundDecoderProcess::~SoundDecoderProcess() {
    stop();
}

std::string SoundDecoderProcess::defaultHelperPath() {
    return channel::helperPath(FOLDERSHOW_SOUND_DECODER_FROM_BIN, FOLDERSHOW_BUILD_DIR,
                               FOLDERSHOW_SOUND_DECODER_IN_BUILD);
}

// Clearing m_owner makes the interrupted owner's next poll() answer Failed instead of waiting.
// replace() relies on m_pid no longer being positive after this, or prepare() would return without
// starting anything. m_id is left alone, so ids keep rising from one decoder to the next.
void SoundDecoderProcess::stop() {
    if (m_pendingFd >= 0) {
        ::close(m_pendingFd);
        m_pendingFd = -1;
    }
    channel::endHelper(m_pid, m_socket);
    m_ready = false;
    m_busy = false;
    m_owner = nullptr;
}

// The new decoder's hello is not awaited here; ready() picks it up later.
void SoundDecoderProcess::replace() {
    stop();
    prepare();
}

void SoundDecoderProcess::prepare() {
    if (m_pid > 0) {
        return;
    }
    if (m_helperPath.empty()) {
        m_helperPath = defaultHelperPath();
    }
    channel::Spawned spawned;
    if (m_helperPath.empty()) {
        spawned.why = "none installed";
    } else {
        spawned = channel::spawnHelper(m_helperPath, kPassed, {});
    }
    if (spawned.pid == 0) {
        // Every decode() comes through here and tries the start again, so the reason is printed
        // only the first time.
        if (!m_saidWhy) {
            m_saidWhy = true;
            std::fprintf(stderr, "foldershow: cannot start the sound decoder %s: %s\n",
                         m_helperPath.c_str(), spawned.why.c_str());
        }
        return;
    }
    m_pid = spawned.pid;
    m_socket = spawned.socket;
    m_ready = false;
    // The time allowed for the hello runs from the spawn, however late or often ready() is asked.
    m_readyBy = Clock::now() + kStartDeadline;
}

// The hello of a decoder on its way, waited for at most timeoutMs.
SoundDecoderProcess::Start SoundDecoderProcess::ready(int timeoutMs) {
    if (m_pid <= 0) {
        return Start::Failed;
    }
    if (m_ready) {
        return Start::Ready;
    }
    // Negative once the start is overdue; the clamp below then makes the wait 0, so a hello that
    // has already arrived is still taken. With 800 ms left, a timeoutMs of 2000 waits 800 and a
    // timeoutMs of 0 only looks.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_readyBy - Clock::now());
    Hello hello;
    channel::Reception got = channel::receive(
        m_socket, hello, channel::Carries::Nothing,
        static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, std::max(timeoutMs, 0))));
    // Late is harmless only while start time remains; past it, the same outcome falls through to
    // the failure below.
    if (got.outcome == channel::Received::Late && left.count() > 0) {
        return Start::NotYet;
    }
    if (got.outcome != channel::Received::Message || hello.kind != MessageKind::Hello) {
        stop();
        return Start::Failed;
    }
    m_cpuLimitMicros = hello.cpuLimitMicros;
    m_confinement = hello.confinement;
    m_ready = true;
    return Start::Ready;
}

// The deadline for the first answer starts only once the request has gone out, and m_id goes with
// it so that poll() can match the answers.
bool SoundDecoderProcess::send(int fd) {
    DecodeRequest request;
    request.id = m_id;
    if (!channel::send(m_socket, &request, sizeof request, fd)) {
        return false;
    }
    m_dueBy = Clock::now() + kDeadline;
    return true;
}

// Does not wait for a decoder that is still starting: the request is then kept for poll() to send.
// On false nothing is under way and the owner has no track here.
bool SoundDecoderProcess::decode(int fd, const void* owner) {
    // A track in progress is ended with its process, whoever owns it, so that none of its messages
    // can be read as the new track's.
    if (m_busy) {
        replace();
    }
    prepare();
    ++m_id;
    switch (ready(0)) {
    case Start::Failed:
        return false;
    case Start::NotYet:
        // Sent once the decoder is ready, rather than waited for here, on
        // the main thread.
        m_pendingFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // The decoder itself is unharmed and goes on starting for a later call. On success the
        // duplicate lets the caller close its own descriptor meanwhile.
        if (m_pendingFd < 0) {
            return false;
        }
        m_dueBy = m_readyBy;
        break;
    case Start::Ready:
        if (!send(fd)) {
            // This track is given up, but the next one finds a fresh decoder on its way.
            replace();
            return false;
        }
        break;
    }
    m_busy = true;
    m_owner = owner;
    return true;
}

bool SoundDecoderProcess::starting(const void* owner) const {
    return m_owner == owner && m_pendingFd >= 0;
}

// Once the track has ended, or another owner has taken over, this does nothing, so a late cancel
// cannot kill someone else's decoding.
void SoundDecoderProcess::cancel(const void* owner) {
    if (m_busy && m_owner == owner) {
        replace();
    }
}

// For an owner that leaves messages unread for a while: without it, the first poll() to find
// nothing waiting would count that pause against the decoder. A request not yet sent is bound by
// m_readyBy instead.
void SoundDecoderProcess::holdOff(const void* owner) {
    if (m_owner != owner || m_pendingFd >= 0) {
        return;
    }
    m_dueBy = Clock::now() + kDeadline;
}

// Starts from a fresh event, so nothing half read reaches the owner. replace() also clears the
// owner, so its further polls answer Failed too.
SoundDecoderProcess::Event SoundDecoderProcess::failed() {
    replace();
    Event event;
    event.kind = Event::Kind::Failed;
    return event;
}

// Takes at most one message and never waits for it. The owner must stop after Decoded, Undecodable
// or MissingDecoder: the track's end clears m_owner, and one more poll would report Failed.
SoundDecoderProcess::Event SoundDecoderProcess::poll(const void* owner) {
    Event event;
    if (m_owner != owner) {
        event.kind = Event::Kind::Failed;
        return event;
    }
    if (!m_busy) {
        return event;
    }
    if (m_pendingFd >= 0) {
        const Start start = ready(0);
        if (start == Start::NotYet) {
            return event;
        }
        // After a failed start, stop() has already closed the descriptor and left -1, for which
        // close() merely returns an error. After a successful send the decoder has its own copy.
        const bool sent = start == Start::Ready && send(m_pendingFd);
        ::close(m_pendingFd);
        m_pendingFd = -1;
        if (!sent) {
            return failed();
        }
    }
    // Room for the largest message of the protocol.
    alignas(8) char buffer[sizeof(SamplesHeader) + kMostSampleBytes];
    static_assert(sizeof(TagsMessage) <= sizeof buffer && sizeof(EndMessage) <= sizeof buffer);
    const channel::Reception got =
        channel::receive(m_socket, buffer, sizeof buffer, sizeof(SamplesHeader), kMagic,
                         channel::Carries::Nothing, 0);
    if (got.outcome == channel::Received::Late) {
        // The deadline is looked at only when nothing is waiting, so a message that came in time
        // counts even if it is polled late.
        return Clock::now() > m_dueBy ? failed() : event;
    }
    if (got.outcome != channel::Received::Message) {
        return failed();
    }
    std::uint32_t kind = 0;
    std::uint64_t id = 0;
    // Kind and id are read before the message's type is known, so every message must keep them at
    // bytes 4 and 8.
    std::memcpy(&kind, buffer + 4, sizeof kind);
    std::memcpy(&id, buffer + 8, sizeof id);
    // A busy decoder is replaced, not given a second request, so another id means one out of step
    // and is not skipped as a late answer.
    if (id != m_id) {
        return failed();
    }
    // Each message renews the deadline: it limits the silence between messages, not the length of
    // a track.
    m_dueBy = Clock::now() + kDeadline;
    switch (static_cast<MessageKind>(kind)) {
    case MessageKind::Tags: {
        TagsMessage tags;
        if (got.size != sizeof tags) {
            return failed();
        }
        std::memcpy(&tags, buffer, sizeof tags);
        event.kind = Event::Kind::Tags;
        event.tags.title = tagText(fixed(tags.title, sizeof tags.title));
        event.tags.artist = tagText(fixed(tags.artist, sizeof tags.artist));
        event.tags.album = tagText(fixed(tags.album, sizeof tags.album));
        // Claims of the file: a length past a day, or a gain or peak out of
        // any sane range, is taken as not said.
        constexpr std::int64_t kLongestMs = 24LL * 3600 * 1000;
        // 86400000 ms is still taken; 86400001, 0 or a negative length leaves the field as it was.
        if (tags.durationMs > 0 && tags.durationMs <= kLongestMs) {
            event.tags.durationMs = tags.durationMs;
        }
        // A value out of range must become absent, not be passed on: for a track gain of 75 dB,
        // gainFactor() in track mode then turns to the album's gain, where the value itself would
        // make it return 1.0.
        const auto bounded = [&](std::uint32_t bit, double value, double low, double high) {
            return (tags.gainsPresent & bit) != 0 && std::isfinite(value) && value >= low &&
                           value <= high
                       ? std::optional<double>(value)
                       : std::nullopt;
        };
        event.gains.trackGain = bounded(kHasTrackGain, tags.trackGain, -60, 60);
        event.gains.trackPeak = bounded(kHasTrackPeak, tags.trackPeak, 0, 100);
        event.gains.albumGain = bounded(kHasAlbumGain, tags.albumGain, -60, 60);
        event.gains.albumPeak = bounded(kHasAlbumPeak, tags.albumPeak, 0, 100);
        return event;
    }
    case MessageKind::Samples: {
        SamplesHeader header;
        std::memcpy(&header, buffer, sizeof header);
        // The header's count must agree with what arrived: 4096 claimed and 4000 received fails.
        // Whole frames are required because SampleStream::push() takes only those; half a frame
        // would shift the channels of all that follows.
        if (header.bytes == 0 || header.bytes > kMostSampleBytes ||
            header.bytes % kBytesPerFrame != 0 || got.size != sizeof header + header.bytes) {
            return failed();
        }
        event.kind = Event::Kind::Samples;
        event.samples.assign(buffer + sizeof header, buffer + got.size);
        return event;
    }
    case MessageKind::End: {
        EndMessage end;
        if (got.size != sizeof end) {
            return failed();
        }
        std::memcpy(&end, buffer, sizeof end);
        // The decoder is free again from here, so a later cancel() by this owner leaves it
        // running.
        m_busy = false;
        m_owner = nullptr;
        switch (end.status) {
        case Status::Decoded:
            event.kind = Event::Kind::Decoded;
            break;
        case Status::Undecodable:
            event.kind = Event::Kind::Undecodable;
            break;
        case Status::MissingDecoder:
            event.kind = Event::Kind::MissingDecoder;
            event.missing = tagText(fixed(end.missing, sizeof end.missing));
            break;
        // The status is a number from another process and can lie outside the enumeration.
        default:
            return failed();
        }
        // Added rather than subtracted, since the values are unsigned and a limit below the
        // headroom would wrap. With a limit of 600 s, a decoder that has used 541 s is replaced
        // and one at 539 s is kept. The finished track's event is not affected.
        if (m_cpuLimitMicros > 0 && end.cpuUsedMicros + kCpuHeadroomMicros > m_cpuLimitMicros) {
            replace();
        }
        return event;
    }
    // A second Hello ends here as well, since ready() has already taken the one that is expected.
    default:
        return failed();
    }
}

} // namespace platform::qt
