/*
 * Keeps each started job in a list and takes it through work, progress and answer on the caller's
 * thread. The work reports counts into its Task, and deliverProgress() and deliverAnswers() later
 * pass the results to the job's callbacks. Tasks stay listed after they are answered or cancelled,
 * which is what lets started() and cancelled() count them.
 */
#include "platform/fake/fakebackgroundwork.h"

#include <algorithm>
#include <optional>

namespace platform::fake {

// One object serves as both the starter's handle and the work's progress sink, so the work sees a
// cancel() at once.
struct FakeBackgroundWork::Task : BackgroundTask, WorkProgress {
    Task(FakeBackgroundWork& owner, BackgroundJob job) : owner(owner), job(std::move(job)) {}
    void cancel() override { isCancelledFlag = true; }
    bool isCancelled() const override { return isCancelledFlag; }
    void report(std::int64_t value) override {
        count = value;
        owner.reports.push_back(value);
    }
    bool live() const { return !isCancelledFlag && !answered; }

    FakeBackgroundWork& owner;
    BackgroundJob job;
    bool worked = false;
    bool answered = false;
    bool isCancelledFlag = false;
    std::int64_t count = 0;
    // The count last delivered. Empty differs even from 0, so a live task's first delivery brings
    // its count even if nothing was reported. Reports of 3 and then 7 between two deliveries bring
    // just 7.
    std::optional<std::int64_t> brought;
};

std::shared_ptr<BackgroundTask> FakeBackgroundWork::start(BackgroundJob job) {
    auto task = std::make_shared<Task>(*this, std::move(job));
    m_tasks.push_back(task);
    return task;
}

bool FakeBackgroundWork::runWork() {
    for (std::size_t i = 0; i < m_tasks.size(); ++i) {
        // The work may call start(), which can reallocate m_tasks; the index and this copied
        // pointer stay good where an iterator or reference would not.
        const std::shared_ptr<Task> task = m_tasks[i];
        if (!task->worked) {
            task->worked = true;
            if (task->job.work) {
                task->job.work(*task);
            }
            return true;
        }
    }
    return false;
}

int FakeBackgroundWork::deliverProgress() {
    int brought = 0;
    for (std::size_t i = 0; i < m_tasks.size(); ++i) {
        const std::shared_ptr<Task> task = m_tasks[i];
        if (task->live() && task->brought != task->count) {
            task->brought = task->count;
            ++brought;
            if (task->job.progress) {
                task->job.progress(task->count);
            }
        }
    }
    return brought;
}

int FakeBackgroundWork::deliverAnswers() {
    int brought = 0;
    for (std::size_t i = 0; i < m_tasks.size(); ++i) {
        const std::shared_ptr<Task> task = m_tasks[i];
        if (task->worked && task->live()) {
            // Set before the callback, so a delivery made from inside it does not answer this task
            // twice.
            task->answered = true;
            ++brought;
            if (task->job.answer) {
                task->job.answer();
            }
        }
    }
    return brought;
}

void FakeBackgroundWork::finishAll() {
    for (;;) {
        const bool worked = runWork();
        const int progressed = deliverProgress();
        const int answered = deliverAnswers();
        // Stops after a round in which nothing moved; a task started by an answer gets its work
        // run in the next round.
        if (!worked && progressed == 0 && answered == 0) {
            return;
        }
    }
}

std::size_t FakeBackgroundWork::pending() const {
    return static_cast<std::size_t>(std::count_if(m_tasks.begin(), m_tasks.end(),
                                                  [](const auto& task) { return task->live(); }));
}

std::size_t FakeBackgroundWork::cancelled() const {
    return static_cast<std::size_t>(std::count_if(
        m_tasks.begin(), m_tasks.end(), [](const auto& task) { return task->isCancelledFlag; }));
}

} // namespace platform::fake
