// The decoder process as the application runs it: spawn, requests, replies
// checked, deadlines.
// Over 400 lines: starting, asking and checking a reply are one protocol
// over one socket; each step relies on the state the others leave.

#include "platform/qt/images/decoderprocess.h"

#include "platform/channel/channel.h"
#include "platform/decoder/protocol.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::qt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace platform::decoder;

// What a decoder is allowed to hand over at most: a picture of 16384 x 16384
// pixels. Anything larger is a decoder that lies.
constexpr std::int64_t kMaxSide = 1 << 16;
constexpr std::int64_t kMaxPixelBytes = std::int64_t{1} << 30;
// A decoder this close to its processor-time limit is replaced before the
// next picture: a picture decoded on every core for the whole deadline
// stays under it.
constexpr std::uint64_t kCpuHeadroomMicros = 40'000'000;
// The first pause after a decoder could not be started; it doubles with
// each failure up to the last.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{60000};

struct Mapping {
    void* address;
    std::size_t bytes;
};

void unmap(void* info) {
    auto* mapping = static_cast<Mapping*>(info);
    ::munmap(mapping->address, mapping->bytes);
    delete mapping;
}

// The pixels of a reply, mapped read-only from its memfd, which must be
// sealed against shrinking and writing: a file that shrank under the mapping
// would crash the application. Null when anything is amiss.
QImage mappedPixels(int fd, const PictureReply& reply) {
    if (reply.width < 1 || reply.height < 1 || reply.width > kMaxSide || reply.height > kMaxSide ||
        reply.stride != std::int64_t{reply.width} * 4) {
        return {};
    }
    const std::int64_t bytes = reply.stride * reply.height;
    if (bytes > kMaxPixelBytes) {
        return {};
    }
    QImage::Format format;
    switch (reply.format) {
    case PixelFormat::Rgb32:
        format = QImage::Format_RGB32;
        break;
    case PixelFormat::Argb32Premultiplied:
        format = QImage::Format_ARGB32_Premultiplied;
        break;
    default:
        return {};
    }
    constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    const int seals = ::fcntl(fd, F_GET_SEALS);
    struct stat info {};
    if (seals < 0 || (seals & kNeeded) != kNeeded || ::fstat(fd, &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size < bytes) {
        return {};
    }
    // Every page mapped now, off the main thread, rather than faulted in one
    // by one while the slide is first painted.
    void* address =
        ::mmap(nullptr, std::size_t(bytes), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) {
        return {};
    }
    auto* mapping = new Mapping{address, std::size_t(bytes)};
    return QImage(static_cast<const uchar*>(address), reply.width, reply.height,
                  qsizetype(reply.stride), format, unmap, mapping);
}

bool validSize(std::int32_t w, std::int32_t h, double pw, double ph) {
    return w > 0 && h > 0 && pw > 0 && ph > 0 && pw < 1e9 && ph < 1e9;
}

} // namespace

struct DecoderProcess::State {
    std::string helperPath;
    bool pathResolved = false;

    std::mutex mutex;
    pid_t pid = 0;
    int socket = -1;
    // Whether the decoder at pid has said hello; until then, by when it must.
    bool ready = false;
    Clock::time_point readyBy{};
    Hello hello;
    std::uint64_t nextId = 1;
    std::atomic<pid_t> shownPid{0};
    Clock::time_point retryAt{};
    std::chrono::milliseconds retryAfter{0};
    bool saidWhy = false;

    // Under the lock.
    void stop() {
        // Before the reaping: abandon() must never signal a pid reused since.
        shownPid = 0;
        channel::endHelper(pid, socket);
        ready = false;
        shownPid = 0;
    }

    // Under the lock.
    void failedToStart(const std::string& why) {
        stop();
        retryAfter = std::clamp(retryAfter * 2, kFirstRetry, kLongestRetry);
        retryAt = Clock::now() + retryAfter;
        if (!saidWhy) {
            saidWhy = true;
            std::fprintf(stderr, "foldershow: cannot start the picture decoder %s: %s\n",
                         helperPath.empty() ? "(none installed)" : helperPath.c_str(), why.c_str());
        }
    }

