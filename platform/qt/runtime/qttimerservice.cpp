// Repeating timers on the main thread's event loop.

#include "platform/qt/runtime/qttimerservice.h"

#include <QTimer>

#include <cmath>
#include <limits>

namespace platform::qt {

namespace {

class QtRepeatingTimer : public Timer, public std::enable_shared_from_this<QtRepeatingTimer> {
public:
    QtRepeatingTimer(double intervalSeconds, std::function<void(Timer&)> action)
        : m_action(std::move(action)), m_timer(new QTimer) {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(false);
        m_timer->setInterval(toMilliseconds(intervalSeconds));
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { fire(); });
    }

    ~QtRepeatingTimer() override {
        // The last owner may let go from inside the action, that is inside
        // the QTimer's own timeout signal: let Qt delete it once that is over.
        m_timer->stop();
        QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
        m_timer->deleteLater();
    }

    QtRepeatingTimer(const QtRepeatingTimer&) = delete;
    QtRepeatingTimer& operator=(const QtRepeatingTimer&) = delete;

    void start() { m_timer->start(); }

    bool isValid() const override { return m_valid; }

    void fire() override {
        // The action may drop the last reference to this timer; it stays
        // alive until the action has returned.
        const std::shared_ptr<QtRepeatingTimer> self = shared_from_this();
        m_action(*this);
    }

    void invalidate() override {
        m_valid = false;
        m_timer->stop();
    }

private:
    static int toMilliseconds(double seconds) {
        if (!(seconds > 0)) {
            return 0;
        }
        const double ms = std::round(seconds * 1000.0);
        return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                             : int(ms);
    }

    std::function<void(Timer&)> m_action;
    QTimer* m_timer;
    bool m_valid = true;
};

} // namespace

std::shared_ptr<Timer> QtTimerService::scheduleRepeating(double intervalSeconds,
                                                         std::function<void(Timer&)> action) {
    auto timer = std::make_shared<QtRepeatingTimer>(intervalSeconds, std::move(action));
    timer->start();
    return timer;
}

} // namespace platform::qt
