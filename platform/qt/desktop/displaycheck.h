#pragma once

// What to say, and how to end, when there is no display to show on.

#include <string>

namespace platform::qt {

// Status for a program that cannot reach a display.
inline constexpr int kNoDisplayStatus = 1;

// The line to write when no display could possibly be reached (no platform
// set by hand, neither DISPLAY nor WAYLAND_DISPLAY set); empty otherwise.
std::string missingDisplay();

// While it is held, a platform that cannot start (a display that is set but
// does not answer) ends the process with one line and kNoDisplayStatus
// instead of Qt's abort with its own lines. Qt's other messages of that time
// are held back, and written as usual on release().
class DisplayFailureGuard {
public:
    DisplayFailureGuard();
    ~DisplayFailureGuard();
    DisplayFailureGuard(const DisplayFailureGuard&) = delete;
    DisplayFailureGuard& operator=(const DisplayFailureGuard&) = delete;
    void release();

private:
    bool m_held = false;
};

} // namespace platform::qt
