// The log, one line an event, on standard error.

#include "platform/qt/runtime/stderrlog.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace platform::qt {

namespace {

std::string programName() {
    // The C library's short name comes first, then the kernel's name for the process, which Linux
    // cuts to 15 bytes, then a fixed name, so the result is never empty.
    if (program_invocation_short_name && *program_invocation_short_name) {
        return program_invocation_short_name;
    }
    std::string name;
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, name);
    return name.empty() ? std::string("foldershow") : name;
}

} // namespace

StderrLog::StderrLog() : StderrLog(STDERR_FILENO) {}

// The name is looked up once, here; write() asks for the process id for each line.
StderrLog::StderrLog(int fd) : m_fd(fd), m_program(programName()) {}

std::string StderrLog::formatLine(std::string_view message, const timespec& when,
                                  std::string_view program, long pid) {
    std::tm local{};
    const time_t seconds = when.tv_sec;
    localtime_r(&seconds, &local);
    char stamp[64];
    // Cut, not rounded: 789999999 ns gives 789, so the field cannot reach 1000.
    const int millis = static_cast<int>(when.tv_nsec / 1000000);
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  millis);

    std::string line;
    // The 24 covers the brackets, space and newline (4) and up to 20 characters of pid. Escaped
    // line breaks may need more, and the string then grows.
    line.reserve(sizeof stamp + program.size() + message.size() + 24);
    line += stamp;
    line += program;
    line += '[';
    line += std::to_string(pid);
    line += "] ";
    // A message of a, newline, b goes from three bytes to four: a, backslash, n, b.
    for (const char c : message) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

void StderrLog::write(std::string_view message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string line = formatLine(message, now, m_program, static_cast<long>(::getpid()));
    // One call carries the whole line; the loop only finishes what a full pipe
    // or a signal cut short.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        // After a signal the same bytes are tried again. Any other error drops the rest of the
        // line without telling the caller.
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // If 20 of 50 bytes went out, the next call starts at byte 20 with 30 left.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace platform::qt
