// The image service's bookkeeping: the slide given out, the plan of those
// coming, the ones prepared, the pool of decoders working on them, and who
// waits for what.
// Over 400 lines: the plan, the pool and the waiters are one piece of state
// under one lock; each step relies on what the others leave.

#include "platform/qt/images/qtimageloader.h"

#include "platform/qt/files/posixfilesystem.h"
#include "platform/qt/images/decoderprocess.h"
#include "platform/qt/images/drawbox.h"
#include "platform/qt/images/filestamp.h"
#include "platform/qt/images/picturedata.h"
#include "platform/qt/runtime/qtbackgroundwork.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

namespace platform::qt {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMostDecoders = 4;

struct Slide {
    std::string path;
    FileStamp stamp;
    std::shared_ptr<PictureData> data; // null: the file gives no picture

    bool isOf(const std::string& p, const FileStamp& s) const { return path == p && stamp == s; }
    std::int64_t bytes() const { return data ? data->pixelBytes() : 0; }
};

struct Job {
    std::string path;
    QSize box;
    // Decoded for the box of a view (see PictureData), or for a load() that
    // had no hint.
    bool forBox = true;
    // When its slide is due on screen; max() when it is not due at all.
    Clock::time_point due = Clock::time_point::max();
    // A paint or a load() waits for it now.
    bool urgent = false;
};

// One place in the pool: a decoder process, once work has needed it.
struct Place {
    std::shared_ptr<DecoderProcess> process;
    std::optional<Job> job;  // what it decodes now
    Clock::time_point since; // when it took up its job, or last finished one
    bool abandoned = false;  // its job is no longer wanted, and it is told
};

// A prepare() call that found its file not ready, until its preparation is over.
struct Waiter {
    std::string path;
    std::function<void()> whenReady;
};

using Answers = std::vector<std::function<void()>>;

} // namespace

int QtImageLoader::poolSize() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = CPU_COUNT(&set);
    }
    if (cores <= 0) {
        cores = int(std::thread::hardware_concurrency());
    }
    return std::clamp(cores, 2, kMostDecoders);
}

struct QtImageLoader::State {
    State(FileSystem* givenTypes, std::string decoderPath)
        : types(givenTypes), helperPath(std::move(decoderPath)), places(std::size_t(poolSize())),
          lane(poolSize() + 1) {
        if (!types) {
            ownTypes = std::make_unique<PosixFileSystem>();
            types = ownTypes.get();
        }
    }

    std::unique_ptr<PosixFileSystem> ownTypes;
    FileSystem* types;
    const std::string helperPath;

    mutable std::mutex mutex;
    // Any change: a picture done, a plan or a wait new, the loader stopping.
    std::condition_variable changed;
    std::vector<Job> plan;        // wanted, the most wanted first
    std::vector<Slide> ready;     // prepared and not given out
    std::optional<Slide> current; // the last one load() gave out
    std::vector<Slide> retired;   // for the dispatcher to free, off the main thread
    std::vector<Waiter> waiters;
    std::vector<Place> places;
    QSize frame; // the drawing size of the last plan, for the memory budget
    bool stopping = false;
    bool dispatching = false; // the dispatcher runs on the lane
    // The dispatcher and one piece of work a decoder. Its answers come on
    // the thread that made the loader, and go with it when the loader goes.
    // Last, so first to go: its work uses the rest.
    WorkLane lane;

    // Under the lock.
    bool isWorkingOn(const std::string& path) const {
        return std::any_of(places.begin(), places.end(), [&](const Place& place) {
            return place.job && place.job->path == path;
        });
    }

    // Under the lock: whether a decoding of path is at hand, whatever its stamp.
    bool hasMade(const std::string& path) const {
        return (current && current->path == path) ||
               std::any_of(ready.begin(), ready.end(),
                           [&](const Slide& slide) { return slide.path == path; });
    }

    // Under the lock.
    static bool readyIn(const Slide& slide, const std::string& path, const FileStamp& stamp,
                        QSize box) {
        return slide.isOf(path, stamp) && (!slide.data || slide.data->isReadyFor(box));
    }

    // Under the lock: whether load(path) would hand out a copy made for box
    // without waiting.
    bool readyNow(const std::string& path, const FileStamp& stamp, QSize box) const {
        if (isWorkingOn(path)) {
            return false;
        }
        if (current && readyIn(*current, path, stamp, box)) {
            return true;
        }
        return std::any_of(ready.begin(), ready.end(),
                           [&](const Slide& slide) { return readyIn(slide, path, stamp, box); });
    }

