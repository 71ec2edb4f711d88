#include "platform/qt/runtime/qtbackgroundwork.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <optional>

namespace platform::qt {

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

QtBackgroundWork::QtBackgroundWork() : m_context(std::make_unique<QObject>()) {
    // One walk at a time is the rule; a second thread lets a cancelled walk
    // wind down while the next one starts.
    m_pool.setMaxThreadCount(2);
    m_ticker = new QTimer(m_context.get());
    m_ticker->setInterval(kProgressIntervalMs);
    QObject::connect(m_ticker, &QTimer::timeout, m_context.get(), [this] { bringProgress(); });
}

QtBackgroundWork::~QtBackgroundWork() {
    for (const std::shared_ptr<Task>& task : m_tasks) {
        task->cancel();
    }
    m_pool.waitForDone();
    m_context.reset();
}

std::shared_ptr<BackgroundTask> QtBackgroundWork::start(BackgroundJob job) {
    auto task = std::make_shared<Task>(std::move(job));
    m_tasks.push_back(task);
    QObject* context = m_context.get();
    m_pool.start([this, task, context] {
        if (task->job.work) {
            task->job.work(*task);
        }
        // Queued: the answer runs on the main thread, after everything the
        // work did is visible to it.
        QMetaObject::invokeMethod(
            context, [this, task] { answer(task); }, Qt::QueuedConnection);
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
