// Work lanes on Qt pools, and the walk's background service on one.

#include "platform/qt/runtime/qtbackgroundwork.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace platform::qt {

WorkLane::WorkLane(int width)
    : m_width(std::max(width, 1)), m_answering(std::make_unique<QObject>()) {
    m_pool.setMaxThreadCount(m_width);
}

WorkLane::~WorkLane() {
    stop();
}

void WorkLane::run(std::function<void()> work) {
    if (m_stopped.load(std::memory_order_acquire) || !work) {
        return;
    }
    m_pool.start(std::move(work));
}

void WorkLane::answer(std::function<void()> whenDone) {
    if (!whenDone) {
        return;
    }
    // Queued even from the lane's own thread: the caller may hold a lock that
    // the answer takes.
    QMetaObject::invokeMethod(m_answering.get(), std::move(whenDone), Qt::QueuedConnection);
}

void WorkLane::stop() {
    m_stopped.store(true, std::memory_order_release);
    m_pool.clear();
    m_pool.waitForDone();
}

struct QtBackgroundWork::Task : BackgroundTask, WorkProgress {
    explicit Task(BackgroundJob job) : job(std::move(job)) {}

    void cancel() override { cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const override { return cancelled.load(std::memory_order_relaxed); }
    void report(std::int64_t value) override { count.store(value, std::memory_order_relaxed); }

    BackgroundJob job;
    std::atomic<bool> cancelled{false};
    std::atomic<std::int64_t> count{0};
    std::optional<std::int64_t> brought; // main thread only
};

// One walk at a time is the rule; a second thread lets a cancelled walk wind
// down while the next one starts.
QtBackgroundWork::QtBackgroundWork() : m_context(std::make_unique<QObject>()), m_lane(2) {
    m_ticker = new QTimer(m_context.get());
    m_ticker->setInterval(kProgressIntervalMs);
    QObject::connect(m_ticker, &QTimer::timeout, m_context.get(), [this] { bringProgress(); });
}

QtBackgroundWork::~QtBackgroundWork() {
    for (const std::shared_ptr<Task>& task : m_tasks) {
        task->cancel();
    }
    m_lane.stop();
    m_context.reset();
}

std::shared_ptr<BackgroundTask> QtBackgroundWork::start(BackgroundJob job) {
    auto task = std::make_shared<Task>(std::move(job));
    m_tasks.push_back(task);
    m_lane.run([this, task] {
        if (task->job.work) {
            task->job.work(*task);
        }
        // The answer runs on the main thread, after everything the work did
        // is visible to it.
        m_lane.answer([this, task] { answer(task); });
    });
    if (!m_ticker->isActive()) {
        m_ticker->start();
    }
    return task;
}

void QtBackgroundWork::bringProgress() {
    // A progress call may cancel tasks or start new ones.
    const std::vector<std::shared_ptr<Task>> tasks = m_tasks;
    for (const std::shared_ptr<Task>& task : tasks) {
        const std::int64_t count = task->count.load(std::memory_order_relaxed);
        if (task->isCancelled() || task->brought == count) {
            continue;
        }
        task->brought = count;
        if (task->job.progress) {
            task->job.progress(count);
        }
    }
    if (m_tasks.empty()) {
        m_ticker->stop();
    }
}

void QtBackgroundWork::answer(const std::shared_ptr<Task>& task) {
    m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
    if (m_tasks.empty()) {
        m_ticker->stop();
    }
    if (!task->isCancelled() && task->job.answer) {
        task->job.answer();
    }
}

} // namespace platform::qt
