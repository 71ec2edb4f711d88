// Starting a decoder process with its socket, its descriptors and its
// environment.

#include "platform/qt/images/decoderlaunch.h"

#include "platform/decoder/protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform::qt {

namespace {

using platform::decoder::kSocketFd;

// Variables the decoder may see: what locates its fonts, libraries, runtime
// and temporary folders, and the sanitizers' settings. Not the display, the session
// bus's address or the accessibility switches, which would have Qt connect to
// them before the lockdown and keep the connection.
bool passedToDecoder(const char* entry) {
    static constexpr const char* kNames[] = {"HOME",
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
    const char* equals = std::strchr(entry, '=');
    if (!equals) {
        // An entry without '=' has no name to judge, so it is held back.
        return false;
    }
    // The name is compared whole: "HOME=/x" gives "HOME" and passes, while "HOMEPAGE=x" does not.
    const std::string_view name(entry, std::size_t(equals - entry));
    // The locale categories, such as LC_ALL and LC_CTYPE, pass by their prefix rather than one by
    // one.
    if (name.starts_with("LC_")) {
        return true;
    }
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

} // namespace

// Makes a socket pair, starts the helper with one end as its kSocketFd and returns the other end
// with the child's pid, both then the caller's to end. On failure error holds an errno value and
// no descriptor stays open.
LaunchedDecoder launchDecoder(const std::string& helperPath) {
    LaunchedDecoder launched;
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive yields one message. Close-on-exec
    // keeps both ends out of other programs started meanwhile.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        launched.error = errno;
        return launched;
    }
    // Moved out of the way of the descriptors the child sets up, so that
    // its dup2 onto 3 always clears close-on-exec.
    const int theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    // Saved before close(), which may overwrite errno.
    const int dupError = errno;
    ::close(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input is at its end from the start and output is discarded; descriptor 2 is left alone, so
    // errors still go where this process sends its own.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child carries these actions out in the order added: the socket must be in place before
    // the next one closes every descriptor above it, the moved copy included.
    posix_spawn_file_actions_adddup2(&actions, theirs, kSocketFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kSocketFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // A blocked or ignored signal stays so across exec; the child starts with none blocked and all
    // at their defaults. Without the flags set below, both settings would be disregarded.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = helperPath;
    const std::string parent = std::to_string(::getpid());
    std::vector<char*> argv{path.data(), const_cast<char*>("--parent"),
                            const_cast<char*>(parent.c_str()), nullptr};
    // The caller's own QT_QPA_PLATFORM is not among the names let through, so this is the only one
    // the child sees.
    std::string platform = "QT_QPA_PLATFORM=offscreen";
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (passedToDecoder(*entry)) {
            // Points into this process's environment without copying, so that must not change
            // until the spawn is done.
            envp.push_back(*entry);
        }
    }
    envp.push_back(platform.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn returns its error instead of setting errno. Without a moved descriptor nothing
    // is spawned, and the saved error takes the same path through the cleanup.
    const int spawned = theirs < 0 ? dupError
                                   : ::posix_spawn(&child, path.c_str(), &actions, &attributes,
                                                   argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Closed whether or not the spawn worked: while this copy stayed open, the caller's end would
    // not report the child's exit.
    if (theirs >= 0) {
        ::close(theirs);
    }
    if (spawned != 0) {
        ::close(ends[0]);
        launched.error = spawned;
        return launched;
    }
    launched.pid = child;
    launched.socket = ends[0];
    return launched;
}

} // namespace platform::qt
