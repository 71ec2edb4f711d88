#pragma once

#include <chrono>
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
    // Seconds on the clock the timers run by: monotonic, from an arbitrary
    // origin. What is timed by it (a fade) keeps pace with the timers, on a
    // virtual clock as on the real one.
    virtual double monotonicSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace platform
