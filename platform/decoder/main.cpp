// foldershow-decoder: the process that reads picture files for foldershow.
//
// Started by the application with one end of a socket pair as descriptor 3;
// it loads its libraries, locks itself down, says hello, and then answers one
// Decode (or ReadDate) request after another until the application closes the
// socket. It holds no path: each picture arrives as an open descriptor, and
// its pixels go back in a sealed memfd, its date in the reply.

#include "platform/channel/channel.h"
#include "platform/channel/helper.h"
#include "platform/confinement/lockdown.h"
#include "platform/confinement/pages.h"
#include "platform/decoder/datetaken.h"
#include "platform/decoder/heapsettings.h"
#include "platform/decoder/picturedecoder.h"
#include "platform/decoder/protocol.h"
#include "platform/formats/exifblocks.h"

#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform::decoder;

// The most one picture may take beyond what the process maps once started:
// a 96-megapixel PNG (which cannot be decoded at a smaller size) with its
// scaled copy, or the coefficients of a 200-megapixel progressive JPEG, fit;
// a request of 2 GB does not.
constexpr std::uint64_t kAddressSpaceBudget = std::uint64_t{1280} * 1024 * 1024;
// Processor time over the process's whole life. The application replaces the
// process well before it is used up (see DecoderProcess); the limit is for a
// decoder that spins while the application cannot stop it.
constexpr std::uint64_t kCpuBudgetSeconds = 300;

bool sendAll(const void* message, std::size_t size, int fd = -1) {
    return platform::channel::send(kSocketFd, message, size, fd);
}

// The pixels into a new sealed memfd, in the layout the application draws.
// Written, not mapped: the kernel fills the file's pages as it copies, where
// a mapping would take a fault for every page. -1 when there is no memory.
int sharedPixels(QImage image, PictureReply& reply) {
    const bool alpha = image.hasAlphaChannel();
    const QImage::Format format =
        alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format) {
        image.convertTo(format);
    }
    const std::int64_t stride = std::int64_t{image.width()} * 4;
    if (image.isNull() || image.bytesPerLine() != stride) {
        return -1;
    }
    const std::int64_t bytes = stride * image.height();
    const int fd = ::memfd_create("foldershow-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    const auto* from = reinterpret_cast<const char*>(image.constBits());
    std::int64_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(fd, from + done, std::size_t(bytes - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += n;
    }
    // The application maps what it is given: it must not shrink under it.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    reply.format = alpha ? PixelFormat::Argb32Premultiplied : PixelFormat::Rgb32;
    reply.width = image.width();
    reply.height = image.height();
    reply.stride = stride;
    return fd;
}

// A date request, answered and its file closed.
bool serveDate(const DateRequest& request, int file) {
    DateReply reply = answerDateRequest(request, file);
    ::close(file);
    reply.cpuUsedMicros = platform::confinement::cpuUsedMicros();
    return sendAll(&reply, sizeof reply);
}

// The pages of the libraries the start-up brought in, let go of beside the
// first pictures' work. Those every JPEG goes through keep theirs: most shows
// are of JPEGs, and their slides must not wait for them. The other formats'
// libraries (with the encoders and codecs they bring in) and the SVG renderer
// are let go, and come back from the page cache when a picture needs them.
// Reading the list of mappings takes about 10 ms, which is why it is not on
// the way to the first picture; libraries alone, since a picture's own file
// may be mapped and unmapped meanwhile.
void releaseStartUpPagesAside(int mappings) {
    if (mappings < 0) {
        return;
    }
    try {
        std::thread([mappings] {
            platform::confinement::releaseStartUpPages(
                {"ld-linux", "libc.so", "libm.so", "libstdc++", "libgcc_s", "libQt6Core",
                 "libQt6Gui", "libqjpeg", "libjpeg", "libz.so", "libpcre2-16", "libicu"},
                mappings, platform::confinement::Mapped::LibrariesOnly);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the pages stay, which costs memory and nothing else.
        ::close(mappings);
    }
}

// One request: false when the socket is closed or broken. heapHeld: whether
// the heap holds what a decoded picture left free.
bool serveOne(bool& heapHeld) {
    // Either request; which one, its kind (and size) says.
    alignas(DecodeRequest) unsigned char
        message[std::max(sizeof(DecodeRequest), sizeof(DateRequest))] = {};
    const auto receive = [&message](int timeoutMs) {
        return platform::channel::receiveOneOf(kSocketFd, message, sizeof message,
                                               {sizeof(DecodeRequest), sizeof(DateRequest)}, kMagic,
                                               platform::channel::Carries::One, timeoutMs);
    };
    platform::channel::Reception received = receive(heapHeld ? kIdleBeforeGiveBackMs : -1);
    if (received.outcome == platform::channel::Received::Late) {
        giveBackHeap();
        heapHeld = false;
        received = receive(-1);
    }
    if (received.outcome != platform::channel::Received::Message) {
        return false;
    }
    const int file = received.fds.front();
    if (received.size == sizeof(DateRequest)) {
        DateRequest dateRequest;
        std::memcpy(&dateRequest, message, sizeof dateRequest);
        if (dateRequest.kind == MessageKind::ReadDate) {
            return serveDate(dateRequest, file);
        }
    }
    DecodeRequest request;
    std::memcpy(&request, message, sizeof request);
    if (received.size != sizeof request || request.kind != MessageKind::Decode) {
        ::close(file);
        return false;
    }
    request.mimeType[sizeof request.mimeType - 1] = '\0';

    DecodedPixels decoded =
        decodePicture(file, QSize(request.boxWidth, request.boxHeight), request.mimeType);
    ::close(file);

    PictureReply reply;
    reply.id = request.id;
    reply.status = decoded.status;
    int pixels = -1;
    if (decoded.status == Status::Decoded) {
        reply.uprightWidth = decoded.upright.width();
        reply.uprightHeight = decoded.upright.height();
        reply.pointWidth = decoded.points.width();
        reply.pointHeight = decoded.points.height();
        pixels = sharedPixels(std::move(decoded.pixels), reply);
        if (pixels < 0) {
            reply = PictureReply{};
            reply.id = request.id;
            reply.status = Status::TooBig;
        }
    }
    decoded = {};
    reply.cpuUsedMicros = platform::confinement::cpuUsedMicros();
    const bool sent = sendAll(&reply, sizeof reply, pixels);
    if (pixels >= 0) {
        ::close(pixels);
    }
    heapHeld = true;
    return sent;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = platform::channel::settleHelper(argc, argv)) {
        return *status;
    }
    keepHeapSmall();

    // Drawing an SVG's text needs fonts, and fonts a GUI application; the
    // offscreen platform connects to no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    // The decoder's memory is bounded by its address-space limit, not by a
    // declared size.
    QImageReader::setAllocationLimit(0);
    warmUp();
    platform::formats::prepareDateReading();
    // What the warming up left behind is not needed again.
    giveBackHeap();
    const int ownMappings = platform::confinement::openOwnMappings();

    if (!platform::channel::lockDownAndGreet<Hello>("foldershow-decoder",
                                                    {kAddressSpaceBudget, kCpuBudgetSeconds})) {
        _exit(1);
    }
    // Only now, so that the thread is born under the lockdown.
    releaseStartUpPagesAside(ownMappings);
    bool heapHeld = false;
    while (serveOne(heapHeld)) {
    }
    // Not exit(): nothing is left to flush or free, and leak checkers
    // running at exit would need calls the filter refuses.
    _exit(0);
}
