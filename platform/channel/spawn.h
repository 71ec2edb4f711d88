#pragma once

// Starting a confined helper: its end of a new socket pair as descriptor 3,
// /dev/null for input and output, no other descriptor, default signals, and
// only the environment variables it is allowed. A helper is started with
// every one of these or not at all.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace platform::channel {

struct Spawned {
    pid_t pid = 0;
    // The application's end of the socket pair (close-on-exec).
    int socket = -1;
    // Why not, when pid is 0.
    std::string why;
};

// Starts program with "--parent <this pid>" as its arguments. passed: the
// names of the variables of this process's environment it may see (and any
// LC_*); extra: variables set for it alone ("NAME=value").
Spawned spawnHelper(const std::string& program, const std::vector<std::string_view>& passed,
                    const std::vector<std::string>& extra);

// Ends a helper that spawnHelper started: its socket closed, the process
// killed and reaped, and both set back to none (-1, 0).
void endHelper(pid_t& pid, int& socket);

// The helper called name installed relative to the running program
// (fromBin, relative to bin/), or, for a program inside the build tree
// buildDir, inBuild; empty when there is none. Never from PATH or the
// environment. A helper must be executable; a module loaded into the process
// (a shared library, installed without the execute bits) only readable:
// access is X_OK or R_OK.
std::string helperPath(const char* fromBin, const char* buildDir, const char* inBuild,
                       int access = X_OK);

} // namespace platform::channel
