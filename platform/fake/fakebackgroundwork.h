#pragma once

// Background work that moves a step at a time, when the test says.

#include "platform/background.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::fake {

// Background work that moves only when the test says: the work runs on the
// test's thread when asked, and its progress and its answer reach the
// controller each at a step of their own, as the main loop would bring them.
class FakeBackgroundWork : public BackgroundWork {
public:
    std::shared_ptr<BackgroundTask> start(BackgroundJob job) override;

    // Runs the work of the oldest task whose work has not run yet, a
    // cancelled one too (its work sees the cancellation). False if none.
    bool runWork();
    // Brings the latest count of each task that is neither answered nor
    // cancelled, where it changed since it was last brought. Returns how
    // many were brought.
    int deliverProgress();
    // Brings the answer of each task whose work has run and that was not
    // cancelled, in order. Returns how many were brought.
    int deliverAnswers();
    // Work, progress and answers in turn until nothing is left to do (an
    // answer may start the next task).
    void finishAll();

    std::size_t started() const { return m_tasks.size(); }
    // Tasks started and neither answered nor cancelled.
    std::size_t pending() const;
    std::size_t cancelled() const;
    // Every count reported by the work, in order.
    std::vector<std::int64_t> reports;

private:
    struct Task;
    std::vector<std::shared_ptr<Task>> m_tasks;
};

} // namespace platform::fake