    bool planned(const std::string& path) const {
        return std::any_of(plan.begin(), plan.end(),
                           [&](const Job& job) { return job.path == path; });
    }

    // Under the lock: the waiters for path (or, with others, for every path
    // no longer planned) leave the list.
    Answers takeWaiters(const std::string& path, bool others = false) {
        Answers out;
        std::erase_if(waiters, [&](Waiter& waiter) {
            const bool leaves = others ? !planned(waiter.path) : waiter.path == path;
            if (!leaves) {
                return false;
            }
            out.push_back(std::move(waiter.whenReady));
            return true;
        });
        return out;
    }

    // Under the lock: slides prepared that no plan wants any more go.
    void retireUnplanned() {
        std::erase_if(ready, [&](Slide& slide) {
            if (planned(slide.path)) {
                return false;
            }
            retired.push_back(std::move(slide));
            return true;
        });
    }

    // Under the lock: decoders at work on slides no longer coming give them
    // up, free for those that are.
    void abandonUnplanned() {
        for (Place& place : places) {
            if (place.job && !place.abandoned && !planned(place.job->path)) {
                place.abandoned = true;
                place.process->abandon();
            }
        }
    }

    // Under the lock: the dispatcher is to look at the plan.
    void wake() {
        changed.notify_all();
        if (!dispatching && !stopping) {
            dispatching = true;
            lane.run([this] { dispatch(); });
        }
    }

    // Under the lock: job to the front of the plan, in place of any other
    // job for its file.
    void urge(Job job) {
        std::erase_if(plan, [&](const Job& other) { return other.path == job.path; });
        job.urgent = true;
        plan.insert(plan.begin(), std::move(job));
        wake();
    }

    // Not under the lock.
    void answer(Answers answers) {
        if (answers.empty()) {
            return;
        }
        lane.answer([answers = std::move(answers)] {
            for (const std::function<void()>& whenReady : answers) {
                if (whenReady) {
                    whenReady();
                }
            }
        });
    }

    // Under the lock: the memory what is prepared and under way may take.
    std::int64_t budget() const {
        const QSize box = frame.isEmpty() ? screenBox() : frame;
        return std::int64_t{kFrameBudget} * std::max(box.width(), 1) * std::max(box.height(), 1) *
               4;
    }

    // Under the lock: the memory held by the slide given out, by what is
    // prepared, and by what the decoders work on (at most a frame each).
    std::int64_t committed() const {
        std::int64_t bytes = current ? current->bytes() : 0;
        for (const Slide& slide : ready) {
            bytes += slide.bytes();
        }
        for (const Place& place : places) {
            if (place.job) {
                bytes += std::int64_t{place.job->box.width()} * place.job->box.height() * 4;
            }
        }
        return bytes;
    }

    // Under the lock: whether job is still to do and memory allows it.
    bool toDo(const Job& job) const {
        return !isWorkingOn(job.path) && !hasMade(job.path) &&
               (job.urgent ||
                committed() + std::int64_t{job.box.width()} * job.box.height() * 4 <= budget());
    }

    // Under the lock: whether no decoder works, nor would start now.
    bool idle() const {
        return std::none_of(places.begin(), places.end(),
                            [](const Place& place) { return place.job.has_value(); }) &&
               std::none_of(plan.begin(), plan.end(), [&](const Job& job) { return toDo(job); });
    }

    // Under the lock: whether a decoder more may start on a job waiting.
    bool mayStartAnother(const Job& job, Clock::time_point now) const {
        int running = 0;
        bool allSlow = true;
        for (const Place& place : places) {
            if (place.process) {
                ++running;
                if (!place.job || now - place.since < kSlowPicture) {
                    allSlow = false;
                }
            }
        }
        return running < int(places.size()) &&
               (running == 0 || job.urgent || (allSlow && job.due < now + kSoonDue));
    }