    // Under the lock: a message from the decoder within the deadline, with
    // the descriptors it carried. False when there is none, or the decoder
    // closed the socket; the caller then stops it.
    template <typename Message>
    bool receive(Message& message, channel::Carries carries, std::vector<int>& fds,
                 Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return false;
        }
        channel::Reception received =
            channel::receive(socket, message, carries, int(left.count()) + 1);
        if (received.outcome != channel::Received::Message) {
            return false; // late, dead, broken or not a whole message
        }
        fds = std::move(received.fds);
        return true;
    }

    // Under the lock: a new decoder on its way, not waited for. False when
    // none could be started (or the pause after a failure is not over).
    bool launch() {
        if (Clock::now() < retryAt) {
            return false;
        }
        if (!pathResolved) {
            pathResolved = true;
            if (helperPath.empty()) {
                helperPath = defaultHelperPath();
            }
        }
        if (helperPath.empty()) {
            failedToStart("no such program beside the application");
            return false;
        }
        const channel::Spawned launched = DecoderProcess::launch(helperPath);
        if (launched.pid == 0) {
            failedToStart(launched.why);
            return false;
        }
        socket = launched.socket;
        const pid_t child = launched.pid;
        pid = child;
        ready = false;
        readyBy = Clock::now() + kStartDeadline;
        shownPid = pid;
        return true;
    }

    // Under the lock: a decoder that has said hello, started now if none is
    // on its way.
    bool start() {
        if (pid > 0 && ready) {
            return true;
        }
        if (pid <= 0 && !launch()) {
            return false;
        }
        Hello greeting;
        std::vector<int> fds;
        if (!receive(greeting, channel::Carries::Nothing, fds, readyBy) ||
            greeting.kind != MessageKind::Hello) {
            failedToStart("it did not get ready");
            return false;
        }
        hello = greeting;
        ready = true;
        retryAfter = std::chrono::milliseconds{0};
        return true;
    }

    // Under the lock: the decoder ended and the next one set going at once,
    // so that it has loaded its libraries by the time the next picture is
    // asked for, rather than starting only then.
    void replace() {
        stop();
        launch();
    }

    // Under the lock.
    Picture decode(int fd, QSize box, const std::string& mimeType,
                   std::chrono::milliseconds deadline) {
        if (!start()) {
            return {};
        }
        DecodeRequest request;
        request.id = nextId++;
        request.boxWidth = std::max(box.width(), 0);
        request.boxHeight = std::max(box.height(), 0);
        std::memcpy(request.mimeType, mimeType.data(),
                    std::min(mimeType.size(), sizeof request.mimeType - 1));

        if (!channel::send(socket, &request, sizeof request, fd)) {
            replace();
            return {};
        }

        PictureReply reply;
        std::vector<int> fds;
        deadline = std::clamp(deadline, kDeadline, kLongestDeadline);
        if (!receive(reply, channel::Carries::AtMostOne, fds, Clock::now() + deadline) ||
            reply.kind != MessageKind::Picture || reply.id != request.id) {
            channel::closeAll(fds);
            replace(); // late, dead, or not making sense
            return {};
        }
        Picture picture;
        if (reply.status == Status::Decoded) {
            if (fds.size() == 1 && validSize(reply.uprightWidth, reply.uprightHeight,
                                             reply.pointWidth, reply.pointHeight)) {
                picture.pixels = mappedPixels(fds[0], reply);
            }
            if (!picture.pixels.isNull()) {
                picture.decoded = true;
                picture.upright = QSize(reply.uprightWidth, reply.uprightHeight);
                picture.points = QSizeF(reply.pointWidth, reply.pointHeight);
            }
        }
        const bool wellFormed = reply.status == Status::Decoded ? picture.decoded : fds.empty();
        channel::closeAll(fds);
        if (!wellFormed) {
            // A decoder that claims pixels it does not give in a form that
            // can be trusted is not asked again.
            replace();
            return picture;
        }
        if (hello.cpuLimitMicros > 0 &&
            reply.cpuUsedMicros + kCpuHeadroomMicros > hello.cpuLimitMicros) {
            replace(); // before the kernel stops it
        }
        return picture;
    }
};

DecoderProcess::DecoderProcess(std::string helperPath) : m_state(std::make_unique<State>()) {
    m_state->helperPath = std::move(helperPath);
}

DecoderProcess::~DecoderProcess() {
    std::lock_guard lock(m_state->mutex);
    m_state->stop();
}

DecoderProcess::Picture DecoderProcess::decode(int fd, QSize box, const std::string& mimeType,
                                               std::chrono::milliseconds deadline) {
    std::lock_guard lock(m_state->mutex);
    return m_state->decode(fd, box, mimeType, deadline);
}

void DecoderProcess::stop() {
    std::lock_guard lock(m_state->mutex);
    m_state->stop();
}

bool DecoderProcess::start() {
    std::lock_guard lock(m_state->mutex);
    return m_state->start();
}

void DecoderProcess::abandon() {
    // Not under the lock, which decode() holds while it waits. The process
    // is reaped only under the lock, by stop(), so this pid is still ours.
    if (const pid_t pid = m_state->shownPid; pid > 0) {
        ::kill(pid, SIGKILL);
    }
}

pid_t DecoderProcess::processId() const {
    return m_state->shownPid;
}

std::string DecoderProcess::defaultHelperPath() {
    return channel::helperPath(FOLDERSHOW_DECODER_FROM_BIN, FOLDERSHOW_BUILD_DIR,
                               FOLDERSHOW_DECODER_IN_BUILD);
}

channel::Spawned DecoderProcess::launch(const std::string& helperPath) {
    // What locates its fonts, libraries, runtime and temporary folders, and
    // the sanitizers' settings. Not the display, the session bus's address
    // or the accessibility switches, which would have Qt connect to them
    // before the lockdown and keep the connection.
    static const std::vector<std::string_view> kPassed = {"HOME",
                                                          "LANG",
                                                          "LANGUAGE",
                                                          "XDG_DATA_DIRS",
                                                          "XDG_DATA_HOME",
                                                          "XDG_CONFIG_DIRS",
                                                          "XDG_CONFIG_HOME",
                                                          "XDG_CACHE_HOME",
                                                          "XDG_RUNTIME_DIR",
                                                          "TMPDIR",
                                                          "FONTCONFIG_FILE",
                                                          "FONTCONFIG_PATH",
                                                          "LD_LIBRARY_PATH",
                                                          "QT_PLUGIN_PATH",
                                                          "ASAN_OPTIONS",
                                                          "LSAN_OPTIONS",
                                                          "UBSAN_OPTIONS"};
    // The C library asks for transparent huge pages for its heap and its big
    // blocks, where the system gives them on request: a 24-megapixel picture's
    // buffers then cost a few hundred page faults, not over ten thousand. Read
    // at the helper's start only, and set here, never taken from outside.
    return channel::spawnHelper(
        helperPath, kPassed,
        {"QT_QPA_PLATFORM=offscreen", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"});
}

} // namespace platform::qt
