#pragma once

// The log on standard error.

#include "platform/log.h"

#include <ctime>
#include <string>
#include <string_view>

namespace platform::qt {

// One line per event on standard error:
//   2024-05-01 12:34:56.789 foldershow[4242] message
// Each line goes out in one write, so lines from several threads do not mix.
class StderrLog : public LogSink {
public:
    StderrLog();
    // Writes to fd instead of standard error; the log does not own it.
    explicit StderrLog(int fd);

    void write(std::string_view message) override;

    // The whole line, newline included. Line breaks inside the message are
    // written as \n and \r, so an event is always exactly one line; all other
    // bytes (a path that is not UTF-8, say) pass through unchanged.
    static std::string formatLine(std::string_view message, const timespec& when,
                                  std::string_view program, long pid);

private:
    int m_fd;
    std::string m_program;
};

} // namespace platform::qt