    // Under the lock: jobs to decoders, in the plan's order, while there are
    // decoders for them and memory to spare.
    void handOut(Clock::time_point now) {
        for (const Job& job : plan) {
            if (isWorkingOn(job.path) || hasMade(job.path)) {
                continue;
            }
            if (!toDo(job)) {
                return; // over the memory budget
            }
            auto idle = std::find_if(places.begin(), places.end(), [](const Place& place) {
                return place.process && !place.job;
            });
            if (idle == places.end()) {
                if (!mayStartAnother(job, now)) {
                    return;
                }
                idle = std::find_if(places.begin(), places.end(),
                                    [](const Place& place) { return !place.process; });
                idle->process = std::make_shared<DecoderProcess>(helperPath);
            }
            idle->job = job;
            idle->since = now;
            const std::size_t index = std::size_t(idle - places.begin());
            lane.run([this, index] { decodeAt(index); });
        }
    }

    // On the lane, while anything is planned, prepared or running: hands out
    // the work, frees what is retired, and ends the decoders left idle.
    void dispatch() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) {
                dispatching = false;
                return;
            }
            if (!retired.empty()) {
                std::vector<Slide> freeing;
                freeing.swap(retired);
                lock.unlock();
                freeing.clear();
                lock.lock();
                continue;
            }
            const Clock::time_point now = Clock::now();
            handOut(now);
            std::optional<Clock::time_point> wakeAt;
            std::vector<std::shared_ptr<DecoderProcess>> ending;
            bool busy = false;
            bool waiting = false;
            for (Place& place : places) {
                if (!place.process) {
                    continue;
                }
                if (place.job) {
                    busy = true;
                } else if (now - place.since >= kIdleEnd) {
                    ending.push_back(std::move(place.process));
                    place.process.reset();
                } else {
                    wakeAt =
                        std::min(wakeAt.value_or(Clock::time_point::max()), place.since + kIdleEnd);
                }
            }
            for (const Job& job : plan) {
                waiting = waiting || toDo(job);
            }
            if (!ending.empty()) {
                lock.unlock();
                for (const std::shared_ptr<DecoderProcess>& process : ending) {
                    process->stop();
                }
                ending.clear();
                lock.lock();
                continue;
            }
            if (waiting && busy) {
                // A decoder more may be due once the busy ones turn slow, or
                // the slide waiting comes near.
                wakeAt =
                    std::min(wakeAt.value_or(Clock::time_point::max()), now + kSlowPicture / 4);
            }
            if (!wakeAt && !busy) {
                dispatching = false;
                return;
            }
            if (wakeAt) {
                changed.wait_until(lock, *wakeAt);
            } else {
                changed.wait(lock);
            }
        }
    }

    // On the lane: the job of the decoder at index, decoded.
    void decodeAt(std::size_t index) {
        std::unique_lock lock(mutex);
        if (stopping || !places[index].job) {
            return;
        }
        const Job job = *places[index].job;
        const std::shared_ptr<DecoderProcess> process = places[index].process;
        lock.unlock();

        const Clock::time_point started = Clock::now();
        auto allowed = DecoderProcess::kDeadline;
        if (job.due != Clock::time_point::max()) {
            allowed = std::max(allowed, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            job.due + kPastDue - started));
        } else {
            allowed = DecoderProcess::kLongestDeadline;
        }
        FileStamp stamp;
        FileDescriptor fd = openRegularFile(job.path, &stamp);
        Slide made{job.path, stamp, nullptr};
        if (fd) {
            std::optional<Slide> known;
            lock.lock();
            if (current && readyIn(*current, job.path, stamp, job.box)) {
                known = current;
            }
            lock.unlock();
            if (known) {
                made = std::move(*known);
            } else {
                made.data = PictureData::decode(std::move(fd), job.box, job.forBox, process,
                                                types->typeOfFile(job.path), allowed);
            }
        }

        lock.lock();
        places[index].job.reset();
        places[index].abandoned = false;
        places[index].since = Clock::now();
        std::optional<Slide> dropped;
        if (planned(job.path) && !stopping) {
            std::erase_if(ready, [&](Slide& slide) {
                if (slide.path != job.path) {
                    return false;
                }
                retired.push_back(std::move(slide));
                return true;
            });
            ready.push_back(std::move(made));
        } else {
            dropped = std::move(made);
        }
        Answers answers = takeWaiters(job.path);
        wake();
        lock.unlock();
        dropped.reset();
        answer(std::move(answers));
    }

    // Under the lock, on the main thread: waits until no decoder works on
    // path and the plan has it made (or the loader stops).
    void waitFor(std::unique_lock<std::mutex>& lock, const std::string& path) {
        changed.wait(lock, [&] {
            return stopping || (!isWorkingOn(path) && (!planned(path) || hasMade(path)));
        });
    }
};

