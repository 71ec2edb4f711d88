#include "platform/channel/helper.h"

#include "platform/channel/channel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::channel {

namespace {

// Descriptors the application had open without close-on-exec are none of
// the helper's business.
void closeInherited() {
    if (::close_range(kHelperSocketFd + 1, ~0u, 0) != 0) {
        for (int fd = kHelperSocketFd + 1; fd < 1024; ++fd) {
            ::close(fd);
        }
    }
}

} // namespace

std::optional<int> settleHelper(int argc, char** argv) {
    struct stat socketInfo {};
    if (::fstat(kHelperSocketFd, &socketInfo) != 0 || !S_ISSOCK(socketInfo.st_mode)) {
        std::fprintf(stderr, "%s: to be started by foldershow, not by hand\n", argv[0]);
        return 2;
    }
    closeInherited();
    // Goes with the application, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc >= 3 && std::strcmp(argv[1], "--parent") == 0 && ::getppid() != std::atoi(argv[2])) {
        return 1; // the application was gone before the line above
    }
    if (::chdir("/") != 0) {
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return std::nullopt;
}

} // namespace platform::channel

// Under AddressSanitizer, an allocation past the address-space limit gives
// null, as it does without it, instead of ending the process: running out of
// memory on a hostile file is a helper's everyday business. Here, beside
// settleHelper, which every helper calls first: this file is linked into the
// helpers only (channel_helper), so every helper has it and nothing else does.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
