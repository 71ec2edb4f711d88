#include "platform/qt/qtimageloader.h"

#include "platform/qt/qtimagedata.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::qt {

namespace {

// Allocations from this size up get a mapping of their own.
constexpr int kOwnMappingBytes = 4 * 1024 * 1024;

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

bool overMemoryLimit(QSize size) {
    const auto bytes =
        static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) * 4u;
    return bytes > QtImageLoader::kMemoryLimitBytes;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

QSize clampTo(QSize size, QSize limit) {
    return {std::clamp(size.width(), 1, limit.width()),
            std::clamp(size.height(), 1, limit.height())};
}

// The smallest size of the image's shape that is at least box in both
// directions; never more than the image itself.
QSize coverSize(QSize image, QSize box) {
    const std::int64_t w = image.width();
    const std::int64_t h = image.height();
    const std::int64_t bw = std::max(box.width(), 1);
    const std::int64_t bh = std::max(box.height(), 1);
    if (bw >= w || bh >= h) {
        return image;
    }
    if (bw * h >= bh * w) {
        return clampTo(QSize(int(bw), int(ceilDiv(h * bw, w))), image);
    }
    return clampTo(QSize(int(ceilDiv(w * bh, h)), int(bh)), image);
}

// The size of the image's shape that fills box in one direction and fits in
// the other, rounded up; never more than the image itself.
QSize fitSize(QSize image, QSize box) {
    const std::int64_t w = image.width();
    const std::int64_t h = image.height();
    const std::int64_t bw = std::max(box.width(), 1);
    const std::int64_t bh = std::max(box.height(), 1);
    if (bw >= w && bh >= h) {
        return image;
    }
    if (bw * h <= bh * w) {
        return clampTo(QSize(int(bw), int(ceilDiv(h * bw, w))), image);
    }
    return clampTo(QSize(int(ceilDiv(w * bh, h)), int(bh)), image);
}

// A prefetch hint is either the drawing box itself (of the image's shape, to
// a pixel) or the view the image will be fitted into.
QSize sizeForHint(QSize image, QSize box) {
    const QSize cover = coverSize(image, box);
    if (cover.width() <= box.width() + 1 && cover.height() <= box.height() + 1) {
        return cover;
    }
    return fitSize(image, box);
}

// Whether decoding the file at fd takes long enough to be done on the worker.
// A file that no plugin reads, or that is over the memory limit, is refused
// by load() at once; a format that tells its size only by decoding is rare
// and left to load() as well.
bool worthPreparing(const FileDescriptor& fd) {
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        return false;
    }
    QImageReader reader(&file);
    if (!reader.canRead()) {
        return false;
    }
    const QSize stored = reader.size();
    if (!stored.isValid() || overMemoryLimit(stored)) {
        return false;
    }
    return std::int64_t{stored.width()} * stored.height() > QtImageLoader::kPrepareAbovePixels;
}

// The formats the painter draws fastest.
QImage forDrawing(QImage image) {
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format) {
        image.convertTo(format);
    }
    image.setDevicePixelRatio(1.0);
    return image;
}

class FileImageData final : public QtImageData {
    struct Token {};

public:
    explicit FileImageData(Token) {}

    // Reads the header from fd: format, size, orientation. Null when no
    // plugin reads the file, or when its pixels would pass the memory limit.
    static std::shared_ptr<FileImageData> open(FileDescriptor fd) {
        QFile file;
        if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            return nullptr;
        }
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        if (!reader.canRead()) {
            return nullptr;
        }
        auto data = std::make_shared<FileImageData>(Token{});
        data->m_format = reader.format();
        const QSize stored = reader.size();
        if (stored.isValid() && !stored.isEmpty()) {
            if (overMemoryLimit(stored)) {
                return nullptr;
            }
            data->m_turned =
                reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
            data->m_upright = data->m_turned ? stored.transposed() : stored;
        } else {
            // A format that tells its size only by decoding; Qt's own
            // allocation limit stands guard here.
            const QImage image = reader.read();
            if (image.isNull() || overMemoryLimit(image.size())) {
                return nullptr;
            }
            data->m_upright = image.size();
            data->m_pixels = forDrawing(image);
            data->m_pixelsComplete = true;
        }
        data->m_fd = std::move(fd);
        return data;
    }

    int pixelsWide() const override { return m_upright.width(); }
    int pixelsHigh() const override { return m_upright.height(); }
    Size size() const override { return {double(m_upright.width()), double(m_upright.height())}; }

    QImage pixelsFor(QSize drawSize) const override {
        return pixelsAt(coverSize(m_upright, drawSize));
    }

    // Decodes now, for drawing at about box (see sizeForHint).
    void prepare(QSize box) const { pixelsAt(sizeForHint(m_upright, box)); }

    // Whether prepare(box) would decode nothing.
    bool isReadyFor(QSize box) const {
        std::lock_guard lock(m_mutex);
        return m_failed || holds(sizeForHint(m_upright, box));
    }