QtImageLoader::QtImageLoader(FileSystem* types, std::string decoderPath)
    : m_state(std::make_unique<State>(types, std::move(decoderPath))) {}

QtImageLoader::~QtImageLoader() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->plan.clear();
        m_state->changed.notify_all();
    }
    m_state->lane.stop();
}

Image QtImageLoader::load(const std::string& path) {
    State& s = *m_state;
    FileStamp stamp;
    if (!openRegularFile(path, &stamp)) {
        return {};
    }
    // Declared before the lock: what is left in them is freed after unlocking.
    std::optional<Slide> previous;
    Answers answers;
    std::unique_lock lock(s.mutex);
    // Half done by a decoder is sooner done than started afresh.
    s.changed.wait(lock, [&] { return s.stopping || !s.isWorkingOn(path); });
    auto take = [&]() -> std::optional<Image> {
        if (s.current && s.current->isOf(path, stamp)) {
            return Image(s.current->data);
        }
        auto found = std::find_if(s.ready.begin(), s.ready.end(),
                                  [&](const Slide& slide) { return slide.isOf(path, stamp); });
        if (found == s.ready.end()) {
            return std::nullopt;
        }
        previous = std::exchange(s.current, std::move(*found));
        s.ready.erase(found);
        if (previous) {
            s.retired.push_back(std::move(*previous));
            previous.reset();
            s.wake();
        }
        return Image(s.current->data);
    };
    std::optional<Image> image = take();
    if (!image && !s.stopping) {
        // Not prepared: decoded now, for the screen, waiting for a decoder.
        std::erase_if(s.ready, [&](Slide& slide) {
            if (slide.path != path) {
                return false;
            }
            s.retired.push_back(std::move(slide));
            return true;
        });
        if (s.current && s.current->path == path) {
            s.retired.push_back(std::move(*s.current));
            s.current.reset();
        }
        s.urge(Job{path, screenBox(), /*forBox=*/false, Clock::now(), true});
        s.waitFor(lock, path);
        // A file changed meanwhile is drawn as the decoder found it.
        auto found = std::find_if(s.ready.begin(), s.ready.end(),
                                  [&](const Slide& slide) { return slide.path == path; });
        if (found != s.ready.end()) {
            stamp = found->stamp;
            image = take();
        }
    }
    // Nothing more is to be prepared for this file now: it is on screen.
    std::erase_if(s.plan, [&](Job& job) { return job.path == path && job.urgent; });
    answers = s.takeWaiters(path);
    lock.unlock();
    s.answer(std::move(answers));
    return image.value_or(Image{});
}

void QtImageLoader::prefetch(const std::string& path, Size drawSize) {
    State& s = *m_state;
    Answers dropped;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            return;
        }
        // In place of any earlier hint; what a paint or load() waits for stays.
        const QSize box = boxOf(drawSize);
        const bool known = std::any_of(s.plan.begin(), s.plan.end(), [&](const Job& job) {
            return job.path == path && job.box == box;
        });
        std::erase_if(s.plan, [&](const Job& job) { return !job.urgent && job.path != path; });
        if (!known) {
            std::erase_if(s.plan, [&](const Job& job) { return job.path == path; });
            s.plan.push_back(Job{path, box, true, Clock::now() + std::chrono::seconds(1)});
        }
        s.frame = box;
        s.retireUnplanned();
        s.abandonUnplanned();
        dropped = s.takeWaiters({}, /*others=*/true);
        s.wake();
    }
    s.answer(std::move(dropped));
}

void QtImageLoader::planAhead(const std::vector<std::string>& coming, Size drawSize,
                              double interval) {
    State& s = *m_state;
    const QSize box = boxOf(drawSize);
    const Clock::time_point now = Clock::now();
    Answers dropped;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            return;
        }
        std::vector<Job> next;
        const std::size_t count = std::min(coming.size(), std::size_t{kAheadSlides} + 1);
        for (std::size_t k = 0; k < count; ++k) {
            const std::string& path = coming[k];
            if (std::any_of(next.begin(), next.end(),
                            [&](const Job& job) { return job.path == path; })) {
                continue; // the same file again: one preparation serves both
            }
            Job job{path, box, true, Clock::time_point::max()};
            if (interval > 0) {
                job.due = now + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(interval * double(k)));
            }
            auto known = std::find_if(s.plan.begin(), s.plan.end(),
                                      [&](const Job& old) { return old.path == path; });
            if (known != s.plan.end() && known->box == box) {
                job.urgent = known->urgent;
                job.forBox = known->forBox;
                job.due = std::min(job.due, known->due);
            }
            next.push_back(std::move(job));
        }
        std::stable_partition(next.begin(), next.end(), [](const Job& job) { return job.urgent; });
        s.plan = std::move(next);
        s.abandonUnplanned();
        s.frame = box;
        s.retireUnplanned();
        dropped = s.takeWaiters({}, /*others=*/true);
        s.wake();
    }
    s.answer(std::move(dropped));
}

