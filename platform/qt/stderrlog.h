#pragma once

#include "platform/log.h"

namespace platform::qt {

// Placeholder until implemented.
class StderrLog : public LogSink {
public:
    void write(std::string_view) override {}
};

} // namespace platform::qt
