// A stand-in for foldershow-decoder that answers as a decoder gone wrong
// would: the picture file it is handed says how. Its first word:
//
//   good W H   a well-formed W x H picture
//   short      pixels in a memfd smaller than the picture it claims
//   stride     rows of another length than the width gives
//   unsealed   a memfd that could still shrink under the reader
//   oversize   a picture larger than any decoder may hand over
//   wrongid    a well-formed picture, answering another request
//   hang       no answer at all
//
// It speaks the decoder's protocol (platform/decoder/protocol.h) on
// descriptor 3, as the real one does, and is confined by nothing.

#include "platform/channel/channel.h"
#include "platform/decoder/protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::decoder;

bool send(const void* message, std::size_t size, int fd = -1) {
    return platform::channel::send(kSocketFd, message, size, fd);
}

// A memfd of bytes bytes of grey, sealed as the application requires when
// sealed is true.
int pixels(std::int64_t bytes, bool sealed) {
    const int fd = ::memfd_create("fake-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    const std::vector<char> grey(std::size_t(bytes), char(0x80));
    if (::write(fd, grey.data(), grey.size()) != ssize_t(grey.size())) {
        return -1;
    }
    if (sealed) {
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    }
    return fd;
}

void answer(const DecodeRequest& request, int file) {
    char text[64] = {};
    const ssize_t got = ::pread(file, text, sizeof text - 1, 0);
    ::close(file);
    const std::string how = got > 0 ? std::string(text, std::size_t(got)) : std::string();
    PictureReply reply;
    reply.id = request.id;
    reply.status = Status::Decoded;
    reply.width = 64;
    reply.height = 48;
    if (how.starts_with("good")) {
        std::sscanf(how.c_str(), "good %d %d", &reply.width, &reply.height);
    }
    reply.uprightWidth = reply.width;
    reply.uprightHeight = reply.height;
    reply.pointWidth = reply.width;
    reply.pointHeight = reply.height;
    reply.stride = std::int64_t{reply.width} * 4;
    std::int64_t bytes = reply.stride * reply.height;
    bool sealed = true;
    if (how.starts_with("hang")) {
        for (;;) {
            ::pause();
        }
    } else if (how.starts_with("short")) {
        bytes = bytes / 2;
    } else if (how.starts_with("stride")) {
        reply.stride += 4;
        bytes = reply.stride * reply.height;
    } else if (how.starts_with("unsealed")) {
        sealed = false;
    } else if (how.starts_with("oversize")) {
        reply.width = reply.uprightWidth = 20000;
        reply.height = reply.uprightHeight = 20000;
        reply.stride = std::int64_t{reply.width} * 4;
    } else if (how.starts_with("wrongid")) {
        reply.id = request.id + 1;
    } else if (!how.starts_with("good")) {
        reply.status = Status::Unreadable;
        send(&reply, sizeof reply);
        return;
    }
    const int fd = pixels(bytes, sealed);
    send(&reply, sizeof reply, fd);
    ::close(fd);
}

} // namespace

int main() {
    Hello hello;
    if (!send(&hello, sizeof hello)) {
        return 1;
    }
    for (;;) {
        DecodeRequest request;
        const platform::channel::Reception got =
            platform::channel::receive(kSocketFd, request, platform::channel::Carries::One, -1);
        if (got.outcome != platform::channel::Received::Message) {
            return 0; // the application has gone
        }
        answer(request, got.fds.front());
    }
}
