#pragma once

// What the command line asks for.

#include "platform/application.h"

#include <string>

namespace platform::qt {

// The command line, read GNU-style:
//   foldershow [OPTIONS] [FOLDER...]
// Folders are taken as the bytes given, whatever the locale.
struct CommandLine {
    // True: the program is to end at once with status, after writing
    // toStdout and toStderr (help, version, or an error).
    bool exit = false;
    int status = 0;
    std::string toStdout;
    std::string toStderr;
    // When the program runs on: what the delegate is to be told, and whether
    // anything was asked at all (with nothing, it starts as it always has).
    LaunchOptions options;
    bool anythingAsked = false;
};

CommandLine readCommandLine(int argc, const char* const* argv);

// Status for a command line that cannot be followed, as GNU tools use it.
inline constexpr int kUsageStatus = 2;

} // namespace platform::qt
