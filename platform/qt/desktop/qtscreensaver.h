#pragma once

// The screensaver and the display's power saving held off during a show.

#include "platform/screensaver.h"

#include <functional>
#include <memory>

namespace platform::qt {

// The freedesktop screensaver inhibit (org.freedesktop.ScreenSaver) over the
// session bus. Calls never wait for the bus. Where no bus is there, or no
// service answers, the hold falls back to the X server's own screen saver
// (on X only; elsewhere there is nothing more to do). isInhibited() tells
// whether a hold is asked for and not yet released, whether or not the
// desktop granted it.
class QtScreenSaver : public ScreenSaver {
public:
    // Holds the fallback with hold(true) and lets it go with hold(false).
    using Fallback = std::function<void(bool hold)>;

    // Falls back to the X screen saver of the running application's display.
    QtScreenSaver();
    explicit QtScreenSaver(Fallback fallback);
    ~QtScreenSaver() override;
    QtScreenSaver(const QtScreenSaver&) = delete;
    QtScreenSaver& operator=(const QtScreenSaver&) = delete;

    void inhibit() override;
    void release() override;
    bool isInhibited() const override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform::qt
