#pragma once

// Work off the main thread: the lanes every part uses, and the walk's
// background service on one of them.

#include "platform/background.h"

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QTimer;

namespace platform::qt {

// The one way this program works off the main thread: every part that does
// (the walk's tasks, the folders read ahead of a walk, the preparation of the
// next slide) hands its work to a lane of its own. Work handed to a lane runs
// on the threads of a Qt pool, at most `width` pieces at once, begun in the
// order handed, so a lane one wide does one thing at a time, in order.
// Answers handed to answer() run on the thread that made the lane, through
// its event loop, and are dropped if the lane goes first.
//
// Its threads stay a while when idle (the pool's expiry) and end by
// themselves; a lane that has never been given work has none.
class WorkLane {
public:
    explicit WorkLane(int width = 1);
    // As stop().
    ~WorkLane();
    WorkLane(const WorkLane&) = delete;
    WorkLane& operator=(const WorkLane&) = delete;

    // Any thread. Ignored once the lane has stopped.
    void run(std::function<void()> work);
    // Any thread: whenDone runs on the lane's own thread, later.
    void answer(std::function<void()> whenDone);
    // Work not yet begun is dropped and later work refused; work under way
    // is waited for, since it may use what the lane's owner is about to free.
    // Not from the lane's own work.
    void stop();

    int width() const { return m_width; }

private:
    const int m_width;
    std::atomic<bool> m_stopped{false};
    QThreadPool m_pool;
    std::unique_ptr<QObject> m_answering; // queued answers are dropped with it
};

// Work on a lane two wide; progress is looked at a few times a second by a
// timer on the main thread, and the answer comes back as a queued call on the
// main thread. Made and used on the main thread.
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

    std::unique_ptr<QObject> m_context;         // the ticker's
    QTimer* m_ticker = nullptr;                 // owned by m_context
    std::vector<std::shared_ptr<Task>> m_tasks; // started, not yet answered
    // Last, so first to go: its answers use the rest.
    WorkLane m_lane;
};

} // namespace platform::qt
