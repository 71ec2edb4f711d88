#pragma once

#include "platform/background.h"

#include <QThreadPool>

#include <memory>
#include <vector>

class QObject;
class QTimer;

namespace platform::qt {

// Work on a small pool of threads of its own; progress is looked at a few
// times a second by a timer on the main thread, and the answer comes back as
// a queued call on the main thread. Made and used on the main thread.
class QtBackgroundWork : public BackgroundWork {
public:
    // How often the main thread looks at the work's count.
    static constexpr int kProgressIntervalMs = 200;

    QtBackgroundWork();
    // Cancels every task and waits for its work to return: the work may use
    // services that go after this one.
    ~QtBackgroundWork() override;
    QtBackgroundWork(const QtBackgroundWork&) = delete;
    QtBackgroundWork& operator=(const QtBackgroundWork&) = delete;

    std::shared_ptr<BackgroundTask> start(BackgroundJob job) override;

private:
    struct Task;
    void bringProgress();
    void answer(const std::shared_ptr<Task>& task);

    QThreadPool m_pool;
    std::unique_ptr<QObject> m_context;         // queued answers are dropped with it
    QTimer* m_ticker = nullptr;                 // owned by m_context
    std::vector<std::shared_ptr<Task>> m_tasks; // started, not yet answered
};

} // namespace platform::qt
