#pragma once

// Starting a decoder process: the one way every client of the decoder
// starts one, so that each gets the same environment and descriptors.

#include <string>
#include <sys/types.h>

namespace platform::qt {

struct LaunchedDecoder {
    pid_t pid = 0;
    int socket = -1; // the application's end of the socket pair; close-on-exec
    int error = 0;   // errno when it could not be started (pid 0, no socket)
};

// Starts the decoder program at helperPath with the other end of a new socket
// pair as its descriptor 3, standard input and output on /dev/null, every
// other descriptor closed, default signals and only the environment it
// needs. Does not wait for its hello.
LaunchedDecoder launchDecoder(const std::string& helperPath);

} // namespace platform::qt
