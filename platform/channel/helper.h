#pragma once

// The first steps of every confined helper, before it loads anything.

#include "platform/channel/channel.h"
#include "platform/confinement/lockdown.h"

#include <cstdio>
#include <optional>

namespace platform::channel {

// Checks that the helper was started by the application (its socket at
// kHelperSocketFd), closes every other descriptor it inherited, has it die
// with the application, leaves the working folder and ignores SIGPIPE. The
// status to exit with when it is not to go on; nothing when it is.
std::optional<int> settleHelper(int argc, char** argv);

// Locks the helper called name down for good (platform::confinement::
// lockDown, every layer), naming on standard error what could not be
// applied, and says so to the application in a Hello. False when the
// application has gone.
template <typename Hello>
bool lockDownAndGreet(const char* name, const confinement::Budget& budget) {
    const confinement::Report report = confinement::lockDown(budget);
    if (!report.missing.empty()) {
        std::fprintf(stderr, "%s: could not apply: %s\n", name, report.missing.c_str());
    }
    Hello hello;
    hello.confinement = report.applied;
    hello.cpuUsedMicros = confinement::cpuUsedMicros();
    hello.cpuLimitMicros = report.cpuLimitMicros;
    return send(kHelperSocketFd, &hello, sizeof hello);
}

} // namespace platform::channel
