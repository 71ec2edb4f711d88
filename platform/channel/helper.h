#pragma once

// The first steps of every confined helper, before it loads anything.

#include <optional>

namespace platform::channel {

// Checks that the helper was started by the application (its socket at
// kHelperSocketFd), closes every other descriptor it inherited, has it die
// with the application, leaves the working folder and ignores SIGPIPE. The
// status to exit with when it is not to go on; nothing when it is.
std::optional<int> settleHelper(int argc, char** argv);

} // namespace platform::channel
