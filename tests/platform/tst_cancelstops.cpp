// A cancelled walk, or a cancelled reading of dates, stops its work at once:
// the real background service, file system and decoder, on a real tree, with
// the kernel counting the folders listed and the files opened after the
// cancel. The answer of a cancelled task is dropped, so nothing else shows a
// walk that runs on.

#include "media/dateorder.h"
#include "media/fileutil.h"
#include "platform/qt/files/posixfilesystem.h"
#include "platform/qt/images/decoderdates.h"
#include "platform/qt/runtime/qtbackgroundwork.h"
#include "platform/services.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

// Opens seen by inotify in the folders watched: of the folders themselves
// (a listing each), or of files in them.
class OpenCounter {
public:
    OpenCounter() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenCounter() { ::close(m_fd); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool watch(const QString& folder) {
        return ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) >= 0;
    }

    // Opens since the last call: folders listed and files opened.
    struct Opens {
        int folders = 0;
        int files = 0;
    };
    Opens take() {
        Opens opens;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                return opens;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // A folder's own watch tells of the folder; its parent's of
                // it by name as well: each listing counted once.
                if ((event->mask & IN_ISDIR) && event->len == 0) {
                    ++opens.folders;
                } else if (!(event->mask & IN_ISDIR) && event->len > 0) {
                    ++opens.files;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

// Holds the work at its first report until the test has cancelled it, as a
// person pressing Cancel while the walk is under way.
class HeldAtFirstReport : public platform::WorkProgress {
public:
    // From the work, before it uses this: the task's own progress.
    void attach(platform::WorkProgress* task) { m_task = task; }

    bool isCancelled() const override { return m_task->isCancelled(); }
    void report(std::int64_t count) override {
        m_task->report(count);
        std::unique_lock lock(m_mutex);
        if (m_reached) {
            return;
        }
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
    }

    bool reached() {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    platform::WorkProgress* m_task = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};

// The real services a walk and a reading of dates use, installed for one
// test; the background work goes first, since its work uses the others.
struct RealWalkServices {
    platform::qt::PosixFileSystem files;
    platform::qt::DecoderDates dates{&files};
    std::unique_ptr<platform::qt::QtBackgroundWork> background =
        std::make_unique<platform::qt::QtBackgroundWork>();
    platform::Services previous;

    RealWalkServices() {
        platform::Services real;
        real.files = &files;
        real.dates = &dates;
        real.background = background.get();
        previous = platform::installServices(real);
    }
    ~RealWalkServices() {
        background.reset();
        platform::installServices(previous);
    }
    RealWalkServices(const RealWalkServices&) = delete;
    RealWalkServices& operator=(const RealWalkServices&) = delete;
};

// What a test keeps of one task: the gate its work is held at, and whether
// its work has returned.
struct Held {
    std::shared_ptr<HeldAtFirstReport> gate = std::make_shared<HeldAtFirstReport>();
    std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);
};

// Starts work on the real background service, held at its first report.
std::shared_ptr<platform::BackgroundTask>
startHeld(std::function<void(platform::WorkProgress&)> work, const Held& held) {
    platform::BackgroundJob job;
    job.work = [work, gate = held.gate, returned = held.returned](platform::WorkProgress& p) {
        gate->attach(&p);
        work(*gate);
        returned->store(true);
    };
    return platform::services().background->start(std::move(job));
}

} // namespace

class TestCancelStops : public QObject {
    Q_OBJECT

private slots:
    void aCancelledWalkListsNoMoreFolders();
    void aCancelledReadingOfDatesOpensNoMoreFiles();
};

void TestCancelStops::aCancelledWalkListsNoMoreFolders() {
    // A chain of folders, each with a picture before its one subfolder: the
    // walk reports the picture, then goes down.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    OpenCounter opens;
    constexpr int kDepth = 40;
    QString folder = dir.filePath("top");
    for (int i = 0; i < kDepth; ++i) {
        QVERIFY(QDir().mkpath(folder));
        QFile picture(folder + "/a.jpg");
        QVERIFY(picture.open(QIODevice::WriteOnly));
        QVERIFY(opens.watch(folder));
        folder += "/sub";
    }
    RealWalkServices real;
    auto found = std::make_shared<std::vector<std::string>>();
    const std::string top = dir.filePath("top").toStdString();
    Held held;
    std::shared_ptr<platform::BackgroundTask> task = startHeld(
        [top, found](platform::WorkProgress& progress) {
            FileUtil walker;
            walker.GetAllFile({top}, *found, FileUtil::kImages, false, progress);
        },
        held);
    QTRY_VERIFY_WITH_TIMEOUT(held.gate->reached(), 30000);
    const OpenCounter::Opens before = opens.take();
    QVERIFY(before.folders >= 1);

    task->cancel();
    held.gate->release();
    QTRY_VERIFY_WITH_TIMEOUT(held.returned->load(), 30000);
    // And whatever the file system read ahead for it has ended too.
    real.background.reset();
    const OpenCounter::Opens after = opens.take();
    // At most the one folder a reader had begun beside the walk.
    QVERIFY2(after.folders <= 1, qPrintable(QString("%1 folders listed after the cancel, %2 before")
                                                .arg(after.folders)
                                                .arg(before.folders)));
}

void TestCancelStops::aCancelledReadingOfDatesOpensNoMoreFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(dir.filePath("0.jpg"), "JPEG"));
    constexpr int kPictures = 400;
    std::vector<std::string> list;
    for (int i = 0; i < kPictures; ++i) {
        const QString name = dir.filePath(QString::number(i) + ".jpg");
        QVERIFY(i == 0 || QFile::copy(dir.filePath("0.jpg"), name));
        list.push_back(name.toStdString());
    }
    OpenCounter opens;
    QVERIFY(opens.watch(dir.path()));
    RealWalkServices real;
    auto pictures = std::make_shared<std::vector<std::string>>(list);
    auto ordered = std::make_shared<std::atomic<bool>>(false);
    Held held;
    std::shared_ptr<platform::BackgroundTask> task = startHeld(
        [pictures, ordered](platform::WorkProgress& progress) {
            ordered->store(orderByDateTaken(*pictures, progress));
        },
        held);
    QTRY_VERIFY_WITH_TIMEOUT(held.gate->reached(), 30000);
    const OpenCounter::Opens before = opens.take();
    QVERIFY(before.files >= 1);
    QVERIFY(before.files <= int(platform::qt::DecoderDates::kInFlight) + 1);

    task->cancel();
    held.gate->release();
    QTRY_VERIFY_WITH_TIMEOUT(held.returned->load(), 30000);
    const OpenCounter::Opens after = opens.take();
    QVERIFY2(after.files == 0, qPrintable(QString("%1 files opened after the cancel, %2 before")
                                              .arg(after.files)
                                              .arg(before.files)));
    QVERIFY(!ordered->load());
    QCOMPARE(*pictures, list);
}

QTEST_GUILESS_MAIN(TestCancelStops)
#include "tst_cancelstops.moc"
