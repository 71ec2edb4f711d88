#pragma once

#include "platform/screensaver.h"

#include <memory>

namespace platform::qt {

// The freedesktop screensaver inhibit (org.freedesktop.ScreenSaver) over the
// session bus. Calls never wait for the bus; without a bus or a service they
// do nothing. isInhibited() tells whether a hold is asked for and not yet
// released, whether or not the desktop granted it.
class QtScreenSaver : public ScreenSaver {
public:
    QtScreenSaver();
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