private:
    bool holds(QSize target) const {
        return !m_pixels.isNull() && (m_pixelsComplete || (m_pixels.width() >= target.width() &&
                                                           m_pixels.height() >= target.height()));
    }

    QImage pixelsAt(QSize target) const {
        std::lock_guard lock(m_mutex);
        if (m_failed) {
            return {};
        }
        if (holds(target)) {
            return m_pixels;
        }
        // One decoded copy at a time: the new one replaces the old.
        m_pixels = QImage();
        QImage image = decode(target);
        if (image.isNull()) {
            m_failed = true;
            return {};
        }
        m_pixels = std::move(image);
        m_pixelsComplete = target == m_upright;
        return m_pixels;
    }

    QImage decode(QSize target) const {
        QFile file;
        if (!m_fd || !file.open(m_fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) ||
            !file.seek(0)) {
            return {};
        }
        QImageReader reader(&file, m_format);
        reader.setAutoTransform(true);
        const bool smaller = target != m_upright;
        if (smaller && reader.supportsOption(QImageIOHandler::ScaledSize)) {
            // Asked of the handler in the file's stored orientation; the JPEG
            // handler then decodes at 1/2, 1/4 or 1/8 scale.
            reader.setScaledSize(m_turned ? target.transposed() : target);
        }
        QImage image = reader.read();
        if (image.isNull()) {
            return {};
        }
        if (smaller && image.size() != target) {
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        return forDrawing(std::move(image));
    }

    FileDescriptor m_fd;
    QByteArray m_format;
    QSize m_upright;
    bool m_turned = false;

    mutable std::mutex m_mutex;
    mutable QImage m_pixels;
    mutable bool m_pixelsComplete = false; // m_pixels is the whole image, unscaled
    mutable bool m_failed = false;
};

struct Slide {
    std::string path;
    FileStamp stamp;
    std::shared_ptr<FileImageData> data;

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
        return slide && slide->isOf(path, stamp) && slide->data->isReadyFor(box);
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
        if (!worker.joinable()) {
            worker = std::thread([this] { run(); });
        }
        if (working && working->path == path && working->box == box) {
            pending.reset(); // already in hand
        } else {
            pending = Job{path, box};
        }
        changed.notify_all();
        return takeWaiters(path, /*others=*/true);
    }

    // Under the lock: slide is no longer wanted. Its pixels are freed by the
    // worker when there is one; otherwise they stay in slide, for the caller
    // to drop once it has let go of the lock.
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

    static std::optional<Slide> prepare(const Job& job, const std::optional<Slide>& known) {
        FileStamp stamp;
        FileDescriptor fd = openRegularFile(job.path, &stamp);
        if (!fd) {
            return std::nullopt;
        }
        if (known && known->stamp == stamp && known->data->isReadyFor(job.box)) {
            return known;
        }
        std::shared_ptr<FileImageData> data = FileImageData::open(std::move(fd));
        if (!data) {
            return std::nullopt;
        }
        data->prepare(job.box);
        return Slide{job.path, stamp, std::move(data)};
    }

    void run() {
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
            std::optional<Slide> made = prepare(job, known);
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

QtImageLoader::QtImageLoader() : m_state(std::make_unique<State>()) {
    QImageReader::setAllocationLimit(static_cast<int>(kMemoryLimitBytes / (1024 * 1024)));
    // Every big picture allocates and frees tens of megabytes (a progressive
    // JPEG's whole coefficient buffer, the slide's pixels). Left to itself
    // the allocator raises its threshold for mapping blocks of their own to
    // the size of the first one freed, and then keeps those that follow in
    // its heaps once freed, resident between slides. Blocks this big are
    // always mapped, and so given back when freed.
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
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
    FileDescriptor fd = openRegularFile(path, &stamp);
    if (!fd) {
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
    std::shared_ptr<FileImageData> data = FileImageData::open(std::move(fd));
    std::lock_guard lock(s.mutex);
    previous = std::move(s.current);
    s.current.reset();
    s.retire(previous);
    if (!data) {
        return {};
    }
    s.current = Slide{path, stamp, data};
    return Image(std::move(data));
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
    const FileDescriptor fd = openRegularFile(path, &stamp);
    if (!fd) {
        return true; // load() refuses it at once
    }
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            return true;
        }
        // While the worker is on it, load() would wait for it.
        if (!s.isWorkingOn(path) && (State::readyIn(s.current, path, stamp, box) ||
                                     State::readyIn(s.next, path, stamp, box))) {
            return true;
        }
    }
    if (!worthPreparing(fd)) {
        return true;
    }
    Answers superseded;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            return true;
        }
        superseded = s.ask(path, box);
        s.waiters.push_back({path, std::move(whenReady)});
    }
    s.answer(std::move(superseded));
    return false;
}

bool QtImageLoader::hasPrepared(const std::string& path) const {
    std::lock_guard lock(m_state->mutex);
    return m_state->next && m_state->next->path == path && !m_state->working;
}

} // namespace platform::qt
