#include "platform/qt/ui/afterfirstpaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

namespace platform::qt {

namespace {

// Long enough for any window to come up; short enough that a window that
// never does still gets its icon and its media controls.
constexpr int kLongestWaitMs = 1000;

class FirstPaint : public QObject {
public:
    // One for each application object: it goes with it.
    static FirstPaint& instance() {
        static QPointer<FirstPaint> it;
        if (it.isNull()) {
            it = new FirstPaint;
        }
        return *it;
    }

    void add(std::function<void()> work) {
        m_waiting.push_back(std::move(work));
        if (m_painted) {
            release();
            return;
        }
        if (!m_fallbackStarted) {
            m_fallbackStarted = true;
            QTimer::singleShot(kLongestWaitMs, this, [this] { painted(); });
        }
    }

    void watch(QWidget& window) {
        if (QWindow* handle = window.windowHandle()) {
            handle->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An expose paints the window before the event loop goes on: what
        // is released from here runs after that frame.
        if (event->type() == QEvent::Expose) {
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed()) {
                watched->removeEventFilter(this);
                QTimer::singleShot(0, this, [this] { painted(); });
            }
        }
        return false;
    }

private:
    FirstPaint() : QObject(QCoreApplication::instance()) {}

    void painted() {
        m_painted = true;
        release();
    }

    void release() {
        if (m_releaseQueued) {
            return;
        }
        m_releaseQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_releaseQueued = false;
            std::vector<std::function<void()>> due;
            due.swap(m_waiting);
            for (std::function<void()>& work : due) {
                work();
            }
        });
    }

    std::vector<std::function<void()>> m_waiting;
    bool m_painted = false;
    bool m_fallbackStarted = false;
    bool m_releaseQueued = false;
};

} // namespace

void afterFirstPaint(std::function<void()> work) {
    FirstPaint::instance().add(std::move(work));
}

void watchFirstPaint(QWidget& window) {
    FirstPaint::instance().watch(window);
}

} // namespace platform::qt
