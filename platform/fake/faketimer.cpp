/*
 * Runs repeating timers against a clock that advance() moves by hand. The service holds only weak
 * pointers, so a timer lives as long as its caller keeps it.
 */
#include "platform/fake/faketimer.h"

#include <algorithm>

namespace platform::fake {

void FakeTimer::fire() {
    // Runs the action at once, leaving the due time alone.
    m_action(*this);
}

std::shared_ptr<Timer> FakeTimerService::scheduleRepeating(double intervalSeconds,
                                                           std::function<void(Timer&)> action) {
    auto timer = std::make_shared<FakeTimer>(*this, intervalSeconds, std::move(action),
                                             m_now + intervalSeconds);
    if (startInvalid) {
        timer->m_valid = false;
    }
    m_timers.push_back(timer);
    return timer;
}

void FakeTimerService::advance(double seconds) {
    const double end = m_now + seconds;
    // Absorbs rounding: three steps of 0.1 add up to slightly more than 0.3, yet the third tick
    // belongs to advance(0.3).
    constexpr double kEpsilon = 1e-9;
    for (;;) {
        std::shared_ptr<FakeTimer> next;
        for (auto& weak : m_timers) {
            auto timer = weak.lock();
            if (timer && timer->m_valid && timer->m_due <= end + kEpsilon &&
                (!next || timer->m_due < next->m_due)) {
                next = timer;
            }
        }
        if (!next) {
            break;
        }
        m_now = std::max(m_now, next->m_due);
        // Moved on before the action runs. The search then starts afresh, so timers the action
        // starts or invalidates are taken into account.
        next->m_due += next->m_interval;
        next->m_action(*next);
    }
    m_now = end;
}

std::size_t FakeTimerService::activeCount() const {
    return static_cast<std::size_t>(std::count_if(m_timers.begin(), m_timers.end(), [](auto& weak) {
        auto timer = weak.lock();
        return timer && timer->isValid();
    }));
}

} // namespace platform::fake
