// What the channel takes for a whole message of a helper's protocol, and what
// becomes of the descriptors that came with one it does not: over a real
// socket pair, as the helpers and the application use it.

#include "platform/channel/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::channel::Carries;
using platform::channel::Received;

constexpr std::uint32_t kMagic = 0x74736554;
// Two kinds of message of different sizes, as the picture decoder's requests.
constexpr std::size_t kSmall = 24;
constexpr std::size_t kLarge = 40;

struct Case {
    const char* name;
    // What the other end sends.
    std::size_t size;
    std::uint32_t magic;
    int fds;
    // Whether the receiving end asks the kernel for the sender's
    // credentials, which then come as a control message of another kind.
    bool credentials;
    // How it is received: one of the two sizes, or anything from kSmall up
    // to the buffer's kLarge bytes.
    bool oneOf;
    Carries carries;
    Received outcome;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

int openFds() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        count += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    }
    return count;
}

class ChannelReceive : public testing::TestWithParam<Case> {};

TEST_P(ChannelReceive, TakesOnlyWholeMessagesAndClosesWhatCameWithOthers) {
    const Case& c = GetParam();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    if (c.credentials) {
        const int on = 1;
        ASSERT_EQ(::setsockopt(ends[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    }
    std::vector<char> message(c.size, 'x');
    std::memcpy(message.data(), &c.magic, sizeof c.magic);
    std::vector<int> sent;
    for (int i = 0; i < c.fds; ++i) {
        sent.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sent.size() * sizeof(int)) + sizeof(cmsghdr));
    if (!sent.empty()) {
        header.msg_control = control.data();
        header.msg_controllen = CMSG_SPACE(sent.size() * sizeof(int));
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sent.size() * sizeof(int));
        std::memcpy(CMSG_DATA(rights), sent.data(), sent.size() * sizeof(int));
    }
    ASSERT_EQ(::sendmsg(ends[0], &header, 0), ssize_t(c.size));
    for (const int fd : sent) {
        ::close(fd);
    }
    const int before = openFds();

    alignas(8) char buffer[kLarge] = {};
    const platform::channel::Reception got =
        c.oneOf ? platform::channel::receiveOneOf(ends[1], buffer, sizeof buffer, {kSmall, kLarge},
                                                  kMagic, c.carries, 1000)
                : platform::channel::receive(ends[1], buffer, sizeof buffer, kSmall, kMagic,
                                             c.carries, 1000);
    EXPECT_EQ(got.outcome, c.outcome);
    if (c.outcome == Received::Message) {
        EXPECT_EQ(got.size, c.size);
        EXPECT_EQ(got.fds.size(), std::size_t(c.fds));
        EXPECT_EQ(openFds(), before + c.fds);
    } else {
        EXPECT_TRUE(got.fds.empty());
        EXPECT_EQ(openFds(), before) << "a descriptor of a bad message left open";
    }
    std::vector<int> fds = got.fds;
    platform::channel::closeAll(fds);
    ::close(ends[0]);
    ::close(ends[1]);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ChannelReceive, testing::Values(
    Case{"smallerKindWithItsDescriptor", kSmall, kMagic, 1, false, true, Carries::One, Received::Message},
    Case{"largerKindWithItsDescriptor", kLarge, kMagic, 1, false, true, Carries::One, Received::Message},
    Case{"sizeOfNeitherKind", kSmall + 8, kMagic, 1, false, true, Carries::One, Received::Malformed},
    Case{"shorterThanEither", kSmall - 8, kMagic, 1, false, true, Carries::One, Received::Malformed},
    Case{"longerThanTheBufferIsCutShort", kLarge + 8, kMagic, 1, false, true, Carries::One, Received::Malformed},
    Case{"anotherMagic", kSmall, kMagic + 1, 1, false, true, Carries::One, Received::Malformed},
    Case{"withoutItsDescriptor", kSmall, kMagic, 0, false, true, Carries::One, Received::Malformed},
    Case{"twoDescriptorsForOne", kSmall, kMagic, 2, false, true, Carries::One, Received::Malformed},
    Case{"moreDescriptorsThanRoomForThem", kSmall, kMagic, 9, false, true, Carries::One, Received::Malformed},
    Case{"aDescriptorWhereNoneGoes", kSmall, kMagic, 1, false, false, Carries::Nothing, Received::Malformed},
    Case{"controlMessageOfAnotherKind", kSmall, kMagic, 0, true, false, Carries::Nothing, Received::Malformed},
    Case{"rangeTakesAnySizeInIt", kSmall + 4, kMagic, 0, false, false, Carries::Nothing, Received::Message},
    Case{"rangeRefusesBelowIt", kSmall - 4, kMagic, 0, false, false, Carries::Nothing, Received::Malformed},
    Case{"atMostOneWithNone", kLarge, kMagic, 0, false, false, Carries::AtMostOne, Received::Message},
    Case{"atMostOneWithOne", kLarge, kMagic, 1, false, false, Carries::AtMostOne, Received::Message},
    Case{"atMostOneWithTwo", kLarge, kMagic, 2, false, false, Carries::AtMostOne, Received::Malformed}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// clang-format on

TEST(ChannelReceive, NothingInTimeIsLateAndAClosedEndIsClosed) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    char buffer[kLarge];
    EXPECT_EQ(platform::channel::receive(ends[1], buffer, sizeof buffer, kSmall, kMagic,
                                         Carries::Nothing, 0)
                  .outcome,
              Received::Late);
    ::close(ends[0]);
    EXPECT_EQ(platform::channel::receive(ends[1], buffer, sizeof buffer, kSmall, kMagic,
                                         Carries::Nothing, -1)
                  .outcome,
              Received::Closed);
    ::close(ends[1]);
}

// Late means the whole time allowed has gone by, never a millisecond short
// of it: a caller that gives up on a helper at a deadline relies on that.
TEST(ChannelReceive, LateOnlyOnceTheTimeAllowedIsOver) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    char buffer[kLarge];
    for (const int timeoutMs : {1, 20}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::channel::receive(ends[1], buffer, sizeof buffer, kSmall, kMagic,
                                             Carries::Nothing, timeoutMs)
                      .outcome,
                  Received::Late);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeoutMs))
            << "given up early on a timeout of " << timeoutMs << " ms";
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
