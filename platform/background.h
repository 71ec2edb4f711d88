#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// What a piece of work running off the main thread sees of its task.
class WorkProgress {
public:
    virtual ~WorkProgress() = default;
    // True once the main thread has cancelled the task: the work should
    // return soon, with whatever it has.
    virtual bool isCancelled() const = 0;
    // How far the work has got (a count of what it has found). Cheap enough
    // to call for every item: the main thread hears only of the latest, a few
    // times a second.
    virtual void report(std::int64_t count) = 0;
};

// A task handed to the background service, as the main thread holds it.
class BackgroundTask {
public:
    virtual ~BackgroundTask() = default;
    // From the main thread. After this call neither the progress nor the
    // answer of the task is delivered; the work is told to stop.
    virtual void cancel() = 0;
};

struct BackgroundJob {
    // Runs once, on a worker thread. What it makes it leaves where answer
    // will find it; the service orders the two.
    std::function<void(WorkProgress&)> work;
    // On the main thread, while the work runs, when its count has changed.
    std::function<void(std::int64_t count)> progress;
    // On the main thread, once, after the work has returned, unless the task
    // was cancelled before.
    std::function<void()> answer;
};

// Runs work off the main thread and brings its answer back to it, so that a
// long piece of work (a walk of a slow folder tree) does not freeze the
// window.
class BackgroundWork {
public:
    virtual ~BackgroundWork() = default;
    // The task, to cancel it by; none when the service did the work and
    // answered before returning (as the one that stands in for a missing
    // service does, on the calling thread, telling no progress).
    virtual std::shared_ptr<BackgroundTask> start(BackgroundJob job) = 0;
};

} // namespace platform
