/*
 * scheduleRepeating() makes no timer: it returns null, and the action it is given never runs.
 */
#pragma once

#include "platform/timer.h"

namespace platform::qt {

// Placeholder until implemented.
class QtTimerService : public TimerService {
public:
    std::shared_ptr<Timer> scheduleRepeating(double, std::function<void(Timer&)>) override { return nullptr; }
};

} // namespace platform::qt
