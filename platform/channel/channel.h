#pragma once

// One message at a time between the application and a confined helper over
// their socket pair (SOCK_SEQPACKET: a message a datagram, in order), with
// at most one descriptor beside each as SCM_RIGHTS. Both ends of every
// helper's socket use these, so that what counts as a whole message, and
// what happens to descriptors that came with a bad one, is decided once.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace platform::channel {

// The descriptor number every helper finds its end of the socket pair at.
inline constexpr int kHelperSocketFd = 3;

// The first message of every helper, once it is locked down and ready: the
// same in each helper's protocol but for the magic and the type of kind.
template <std::uint32_t Magic, auto Kind> struct HelloMessage {
    std::uint32_t magic = Magic;
    decltype(Kind) kind = Kind;
    // platform::decoder::Confinement bits of what its lockdown applied.
    std::uint32_t confinement = 0;
    std::uint32_t reserved = 0;
    // The helper's own processor time so far, and the most it may use in its
    // life: past that the kernel stops it.
    std::uint64_t cpuUsedMicros = 0;
    std::uint64_t cpuLimitMicros = 0;
};

// Sends one message of size bytes, with fd attached when it is not -1.
// Whether the whole message went.
bool send(int socket, const void* message, std::size_t size, int fd = -1);

// How many descriptors a message of a kind carries.
enum class Carries {
    Nothing,
    One,
    // A reply that has one only when it says so: the caller checks which.
    AtMostOne,
};

enum class Received {
    // A whole message: of a size the caller takes, not cut short, with no
    // control message but SCM_RIGHTS, as many descriptors as it is to
    // carry, starting with the magic.
    Message,
    // Nothing within the time allowed.
    Late,
    // The other end closed the socket, or it failed.
    Closed,
    // Something that is not a whole message of this channel: its
    // descriptors have been closed.
    Malformed,
};

struct Reception {
    Received outcome = Received::Closed;
    std::size_t size = 0;
    // The descriptors that came with a Message, in order; the caller owns
    // them.
    std::vector<int> fds;
};

// Receives one message of minSize bytes up to the buffer's capacity into
// buffer. timeoutMs: how long to wait for it, 0 for not at all, -1 for as
// long as it takes.
Reception receive(int socket, void* buffer, std::size_t capacity, std::size_t minSize,
                  std::uint32_t magic, Carries carries, int timeoutMs);

// Receives one message of exactly one of sizes (none larger than capacity),
// for a protocol whose kinds of message differ in size.
Reception receiveOneOf(int socket, void* buffer, std::size_t capacity,
                       std::initializer_list<std::size_t> sizes, std::uint32_t magic,
                       Carries carries, int timeoutMs);

// A Reception of exactly one Message type, as fixed-size messages are.
template <typename Message>
Reception receive(int socket, Message& message, Carries carries, int timeoutMs) {
    return receive(socket, &message, sizeof message, sizeof message, message.magic, carries,
                   timeoutMs);
}

// Closes every descriptor in fds and empties it.
void closeAll(std::vector<int>& fds);

} // namespace platform::channel
