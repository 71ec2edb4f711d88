/*
 * Expands a log format in one left-to-right pass and hands the finished line to the log sink.
 * Argument text is appended without being scanned, so a "%" inside a path is not taken for a
 * placeholder.
 */
#include "platform/log.h"

#include "platform/services.h"

namespace platform {

std::string formatLogMessage(std::string_view format, std::initializer_list<LogArg> args) {
    std::string out;
    out.reserve(format.size() + 64);
    const auto* next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char kind = format[i + 1];
        if (kind == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Copies just the "%"; the next turn copies the letter, so "%x" stays whole and uses up no
        // argument.
        if ((kind != '@' && kind != 'd') || next == args.end()) {
            out += c;
            continue;
        }
        const auto& value = next->value();
        // The argument's stored type decides the output, not the letter: "%d" given text prints
        // that text.
        if (const auto* text = std::get_if<std::string_view>(&value)) {
            out += *text;
        } else {
            out += std::to_string(std::get<std::int64_t>(value));
        }
        ++next;
        ++i;
    }
    return out;
}

void logLine(std::string_view format, std::initializer_list<LogArg> args) {
    services().log->write(formatLogMessage(format, args));
}

} // namespace platform
