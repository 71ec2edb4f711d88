/*
 * Runs the application's side of a helper's life: finding its binary, starting it and ending it.
 * Starting makes a socket pair, moves the child's end to a high number, queues the child's
 * descriptor and signal setup, builds its arguments and environment, then spawns it. One result
 * code runs through these steps, so the first error skips the spawn and becomes the reason
 * returned. The pid and socket handed back belong to the caller until they are passed on to be
 * ended.
 */
#include "platform/channel/spawn.h"

#include "platform/channel/channel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::channel {

namespace {

// Compares only the part before the equals sign: "LC_TIME=C" gives "LC_TIME" and passes by its
// prefix. An entry without an equals sign is dropped.
bool isPassed(const char* entry, const std::vector<std::string_view>& passed) {
    const char* equals = std::strchr(entry, '=');
    if (!equals) {
        return false;
    }
    const std::string_view name(entry, std::size_t(equals - entry));
    return name.starts_with("LC_") || std::find(passed.begin(), passed.end(), name) != passed.end();
}

} // namespace

Spawned spawnHelper(const std::string& program, const std::vector<std::string_view>& passed,
                    const std::vector<std::string>& extra) {
    Spawned spawned;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        spawned.why = std::strerror(errno);
        return spawned;
    }
    // Out of the way of the descriptors the child sets up, so that its dup2
    // onto 3 always clears close-on-exec.
    const int theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    // Saved at once, since the close below may overwrite errno.
    const int dupError = errno;
    ::close(ends[1]);

    // Each step checked: a child started without one of them (its other
    // descriptors closed, its signals reset) is not started at all.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int result = theirs < 0 ? dupError : posix_spawn_file_actions_init(&actions);
    const bool haveActions = theirs >= 0 && result == 0;
    if (result == 0) {
        result = posix_spawnattr_init(&attributes);
    }
    const bool haveAttributes = haveActions && result == 0;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // Keeps the first error: later steps still run, but their results no longer count.
    const auto then = [&result](int step) {
        if (result == 0) {
            result = step;
        }
    };
    if (result == 0) {
        then(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
        then(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0));
        then(posix_spawn_file_actions_adddup2(&actions, theirs, kHelperSocketFd));
        // Must come after the dup2: the source descriptor is 10 or above, so this closes it too.
        then(posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocketFd + 1));
        then(posix_spawnattr_setsigmask(&attributes, &none));
        then(posix_spawnattr_setsigdefault(&attributes, &all));
        then(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }

    std::string path = program;
    // settleHelper compares this with getppid() to notice that the application died before the
    // death signal was set.
    const std::string parent = std::to_string(::getpid());
    std::vector<char*> argv{path.data(), const_cast<char*>("--parent"),
                            const_cast<char*>(parent.c_str()), nullptr};
    // envp points into these strings, so the copy must stay unchanged until the spawn.
    std::vector<std::string> own = extra;
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (isPassed(*entry, passed)) {
            envp.push_back(*entry);
        }
    }
    for (std::string& entry : own) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t child = 0;
    if (result == 0) {
        result =
            ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    }
    if (haveActions) {
        posix_spawn_file_actions_destroy(&actions);
    }
    if (haveAttributes) {
        posix_spawnattr_destroy(&attributes);
    }
    // The child has its own copy; while one stayed open here, the helper's exit would not show as
    // a closed socket.
    if (theirs >= 0) {
        ::close(theirs);
    }
    if (result != 0) {
        ::close(ends[0]);
        spawned.why = std::strerror(result);
        return spawned;
    }
    spawned.pid = child;
    spawned.socket = ends[0];
    return spawned;
}

void endHelper(pid_t& pid, int& socket) {
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    // kill() with 0 or -1 would reach a whole group of processes. Resetting pid makes a second
    // call harmless.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid = 0;
}

std::string helperPath(const char* fromBin, const char* buildDir, const char* inBuild, int access) {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return {};
    }
    // readlink() adds no terminator, so the length comes from n.
    const std::string self(exe, std::size_t(n));
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    std::string installed = folder + fromBin;
    if (::access(installed.c_str(), access) == 0) {
        return installed;
    }
    // Only a program that is itself inside the build tree takes the build
    // tree's helper: an installed one never runs what a build left behind.
    char build[PATH_MAX];
    // The added slash stops "/src/build" from matching "/src/build2/app".
    if (::realpath(buildDir, build) && self.starts_with(std::string(build) + "/") &&
        ::access(inBuild, access) == 0) {
        return inBuild;
    }
    return {};
}

} // namespace platform::channel
