#pragma once

#include "platform/screensaver.h"

namespace platform::qt {

// Placeholder until implemented.
class QtScreenSaver : public ScreenSaver {
public:
    void inhibit() override {}
    void release() override {}
    bool isInhibited() const override { return false; }
};

} // namespace platform::qt
