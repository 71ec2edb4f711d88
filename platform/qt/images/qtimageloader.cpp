// The image service's bookkeeping: the slide given out, the one prepared
// next, the hint pending, and who waits for it.

#include "platform/qt/images/qtimageloader.h"

#include "platform/qt/files/posixfilesystem.h"
#include "platform/qt/images/decoderprocess.h"
#include "platform/qt/images/drawbox.h"
#include "platform/qt/images/filestamp.h"
#include "platform/qt/images/picturedata.h"
#include "platform/qt/runtime/qtbackgroundwork.h"

#include <QEventLoop>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform::qt {

namespace {

struct Slide {
    std::string path;
    FileStamp stamp;
    std::shared_ptr<PictureData> data; // null: the file gives no picture

    bool isOf(const std::string& p, const FileStamp& s) const { return path == p && stamp == s; }
};

struct Job {
    std::string path;
    QSize box;
};

// A prepare() call that found its file not ready, until its preparation is over.
struct Waiter {
    std::string path;
    std::function<void()> whenReady;
};

using Answers = std::vector<std::function<void()>>;

} // namespace

struct QtImageLoader::State {
    State(FileSystem* givenTypes, std::string decoderPath)
        : types(givenTypes), decoder(std::make_shared<DecoderProcess>(std::move(decoderPath))) {
        if (!types) {
            ownTypes = std::make_unique<PosixFileSystem>();
            types = ownTypes.get();
        }
    }

    std::unique_ptr<PosixFileSystem> ownTypes;
    FileSystem* types;
    const std::shared_ptr<DecoderProcess> decoder;

    mutable std::mutex mutex;
    std::condition_variable changed; // the lane has finished a preparation
    std::optional<Job> pending;      // at most one: a newer hint replaces it
    std::optional<Job> working;      // what the lane is preparing
    std::optional<Slide> current;    // the last one load() gave out
    std::optional<Slide> next;       // prepared on the lane
    std::vector<Slide> retired;      // for the lane to free, off the main thread
    std::vector<Waiter> waiters;
    bool stopping = false;
    bool draining = false; // drain() is handed to the lane and has not returned
    // One wide: one picture at a time goes to the decoder. Its answers come
    // on the thread that made the loader, and go with it when the loader
    // goes. Last, so first to go: its work uses the rest.
    WorkLane lane{1};

    // Under the lock.
    bool isWorkingOn(const std::string& path) const { return working && working->path == path; }

    // Under the lock.
    static bool readyIn(const std::optional<Slide>& slide, const std::string& path,
                        const FileStamp& stamp, QSize box) {
        return slide && slide->isOf(path, stamp) && (!slide->data || slide->data->isReadyFor(box));
    }

    // Under the lock: whether load(path) would hand out a copy made for box
    // without waiting.
    bool readyNow(const std::string& path, const FileStamp& stamp, QSize box) const {
        return !isWorkingOn(path) &&
               (readyIn(current, path, stamp, box) || readyIn(next, path, stamp, box));
    }

    // Under the lock: the waiters for path (or, with others, for every other
    // path) leave the list.
    Answers takeWaiters(const std::string& path, bool others = false) {
        Answers out;
        std::erase_if(waiters, [&](Waiter& waiter) {
            if ((waiter.path == path) == others) {
                return false;
            }
            out.push_back(std::move(waiter.whenReady));
            return true;
        });
        return out;
    }

    // Under the lock: the lane is to look at what is pending and retired.
    void wake() {
        if (!draining && !stopping) {
            draining = true;
            lane.run([this] { drain(); });
        }
    }

    // Under the lock: the lane is to prepare path at box next, in place of
    // any earlier hint, whose waiters are answered.
    Answers ask(const std::string& path, QSize box) {
        if (working && working->path == path && working->box == box) {
            pending.reset(); // already in hand
        } else {
            pending = Job{path, box};
            wake();
        }
        return takeWaiters(path, /*others=*/true);
    }

