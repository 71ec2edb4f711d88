#pragma once

// The log as a test reads it: every line kept, in order.

#include "platform/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace platform::fake {

// Safe to write from a worker thread; read lines once the writers are done.
class RecordingLog : public LogSink {
public:
    void write(std::string_view message) override {
        const std::lock_guard lock(m_mutex);
        lines.emplace_back(message);
    }
    // The rest of each line that starts with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line.substr(prefix.size()));
            }
        }
        return out;
    }
    std::vector<std::string> lines;

private:
    std::mutex m_mutex;
};

} // namespace platform::fake
