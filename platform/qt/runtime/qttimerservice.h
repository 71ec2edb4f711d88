#pragma once

// The timer service on Qt's event loop.

#include "platform/timer.h"

namespace platform::qt {

// Repeating timers on the Qt event loop of the main thread.
class QtTimerService : public TimerService {
public:
    std::shared_ptr<Timer> scheduleRepeating(double intervalSeconds,
                                             std::function<void(Timer&)> action) override;
};

} // namespace platform::qt