    // Under the lock: slide is no longer wanted. Its pixels are freed on the
    // lane; they stay in slide once the loader is stopping, for the caller to
    // drop once it has let go of the lock.
    void retire(std::optional<Slide>& slide) {
        if (slide && !stopping) {
            retired.push_back(std::move(*slide));
            slide.reset();
            wake();
        }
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

    // The file at path as it is now, decoded for box (waiting for the
    // decoder); nullopt when it cannot be opened as a regular file.
    std::optional<Slide> decodeFile(const std::string& path, QSize box, bool forBox,
                                    const std::optional<Slide>& known) {
        FileStamp stamp;
        FileDescriptor fd = openRegularFile(path, &stamp);
        if (!fd) {
            return std::nullopt;
        }
        if (known && known->stamp == stamp && (!known->data || known->data->isReadyFor(box))) {
            return known;
        }
        return Slide{
            path, stamp,
            PictureData::decode(std::move(fd), box, forBox, decoder, types->typeOfFile(path))};
    }

    // On the lane: frees what is retired and prepares what is pending until
    // neither is left, the newest hint first.
    void drain() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping || (!pending && retired.empty())) {
                draining = false;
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
            Job job = std::move(*pending);
            pending.reset();
            working = job;
            std::optional<Slide> known;
            if (next && next->path == job.path) {
                known = next;
            } else if (current && current->path == job.path) {
                known = current;
            }
            lock.unlock();
            std::optional<Slide> made = decodeFile(job.path, job.box, /*forBox=*/true, known);
            known.reset();
            lock.lock();
            working.reset();
            // The slide prepared before is not the next one any more.
            std::optional<Slide> replaced = std::exchange(next, std::move(made));
            // Those waiting for this file are answered, unless it is asked
            // for again and that is still to come.
            Answers answers;
            if (!pending || pending->path != job.path) {
                answers = takeWaiters(job.path);
            }
            changed.notify_all();
            lock.unlock();
            replaced.reset();
            answer(std::move(answers));
            lock.lock();
        }
    }
};

QtImageLoader::QtImageLoader(FileSystem* types, std::string decoderPath)
    : m_state(std::make_unique<State>(types, std::move(decoderPath))) {
    // The decoder loads its libraries while the application starts; the
    // first preparation waits for it on the lane.
    m_state->lane.run([decoder = m_state->decoder] { decoder->start(); });
}

QtImageLoader::~QtImageLoader() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->pending.reset();
    }
    m_state->lane.stop();
}

Image QtImageLoader::load(const std::string& path) {
    State& s = *m_state;
    FileStamp stamp;
    if (!openRegularFile(path, &stamp)) {
        return {};
    }
    // Declared before the lock: what is left in it is freed after unlocking.
    std::optional<Slide> previous;
    Answers answers;
    {
        std::unique_lock lock(s.mutex);
        if (s.pending && s.pending->path == path) {
            s.pending.reset();
        }
        // Half done on the lane is sooner done than started afresh here.
        s.changed.wait(lock, [&] { return !s.isWorkingOn(path); });
        // Nothing more is to be prepared for this file now.
        answers = s.takeWaiters(path);
        if (s.current && s.current->isOf(path, stamp)) {
            Image image(s.current->data);
            lock.unlock();
            s.answer(std::move(answers));
            return image;
        }
        if (s.next && s.next->isOf(path, stamp)) {
            previous = std::exchange(s.current, std::move(s.next));
            s.next.reset();
            s.retire(previous);
            Image image(s.current->data);
            lock.unlock();
            s.answer(std::move(answers));
            return image;
        }
    }
    s.answer(std::move(answers));
    // Not prepared: decoded now, for the screen, waiting for the decoder.
    std::optional<Slide> made = s.decodeFile(path, screenBox(), /*forBox=*/false, std::nullopt);
    std::lock_guard lock(s.mutex);
    previous = std::move(s.current);
    s.current.reset();
    s.retire(previous);
    if (!made) {
        return {};
    }
    s.current = std::move(made);
    return Image(s.current->data);
}

void QtImageLoader::prefetch(const std::string& path, Size drawSize) {
    State& s = *m_state;
    Answers superseded;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            return;
        }
        superseded = s.ask(path, boxOf(drawSize));
    }
    s.answer(std::move(superseded));
}

bool QtImageLoader::prepare(const std::string& path, Size drawSize,
                            std::function<void()> whenReady) {
    State& s = *m_state;
    const QSize box = boxOf(drawSize);
    FileStamp stamp;
    if (!openRegularFile(path, &stamp)) {
        return true; // load() refuses it at once
    }
    Answers superseded;
    {
        std::lock_guard lock(s.mutex);
        // While the lane is on it, load() would wait for it.
        if (s.stopping || s.readyNow(path, stamp, box)) {
            return true;
        }
        superseded = s.ask(path, box);
        s.waiters.push_back({path, std::move(whenReady)});
    }
    s.answer(std::move(superseded));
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
    // The decoder answers within its deadline; a little more covers the
    // queued answer's way here.
    QTimer::singleShot(DecoderProcess::kDeadline + std::chrono::milliseconds(250), &loop,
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
    return m_state->next && m_state->next->path == path && !m_state->working;
}

bool QtImageLoader::isIdle() const {
    std::lock_guard lock(m_state->mutex);
    return !m_state->pending && !m_state->working;
}

bool QtImageLoader::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout,
                                     [this] { return !m_state->pending && !m_state->working; });
}

pid_t QtImageLoader::decoderProcessId() const {
    return m_state->decoder->processId();
}

} // namespace platform::qt
