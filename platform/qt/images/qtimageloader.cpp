#include "platform/qt/images/qtimageloader.h"

#include "platform/decoder/picturesize.h"
#include "platform/qt/files/posixfilesystem.h"
#include "platform/qt/images/decoderprocess.h"
#include "platform/qt/images/qtimagedata.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::qt {

namespace {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// What tells a file apart from itself at another moment. Rewriting a file in
// place changes its times (and usually its size); replacing it changes its
// inode. Two writes within one tick of the kernel's coarse clock, leaving the
// size as it was, would go unseen.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    static FileStamp of(const struct stat& info) {
        return {static_cast<std::uint64_t>(info.st_dev),
                static_cast<std::uint64_t>(info.st_ino),
                static_cast<std::int64_t>(info.st_size),
                static_cast<std::int64_t>(info.st_mtim.tv_sec),
                static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                static_cast<std::int64_t>(info.st_ctim.tv_sec),
                static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
    }

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Opens path for reading only when it is a regular file: a FIFO, socket or
// device would block, fail or have side effects. The first look keeps such
// files from being opened at all; the second, on the open descriptor, is the
// one that counts, since the descriptor is what gets read.
FileDescriptor openRegularFile(const std::string& path, FileStamp* stamp) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    *stamp = FileStamp::of(info);
    return fd;
}

// The device pixels of the primary screen: the size a slide loaded with no
// hint is most likely drawn at.
QSize screenBox() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        return (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
    }
    return {};
}

// Pixels to draw into destinations of a little more or less than target:
// the painter scales them on the way.
bool closeTo(QSize pixels, QSize target) {
    return pixels.width() >= target.width() && pixels.height() >= target.height() &&
           pixels.width() <= target.width() + 2 && pixels.height() <= target.height() + 2;
}

class PictureData final : public QtImageData {
    struct Token {};

public:
    // forBox: the pixels were decoded for drawing into a view of the box a
    // hint named, and serve every drawing they cover; otherwise only
    // drawings of about their own size.
    PictureData(Token, DecoderProcess::Picture picture, bool forBox, FileDescriptor fd,
                std::shared_ptr<DecoderProcess> decoder, std::string mimeType)
        : m_upright(picture.upright), m_points(picture.points), m_fd(std::move(fd)),
          m_decoder(std::move(decoder)), m_mimeType(std::move(mimeType)),
          m_pixels(std::move(picture.pixels)), m_forBox(forBox) {}

    // The file at fd, decoded for box; null when the decoder gave nothing.
    static std::shared_ptr<PictureData> decode(FileDescriptor fd, QSize box, bool forBox,
                                               std::shared_ptr<DecoderProcess> decoder,
                                               std::string mimeType) {
        DecoderProcess::Picture picture = decoder->decode(fd.get(), box, mimeType);
        if (!picture.decoded) {
            return nullptr;
        }
        return std::make_shared<PictureData>(Token{}, std::move(picture), forBox, std::move(fd),
                                             std::move(decoder), std::move(mimeType));
    }

    int pixelsWide() const override { return m_upright.width(); }
    int pixelsHigh() const override { return m_upright.height(); }
    Size size() const override { return {m_points.width(), m_points.height()}; }

    QImage pixelsFor(QSize drawSize) const override {
        const QSize target = decoder::coverSize(m_upright, drawSize);
        std::lock_guard lock(m_mutex);
        if (serves(target)) {
            return m_pixels;
        }
        // Drawn at a size it was not decoded for: decoded again at this
        // one, waiting for the decoder. The show never gets here, since it
        // has each slide prepared at the size of the view it fills.
        DecoderProcess::Picture again = m_decoder->decode(m_fd.get(), target, m_mimeType);
        if (again.decoded && again.upright == m_upright) {
            m_pixels = std::move(again.pixels);
            m_forBox = false;
        }
        return m_pixels;
    }

    // Whether the pixels serve a drawing into box as a hint names it.
    bool isReadyFor(QSize box) const {
        std::lock_guard lock(m_mutex);
        return serves(decoder::sizeForBox(m_upright, box));
    }

private:
    bool serves(QSize target) const {
        if (m_pixels.isNull()) {
            return false;
        }
        if (!m_forBox) {
            return closeTo(m_pixels.size(), target);
        }
        return m_pixels.size() == m_upright ||
               (m_pixels.width() >= target.width() && m_pixels.height() >= target.height());
    }

    const QSize m_upright;
    const QSizeF m_points;
    const FileDescriptor m_fd;
    const std::shared_ptr<DecoderProcess> m_decoder;
    const std::string m_mimeType;

    mutable std::mutex m_mutex;
    mutable QImage m_pixels;
    mutable bool m_forBox;
};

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

QSize boxOf(Size size) {
    auto side = [](double v) {
        if (!(v >= 1.0)) {
            return 1;
        }
        return static_cast<int>(std::ceil(std::min(v, 1.0e6)));
    };
    return {side(size.width), side(size.height)};
}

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
    std::condition_variable changed;
    std::optional<Job> pending;   // at most one: a newer hint replaces it
    std::optional<Job> working;   // what the worker is preparing
    std::optional<Slide> current; // the last one load() gave out
    std::optional<Slide> next;    // prepared by the worker
    std::vector<Slide> retired;   // for the worker to free, off the main thread
    std::vector<Waiter> waiters;
    bool stopping = false;
    std::thread worker;
    // Lives on the thread that made the loader; answers are queued to it, and
    // go with it when the loader goes.
    QObject answering;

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

    // Under the lock: the worker is to prepare path at box next, in place of
    // any earlier hint, whose waiters are answered.
    Answers ask(const std::string& path, QSize box) {
        if (working && working->path == path && working->box == box) {
            pending.reset(); // already in hand
        } else {
            pending = Job{path, box};
        }
        changed.notify_all();
        return takeWaiters(path, /*others=*/true);
    }

    // Under the lock: slide is no longer wanted. Its pixels are freed by the
    // worker; they stay in slide when there is none, for the caller to drop
    // once it has let go of the lock.
    void retire(std::optional<Slide>& slide) {
        if (slide && worker.joinable()) {
            retired.push_back(std::move(*slide));
            slide.reset();
            changed.notify_all();
        }
    }

    // Not under the lock.
    void answer(Answers answers) {
        if (answers.empty()) {
            return;
        }
        QMetaObject::invokeMethod(
            &answering,
            [answers = std::move(answers)] {
                for (const std::function<void()>& whenReady : answers) {
                    if (whenReady) {
                        whenReady();
                    }
                }
            },
            Qt::QueuedConnection);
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

    void run() {
        // The decoder loads its libraries while the application starts.
        decoder->start();
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock,
                         [this] { return stopping || pending.has_value() || !retired.empty(); });
            if (stopping) {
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
    m_state->worker = std::thread([state = m_state.get()] { state->run(); });
}

QtImageLoader::~QtImageLoader() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->pending.reset();
    }
    m_state->changed.notify_all();
    if (m_state->worker.joinable()) {
        m_state->worker.join();
    }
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
        // Half done by the worker is sooner done than started afresh here.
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
        // While the worker is on it, load() would wait for it.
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
