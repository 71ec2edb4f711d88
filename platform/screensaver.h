#pragma once

namespace platform {

// Holds off the desktop's screensaver and screen blanking. Both calls are
// idempotent; without a session bus they do nothing.
class ScreenSaver {
public:
    virtual ~ScreenSaver() = default;
    virtual void inhibit() = 0;
    virtual void release() = 0;
    virtual bool isInhibited() const = 0;
};

} // namespace platform