void QtImageLoader::expectShow() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.stopping || std::any_of(s.places.begin(), s.places.end(),
                                  [](const Place& place) { return place.process != nullptr; })) {
        return;
    }
    Place& place = s.places.front();
    place.process = std::make_shared<DecoderProcess>(s.helperPath);
    place.since = Clock::now();
    // Its libraries load while the folders are walked.
    s.lane.run([process = place.process] { process->start(); });
    s.wake();
}

bool QtImageLoader::prepare(const std::string& path, Size drawSize,
                            std::function<void()> whenReady) {
    State& s = *m_state;
    const QSize box = boxOf(drawSize);
    FileStamp stamp;
    if (!openRegularFile(path, &stamp)) {
        return true; // load() refuses it at once
    }
    std::lock_guard lock(s.mutex);
    if (s.stopping || s.readyNow(path, stamp, box)) {
        return true;
    }
    s.waiters.push_back({path, std::move(whenReady)});
    if (s.isWorkingOn(path)) {
        return false; // answered when that decoding is over
    }
    if (s.current && s.current->path == path) {
        s.retired.push_back(std::move(*s.current));
        s.current.reset();
    }
    // What was made of it is of the file as it was, or for a smaller box.
    std::erase_if(s.ready, [&](Slide& slide) {
        if (slide.path != path) {
            return false;
        }
        s.retired.push_back(std::move(slide));
        return true;
    });
    s.urge(Job{path, box, true, Clock::now()});
    return false;
}

bool QtImageLoader::awaitReady(const std::string& path, Size drawSize) {
    // The loop below may be gone when the answer comes.
    auto waiting = std::make_shared<QEventLoop*>(nullptr);
    if (prepare(path, drawSize, [waiting] {
            if (*waiting) {
                (*waiting)->quit();
            }
        })) {
        return true;
    }
    QEventLoop loop;
    *waiting = &loop;
    // A decoder answers within its deadline; a little more covers the
    // queued answer's way here.
    QTimer::singleShot(DecoderProcess::kLongestDeadline + std::chrono::milliseconds(250), &loop,
                       &QEventLoop::quit);
    loop.exec();
    *waiting = nullptr;
    FileStamp stamp;
    if (!openRegularFile(path, &stamp)) {
        return true;
    }
    std::lock_guard lock(m_state->mutex);
    return m_state->readyNow(path, stamp, boxOf(drawSize));
}

bool QtImageLoader::hasPrepared(const std::string& path) const {
    std::lock_guard lock(m_state->mutex);
    const State& s = *m_state;
    return !s.isWorkingOn(path) &&
           std::any_of(s.ready.begin(), s.ready.end(),
                       [&](const Slide& slide) { return slide.path == path; });
}

bool QtImageLoader::isIdle() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->idle();
}

bool QtImageLoader::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [this] { return m_state->idle(); });
}

pid_t QtImageLoader::decoderProcessId() const {
    const std::vector<pid_t> all = decoderProcessIds();
    return all.empty() ? 0 : all.front();
}

std::vector<pid_t> QtImageLoader::decoderProcessIds() const {
    std::lock_guard lock(m_state->mutex);
    std::vector<pid_t> out;
    for (const Place& place : m_state->places) {
        if (place.process && place.process->processId() > 0) {
            out.push_back(place.process->processId());
        }
    }
    return out;
}

pid_t QtImageLoader::decoderProcessIdFor(const std::string& path) const {
    std::lock_guard lock(m_state->mutex);
    for (const Place& place : m_state->places) {
        if (place.process && place.job && place.job->path == path) {
            return place.process->processId();
        }
    }
    return 0;
}

} // namespace platform::qt
