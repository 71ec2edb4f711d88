#pragma once

namespace platform {

// Holds off the desktop's screensaver and screen blanking. Both calls are
// idempotent; where the desktop offers no way to hold them off they do
// nothing.
class ScreenSaver {
public:
    virtual ~ScreenSaver() = default;
    virtual void inhibit() = 0;
    virtual void release() = 0;
    virtual bool isInhibited() const = 0;
};

} // namespace platform
