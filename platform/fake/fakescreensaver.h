#pragma once

// A screensaver switch that only remembers its state.

#include "platform/screensaver.h"

namespace platform::fake {

class FakeScreenSaver : public ScreenSaver {
public:
    void inhibit() override { inhibited = true; }
    void release() override { inhibited = false; }
    bool isInhibited() const override { return inhibited; }
    bool inhibited = false;
};

} // namespace platform::fake
