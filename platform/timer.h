#pragma once

#include <functional>
#include <memory>

namespace platform {

// A repeating timer on the main thread's event loop.
class Timer {
public:
    virtual ~Timer() = default;
    // True from start until invalidate().
    virtual bool isValid() const = 0;
    // Runs the action once, now.
    virtual void fire() = 0;
    // Stops the timer for good; harmless on a stopped timer.
    virtual void invalidate() = 0;
};

class TimerService {
public:
    virtual ~TimerService() = default;
    // Starts a timer that calls action with itself every interval seconds
    // until it is invalidated. The action runs on the main thread.
    virtual std::shared_ptr<Timer> scheduleRepeating(double intervalSeconds,
                                                     std::function<void(Timer&)> action) = 0;
};

} // namespace platform
