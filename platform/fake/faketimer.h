#pragma once

// Timers on a virtual clock that moves only when the test moves it.

#include "platform/timer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace platform::fake {

class FakeTimerService;

class FakeTimer : public Timer {
public:
    FakeTimer(FakeTimerService& service, double interval, std::function<void(Timer&)> action,
              double due)
        : m_service(service), m_interval(interval), m_action(std::move(action)), m_due(due) {}
    bool isValid() const override { return m_valid; }
    void fire() override;
    void invalidate() override { m_valid = false; }
    double interval() const { return m_interval; }
    double due() const { return m_due; }

private:
    friend class FakeTimerService;
    FakeTimerService& m_service;
    double m_interval;
    std::function<void(Timer&)> m_action;
    double m_due;
    bool m_valid = true;
};

// A virtual clock: nothing waits; advance() runs every tick that falls due.
class FakeTimerService : public TimerService {
public:
    std::shared_ptr<Timer> scheduleRepeating(double intervalSeconds,
                                             std::function<void(Timer&)> action) override;
    // Moves the clock forward, running due ticks in time order.
    void advance(double seconds);
    double now() const { return m_now; }
    double monotonicSeconds() const override { return m_now; }
    // Timers started and still valid.
    std::size_t activeCount() const;
    std::size_t createdCount() const { return m_timers.size(); }
    // When set, new timers report themselves invalid from the start.
    bool startInvalid = false;

private:
    double m_now = 0;
    std::vector<std::weak_ptr<FakeTimer>> m_timers;
};

} // namespace platform::fake
