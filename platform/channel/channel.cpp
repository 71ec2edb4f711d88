/*
 * Sends and receives single messages over a socket, each with descriptors attached where wanted.
 * Both receive functions share one loop that waits for input, reads one message, collects its
 * descriptors and then checks it; they differ only in which sizes they accept. A message failing
 * any check has its descriptors closed before the caller hears of it, so only an accepted message
 * hands descriptors over, and the caller then owns them.
 */
#include "platform/channel/channel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::channel {

namespace {

// More descriptors than any message carries: those beyond one are a helper
// that does not follow the protocol, and are closed rather than left to
// pile up.
constexpr std::size_t kMostFds = 4;

// The descriptors of every SCM_RIGHTS control message, in order. False when
// there is a control message of another kind, which no helper sends.
bool fdsOf(msghdr& header, std::vector<int>& fds) {
    bool known = true;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            known = false;
            // The walk goes on past a foreign message so that descriptors behind it are still
            // collected and can be closed.
            continue;
        }
        // cmsg_len counts the header too, so that is taken off first: two descriptors of 4 bytes
        // leave 8, and 8 / 4 gives 2.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
        }
    }
    return known;
}

bool carriesRight(Carries carries, std::size_t count) {
    switch (carries) {
    case Carries::Nothing:
        return count == 0;
    case Carries::One:
        return count == 1;
    case Carries::AtMostOne:
        return count <= 1;
    }
    return false;
}

template <typename Accepts>
Reception receiveChecked(int socket, void* buffer, std::size_t capacity, Accepts accepts,
                         std::uint32_t magic, Carries carries, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so interrupted or fruitless rounds use up the same time rather than starting it
    // afresh. A negative timeoutMs never consults it and waits without limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Reception reception;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            // Rounded up: poll waits whole milliseconds, and a wait cut
            // down to them would say Late before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // Once the deadline has passed this is 0, not a negative number, which poll would take
            // as wait forever.
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        pollfd watch{socket, POLLIN, 0};
        const int ready = ::poll(&watch, 1, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            reception.outcome = Received::Late;
            return reception;
        }
        // Only POLLIN is asked about, not POLLHUP, so a message queued before the other end hung
        // up is still read.
        if (ready < 0 || !(watch.revents & POLLIN)) {
            reception.outcome = Received::Closed; // hung up or broken
            return reception;
        }
        iovec part{buffer, capacity};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(kMostFds * sizeof(int))] = {};
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // Should the socket have nothing to read after all, this returns EAGAIN instead of
        // blocking past the deadline, and the loop polls again. The close-on-exec flag is set as
        // the descriptors arrive, leaving no gap in which another thread's exec could inherit
        // them.
        const ssize_t got = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero bytes is how an orderly shutdown shows, so a message without any bytes also counts
        // as Closed.
        if (got <= 0) {
            reception.outcome = Received::Closed;
            return reception;
        }
        // Runs before any check, because the descriptors are already open in this process and must
        // be known to be closed on rejection.
        const bool known = fdsOf(header, reception.fds);
        // Stays 0 for a message under four bytes, which then fails against any nonzero magic.
        std::uint32_t first = 0;
        if (std::size_t(got) >= sizeof first) {
            std::memcpy(&first, buffer, sizeof first);
        }
        // The truncation flags matter because a cut message can still have an acceptable size:
        // with a capacity of 64, one of 80 bytes arrives as 64 with MSG_TRUNC set.
        const bool whole = known && std::size_t(got) <= capacity && accepts(std::size_t(got)) &&
                           !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && first == magic &&
                           carriesRight(carries, reception.fds.size());
        if (!whole) {
            closeAll(reception.fds);
            reception.outcome = Received::Malformed;
            return reception;
        }
        reception.outcome = Received::Message;
        reception.size = std::size_t(got);
        return reception;
    }
}

} // namespace

// A negative fd sends the message alone. Otherwise the receiver gets its own duplicate, and the
// caller's fd stays open and remains the caller's to close.
bool send(int socket, const void* message, std::size_t size, int fd) {
    iovec part{const_cast<void*>(message), size};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    }
    for (;;) {
        // MSG_NOSIGNAL makes a vanished receiver an ordinary false result instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return sent == ssize_t(size);
    }
}

void closeAll(std::vector<int>& fds) {
    for (const int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Emptied so that a second call cannot close numbers the system may since have given to other
    // files.
    fds.clear();
}

Reception receive(int socket, void* buffer, std::size_t capacity, std::size_t minSize,
                  std::uint32_t magic, Carries carries, int timeoutMs) {
    return receiveChecked(
        socket, buffer, capacity, [minSize](std::size_t size) { return size >= minSize; }, magic,
        carries, timeoutMs);
}

Reception receiveOneOf(int socket, void* buffer, std::size_t capacity,
                       std::initializer_list<std::size_t> sizes, std::uint32_t magic,
                       Carries carries, int timeoutMs) {
    return receiveChecked(
        socket, buffer, capacity,
        [sizes](std::size_t size) {
            return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
        },
        magic, carries, timeoutMs);
}

} // namespace platform::channel
