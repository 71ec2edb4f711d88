#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// Where log lines go. The real sink writes one stamped line per event to
// standard error; tests install a recording one.
class LogSink {
public:
    virtual ~LogSink() = default;
    // One event, already formatted, without a trailing newline.
    virtual void write(std::string_view message) = 0;
};

// One argument of a log format: "%@" takes text (a path or a fixed word, as
// bytes), "%d" a decimal integer.
class LogArg {
public:
    LogArg(std::string_view text) : m_value(text) {}
    LogArg(const char* text) : m_value(std::string_view(text)) {}
    LogArg(const std::string& text) : m_value(std::string_view(text)) {}
    LogArg(int number) : m_value(static_cast<std::int64_t>(number)) {}
    LogArg(long number) : m_value(static_cast<std::int64_t>(number)) {}
    LogArg(long long number) : m_value(static_cast<std::int64_t>(number)) {}

    const std::variant<std::string_view, std::int64_t>& value() const { return m_value; }

private:
    std::variant<std::string_view, std::int64_t> m_value;
};

// Fills "%@" and "%d" from args in order. A placeholder without an argument
// is left as it stands; "%%" gives "%".
std::string formatLogMessage(std::string_view format, std::initializer_list<LogArg> args);

// Formats and writes one line through the process's log sink.
void logLine(std::string_view format, std::initializer_list<LogArg> args = {});

} // namespace platform
