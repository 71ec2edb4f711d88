// The picture decoder process for real: what the application maps during a
// show and what the decoder does, the lockdown in a child of this test, the
// decoder killed or stopped while it decodes, pictures larger than any
// screen, one larger than the decoder's memory, and no decoder at all.

#include "corpus/hugejpeg.h"
#include "platform/confinement/lockdown.h"
#include "platform/fake/fakeplatform.h"
#include "platform/qt/images/decoderprocess.h"
#include "platform/qt/images/qtimageloader.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/viewwidget.h"
#include "slideshow/imagepain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view kDrawn = "drawRect path:";
const QColor kPicture(230, 120, 20);

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A field of /proc/<pid>/status ("self" for this process), as written there.
std::string statusField(const std::string& pid, const std::string& name) {
    std::istringstream status(readText("/proc/" + pid + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return {};
}

long statusKb(const std::string& pid, const std::string& name) {
    return std::atol(statusField(pid, name).c_str());
}

// The resident kB of the code of the library whose file name starts with
// name, in a process.
long residentCodeKb(const std::string& pid, const std::string& name) {
    std::ifstream smaps("/proc/" + pid + "/smaps");
    std::string line;
    bool counted = false;
    long kb = 0;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        if (fields >> range >> perms >> offset >> device >> inode &&
            range.find('-') != std::string::npos && perms.size() == 4) {
            fields >> path;
            const std::size_t slash = path.rfind('/');
            counted = perms[2] == 'x' && slash != std::string::npos &&
                      path.compare(slash + 1, name.size(), name) == 0;
        } else if (counted && line.starts_with("Rss:")) {
            kb += std::atol(line.c_str() + 4);
        }
    }
    return kb;
}

// Processor time a process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::atol(field.c_str());
        }
    }
    return ticks;
}

// Signals a decoder as soon as it has done some work past `idle` ticks: the
// slow pictures here take it about a tenth of a second, so the wait is a
// tight one, not an event loop's, which may look only after the picture is
// done. Whether it was signalled.
bool signalOnceAtWork(pid_t pid, long idle, int signal) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cpuTicks(pid) <= idle) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::kill(pid, signal) == 0;
}

// The files a process has mapped, each once.
std::vector<std::string> mappedFiles(const std::string& pid) {
    std::istringstream maps(readText("/proc/" + pid + "/maps"));
    std::vector<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos) {
            files.push_back(line.substr(slash));
        }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// Decoder libraries and Qt's image format plugins; libpng (which Qt's GUI
// library links) and the SVG plugin (the window's icon) are not among them.
bool isDecoder(const std::string& file) {
    static const char* const kLibraries[] = {"libjpeg", "libturbojpeg", "libtiff",  "libwebp",
                                             "libgif",  "libheif",      "libavif",  "libjxl",
                                             "libraw",  "libde265",     "libdav1d", "libopenjp2"};
    if (file.find("/imageformats/") != std::string::npos) {
        return file.find("libqsvg.so") == std::string::npos;
    }
    return std::any_of(std::begin(kLibraries), std::end(kLibraries),
                       [&](const char* name) { return file.find(name) != std::string::npos; });
}

bool isBlack(QColor c) {
    return c.red() == 0 && c.green() == 0 && c.blue() == 0;
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QRect inkBox(const QImage& shot) {
    QRect box;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (!isBlack(shot.pixelColor(x, y))) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

QByteArray solidPng(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG"); // Qt's own PNG writer: no plugin
    return bytes;
}

// The screen every show here fills.
constexpr QSize kScreen(960, 540);

// One show on a view full screen on kScreen, with the real services but for
// the slide clock and the log; or with images steered to another loader.
class Stage {
public:
    explicit Stage(platform::ImageLoader* images = nullptr) {
        platform::Services steered = platform::services();
        steered.timers = &timers;
        steered.log = &log;
        if (images) {
            steered.images = images;
        }
        m_previous = platform::installServices(steered);
        loader = dynamic_cast<platform::qt::QtImageLoader*>(platform::services().images);
        view = ImagePain::initWithFrame({0, 0, 480, 270});
        widget = std::make_unique<platform::qt::ViewWidget>(*view);
        widget->resize(480, 270);
    }
    ~Stage() {
        widget.reset();
        view.reset();
        platform::installServices(m_previous);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    void play(const QString& folder) {
        view->setHidden(false);
        view->set1stImage({QFile::encodeName(folder).toStdString()}, false);
        view->display();
    }

    // The next slide, once the loader has had the time a second gives it.
    void next() {
        if (loader) {
            loader->waitUntilIdle(std::chrono::seconds(10));
        }
        QCoreApplication::processEvents();
        timers.advance(1.0);
    }

    long drawnCount(const QString& path) const {
        const std::string line = std::string(kDrawn) + QFile::encodeName(path).toStdString();
        return long(std::count(log.lines.begin(), log.lines.end(), line));
    }

    QImage shot() const { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    platform::qt::RealServices real;
    platform::fake::FakeTimerService timers;
    platform::fake::RecordingLog log;
    platform::qt::QtImageLoader* loader = nullptr;
    std::unique_ptr<ImagePain> view;
    std::unique_ptr<platform::qt::ViewWidget> widget;

private:
    platform::Services m_previous;
};

// What a child that has locked itself down managed to do, one line each.
std::string lockedDownChild(int report, int go) {
    const platform::confinement::Report locked =
        platform::confinement::lockDown({std::uint64_t{1} << 30, /*cpuSeconds=*/60});
    std::string out = "applied " + std::to_string(locked.applied) + "\n";
    auto note = [&](const char* what, bool refused) {
        out +=
            std::string(what) + (refused ? " refused " + std::to_string(errno) : " allowed") + "\n";
    };
    errno = 0;
    const int written = ::open("/tmp/foldershow-lockdown-probe", O_WRONLY | O_CREAT, 0600);
    note("open-write", written < 0);
    errno = 0;
    const int read = ::open("/etc/hostname", O_RDONLY);
    note("open-read", read < 0);
    errno = 0;
    const int inet = ::socket(AF_INET, SOCK_STREAM, 0);
    note("socket-inet", inet < 0);
    errno = 0;
    const int local = ::socket(AF_UNIX, SOCK_STREAM, 0);
    note("socket-unix", local < 0);
    errno = 0;
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execve("/bin/true", argv, environ);
    note("exec", true);
    errno = 0;
    // Mapped directly: a sanitizer's allocator would end the process rather
    // than say no.
    void* big = ::mmap(nullptr, std::size_t{2} << 30, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    note("map-2GB", big == MAP_FAILED);
    errno = 0;
    const pid_t parent = ::getppid();
    note("signal-parent", ::kill(parent, 0) != 0);
    void* small = ::mmap(nullptr, std::size_t{64} << 20, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (small != MAP_FAILED) {
        std::memset(small, 1, std::size_t{64} << 20);
    }
    note("map-64MB", small == MAP_FAILED);
    out += "end\n";
    if (::write(report, out.data(), out.size()) < 0) {
        _exit(3);
    }
    // Stays until the test has read its status.
    char byte;
    while (::read(go, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
}

} // namespace

class TestDecoder : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void cleanup() {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files)) {
            QFile::remove(m_dir.filePath(name));
        }
    }

    void lockdownRefusesFilesSocketsExecAndBigAllocations();
    void showMapsNoDecoderWhileTheConfinedDecoderDoes();
    void decoderKilledOrStoppedMidDecode_data();
    void decoderKilledOrStoppedMidDecode();
    void showsA200MegapixelJpegFittedInLittleMemory();
    void pictureNeedingMoreThanTheDecoderMayHaveIsEmpty();
    void withoutADecoderEverySlideIsEmptyOnTime();
    void replacementIsReadyBeforeTheNextPicture_data();
    void replacementIsReadyBeforeTheNextPicture();
    void bigHeicIsDecodedOnThreadsInsideTheLockdown();
    void idleDecoderHoldsOnlyWhatItsNextPictureNeeds();

private:
    QString addFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qWarning("cannot write %s", qPrintable(path));
        }
        return path;
    }
    // Made by ImageMagick, so that no decoder plugin enters this process.
    QString convert(const QString& name, const QStringList& arguments) {
        const QString path = m_dir.filePath(name);
        QProcess tool;
        tool.start(QStringLiteral("convert"), arguments + QStringList{path});
        if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
            qWarning("convert failed for %s: %s", qPrintable(name),
                     tool.readAllStandardError().constData());
        }
        return path;
    }
    QString hugeJpeg(const QString& name, int w, int h, bool progressive) {
        const QString path = m_dir.filePath(name);
        if (!corpus::writeUniformJpeg(QFile::encodeName(path).toStdString(), w, h, progressive)) {
            qWarning("cannot write %s", qPrintable(path));
        }
        return path;
    }

    QTemporaryDir m_dir;
};

void TestDecoder::lockdownRefusesFilesSocketsExecAndBigAllocations() {
    int report[2];
    int go[2];
    QCOMPARE(::pipe(report), 0);
    QCOMPARE(::pipe(go), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(report[0]);
        ::close(go[1]);
        lockedDownChild(report[1], go[0]);
    }
    ::close(report[1]);
    ::close(go[0]);
    std::string lines;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        lines.append(buffer, std::size_t(n));
        if (lines.find("end\n") != std::string::npos) {
            break;
        }
    }
    const std::string pid = std::to_string(child);
    const std::string seccomp = statusField(pid, "Seccomp");
    const std::string noNewPrivs = statusField(pid, "NoNewPrivs");
    ::close(go[1]);
    ::close(report[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, lines.c_str());
    ::unlink("/tmp/foldershow-lockdown-probe");

    qInfo("%s", lines.c_str());
    QCOMPARE(seccomp, std::string("2"));
    QCOMPARE(noNewPrivs, std::string("1"));
    const std::string eperm = " refused " + std::to_string(EPERM) + "\n";
    for (const char* refused :
         {"open-write", "open-read", "socket-inet", "socket-unix", "exec", "signal-parent"}) {
        QVERIFY2(lines.find(refused + eperm) != std::string::npos, refused);
    }
    QVERIFY2(lines.find("map-2GB refused") != std::string::npos, lines.c_str());
    // Within its limits it still works.
    QVERIFY2(lines.find("map-64MB allowed") != std::string::npos, lines.c_str());
}

void TestDecoder::showMapsNoDecoderWhileTheConfinedDecoderDoes() {
    const QString size = QStringLiteral("64x48");
    const QString fill = QStringLiteral("xc:#e67814");
    QStringList slides;
    for (const char* kind : {"jpg", "gif", "tif", "webp", "bmp", "png"}) {
        slides << convert(QStringLiteral("%1.%2").arg(kind, kind), {"-size", size, fill});
    }
    slides << addFile(QStringLiteral("svg.svg"),
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\">"
                      "<rect width=\"64\" height=\"48\" fill=\"#e67814\"/></svg>");
    slides.sort();

    Stage stage;
    QVERIFY(stage.loader);
    stage.play(m_dir.path());
    // The first slide was decoded before the show started: drawn by Play
    // All's own redraw.
    QCOMPARE(stage.drawnCount(slides[0]), 1L);
    for (int i = 0; i < slides.size(); ++i) {
        if (i > 0) {
            stage.next();
        }
        QTRY_VERIFY(stage.drawnCount(slides[i]) > 0);
        const QImage shot = stage.shot();
        QVERIFY2(near(shot.pixelColor(shot.width() / 2, shot.height() / 2), kPicture, 12),
                 qPrintable(slides[i]));
    }

    // This process: no decoder, no image plugin but the SVG one.
    std::string found;
    for (const std::string& file : mappedFiles("self")) {
        if (isDecoder(file)) {
            found += file + " ";
        }
    }
    QVERIFY2(found.empty(), found.c_str());

    // The decoder: each of them, confined.
    const pid_t decoder = stage.loader->decoderProcessId();
    QVERIFY(decoder > 0);
    const std::string pid = std::to_string(decoder);
    QCOMPARE(statusField(pid, "Seccomp"), std::string("2"));
    QCOMPARE(statusField(pid, "NoNewPrivs"), std::string("1"));
    const std::vector<std::string> its = mappedFiles(pid);
    for (const char* library : {"libqjpeg.so", "libjpeg.so", "libqgif.so", "libqtiff.so",
                                "libtiff.so", "libqwebp.so", "libwebp.so"}) {
        QVERIFY2(
            std::any_of(its.begin(), its.end(),
                        [&](const std::string& f) { return f.find(library) != std::string::npos; }),
            library);
    }
    // Its one socket is the one to this process; no file of its own open
    // (the list of its own mappings, read beside its first pictures, is
    // closed a moment after its start).
    const auto heldOtherThanItsSocket = [&pid] {
        std::string held;
        const QDir fds(QString::fromStdString("/proc/" + pid + "/fd"));
        for (const QString& fd :
             fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
            char target[256] = {};
            const std::string link = QFile::encodeName(fds.filePath(fd)).toStdString();
            if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) {
                held += fd.toStdString() + " unreadable; ";
                continue;
            }
            const std::string_view to(target);
            if (fd.toInt() > 2 &&
                !(fd.toInt() == 3 ? to.starts_with("socket:") : to.starts_with("anon_inode:"))) {
                held += fd.toStdString() + " -> " + target + "; ";
            }
        }
        return held;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(heldOtherThanItsSocket().empty(), heldOtherThanItsSocket().c_str(),
                              2000);
}

void TestDecoder::decoderKilledOrStoppedMidDecode_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("killed") << int(SIGKILL);
    // Stopped, it answers nothing: its deadline ends it.
    QTest::newRow("stopped") << int(SIGSTOP);
}

void TestDecoder::decoderKilledOrStoppedMidDecode() {
    QFETCH(int, signal);
    const QString first = addFile(QStringLiteral("a.png"), solidPng(64, 48, kPicture));
    // Its 2-byte coefficients for every pixel keep the decoder busy for a
    // moment at any output size.
    const QString slow = hugeJpeg(QStringLiteral("b.jpg"), 16384, 12288, /*progressive=*/true);
    const QString last = addFile(QStringLiteral("c.png"), solidPng(64, 48, kPicture));

    Stage stage;
    stage.play(m_dir.path());
    QTRY_VERIFY(stage.drawnCount(first) > 0);
    // The first slide's paint has the next one prepared: once its decoder
    // is at work on it, that one is stopped or killed. Which of the pool
    // takes it depends on how soon the first slide's decoder was free.
    const std::string slowPath = QFile::encodeName(slow).toStdString();
    pid_t decoder = 0;
    QTRY_VERIFY((decoder = stage.loader->decoderProcessIdFor(slowPath)) > 0);
    const long idle = cpuTicks(decoder);
    QVERIFY(signalOnceAtWork(decoder, idle, signal));
    QCOMPARE(stage.loader->decoderProcessIdFor(slowPath), decoder);

    stage.next();
    QCOMPARE(stage.drawnCount(slow), 1L);
    QCOMPARE(inkBox(stage.shot()), QRect());
    QVERIFY(stage.view->isInFullScreenMode());

    stage.next();
    QTRY_VERIFY(stage.drawnCount(last) > 0);
    const QImage shot = stage.shot();
    QVERIFY(near(shot.pixelColor(shot.width() / 2, shot.height() / 2), kPicture, 3));
    const pid_t again = stage.loader->decoderProcessId();
    QVERIFY(again > 0 && again != decoder);
    QCOMPARE(::kill(again, 0), 0);
    // The old one is gone, reaped.
    QCOMPARE(::kill(decoder, 0), -1);
    QCOMPARE(errno, ESRCH);
}

void TestDecoder::showsA200MegapixelJpegFittedInLittleMemory() {
    const QString huge = hugeJpeg(QStringLiteral("huge.jpg"), 16384, 12288, false);
    // The peak from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    Stage stage;
    stage.play(m_dir.path());
    QTRY_VERIFY_WITH_TIMEOUT(stage.drawnCount(huge) > 0, 10000);
    QVERIFY(stage.view->isInFullScreenMode());
    QCOMPARE(stage.widget->size(), kScreen);
    const QImage shot = stage.shot();
    // 16384 x 12288 fitted to 960 x 540: 720 x 540, centred.
    QCOMPARE(inkBox(shot), QRect(120, 0, 720, 540));
    const QColor grey(corpus::kUniformJpegGrey, corpus::kUniformJpegGrey, corpus::kUniformJpegGrey);
    QVERIFY(near(shot.pixelColor(480, 270), grey, 3));
    QVERIFY(near(shot.pixelColor(121, 1), grey, 3));
    const long peakKb = statusKb("self", "VmHWM");
    qInfo("this process's resident peak while showing it: %ld kB", peakKb);
    QVERIFY2(peakKb < 120 * 1024, qPrintable(QString::number(peakKb)));
}

void TestDecoder::pictureNeedingMoreThanTheDecoderMayHaveIsEmpty() {
    // A gigapixel progressive JPEG: 2 GB of coefficients to hold, whatever
    // the output size, in a file of 4 MB.
    const QString bomb = hugeJpeg(QStringLiteral("bomb.jpg"), 32768, 32768, true);
    const std::string path = QFile::encodeName(bomb).toStdString();
    const QString good = addFile(QStringLiteral("good.png"), solidPng(64, 48, kPicture));

    platform::qt::QtImageLoader loader;
    QVERIFY(loader.awaitReady(QFile::encodeName(good).toStdString(), {960, 540}));
    const pid_t decoder = loader.decoderProcessId();
    const long before = statusKb("self", "VmRSS");
    int answers = 0;
    QVERIFY(!loader.prepare(path, {960, 540}, [&] { ++answers; }));
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 10000);
    QVERIFY(loader.load(path).isNull());
    const long after = statusKb("self", "VmRSS");
    qInfo("this process's resident size %ld kB -> %ld kB", before, after);
    QVERIFY(after - before < 5 * 1024);
    // Refused by the decoder's limit, not allocated and given up on.
    QCOMPARE(loader.decoderProcessId(), decoder);
    const long decoderPeakKb = statusKb(std::to_string(decoder), "VmHWM");
    QVERIFY2(decoderPeakKb < 1024 * 1024, qPrintable(QString::number(decoderPeakKb)));
    // And the next picture is fine.
    QVERIFY(!loader.load(QFile::encodeName(good).toStdString()).isNull());
}

void TestDecoder::withoutADecoderEverySlideIsEmptyOnTime() {
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        addFile(QLatin1String(name), solidPng(64, 48, kPicture));
    }
    platform::qt::QtImageLoader missing(nullptr, "/nonexistent/foldershow-decoder");
    Stage stage(&missing);
    QElapsedTimer clock;
    clock.start();
    stage.play(m_dir.path());
    QVERIFY2(clock.elapsed() < 1000, "the show waited for a decoder that is not there");
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        if (name[0] != 'a') {
            stage.timers.advance(1.0);
        }
        const QString path = m_dir.filePath(QLatin1String(name));
        QTRY_VERIFY_WITH_TIMEOUT(stage.drawnCount(path) > 0, 1000);
        QCOMPARE(inkBox(stage.shot()), QRect());
    }
    stage.timers.advance(1.0);
    QVERIFY(!stage.view->isInFullScreenMode());
    QCOMPARE(missing.decoderProcessId(), 0);
}

void TestDecoder::replacementIsReadyBeforeTheNextPicture_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("killed") << int(SIGKILL);
    QTest::newRow("stopped") << int(SIGSTOP); // ended by its deadline
}

void TestDecoder::replacementIsReadyBeforeTheNextPicture() {
    QFETCH(int, signal);
    const std::string slow =
        QFile::encodeName(hugeJpeg(QStringLiteral("slow.jpg"), 16384, 12288, /*progressive=*/true))
            .toStdString();
    const std::string good =
        QFile::encodeName(addFile(QStringLiteral("good.png"), solidPng(64, 48, kPicture)))
            .toStdString();
    platform::qt::DecoderProcess decoder;
    QVERIFY(decoder.start());
    const pid_t first = decoder.processId();
    QVERIFY(first > 0);

    const int slowFd = ::open(slow.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(slowFd >= 0);
    bool decoded = true;
    // Joined however the test leaves: the decode ends by its deadline.
    struct Joined {
        std::thread thread;
        ~Joined() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } asking{std::thread([&] {
        decoded = decoder.decode(slowFd, {960, 540}, "image/jpeg").decoded;
    })};
    const long idle = cpuTicks(first);
    QVERIFY(signalOnceAtWork(first, idle, signal));
    asking.thread.join();
    ::close(slowFd);
    QVERIFY(!decoded);

    // Already on its way when the failed picture is answered, and locked
    // down with nothing asked of it.
    const pid_t second = decoder.processId();
    QVERIFY(second > 0 && second != first);
    QCOMPARE(::kill(first, 0), -1);
    const std::string pid = std::to_string(second);
    QTRY_COMPARE_WITH_TIMEOUT(statusField(pid, "Seccomp"), std::string("2"), 10000);

    // And it is the one that serves the next picture.
    const int goodFd = ::open(good.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(goodFd >= 0);
    QElapsedTimer clock;
    clock.start();
    const platform::qt::DecoderProcess::Picture next =
        decoder.decode(goodFd, {960, 540}, "image/png");
    qInfo("the next picture took %lld ms", clock.elapsed());
    ::close(goodFd);
    QVERIFY(next.decoded);
    QVERIFY(near(next.pixels.pixelColor(10, 10), kPicture, 3));
    QCOMPARE(decoder.processId(), second);
}

// A 24-megapixel HEIC of one HEVC image goes through our HEVC decoder,
// whose worker threads must be started under the lockdown's filter: were
// they refused, the picture would be empty.
void TestDecoder::bigHeicIsDecodedOnThreadsInsideTheLockdown() {
    if (QStandardPaths::findExecutable(QStringLiteral("heif-enc")).isEmpty()) {
        QSKIP("heif-enc is not installed; scripts/install-deps installs it");
    }
    // Four quadrants: red, green / blue, white.
    const QString jpeg = convert(QStringLiteral("big.jpg"),
                                 {"-size", "3000x2000", "xc:#ff0000", "xc:#00ff00", "+append", "(",
                                  "-size", "3000x2000", "xc:#0000ff", "xc:#ffffff", "+append", ")",
                                  "-append", "-quality", "90"});
    const QString heic = m_dir.filePath(QStringLiteral("big.heic"));
    QProcess encoder;
    encoder.start(QStringLiteral("heif-enc"),
                  {"-q", "50", "-p", "preset=ultrafast", jpeg, "-o", heic});
    QVERIFY(encoder.waitForFinished(60000));
    QCOMPARE(encoder.exitCode(), 0);

    platform::qt::DecoderProcess decoder;
    QVERIFY(decoder.start());
    QTRY_COMPARE_WITH_TIMEOUT(statusField(std::to_string(decoder.processId()), "Seccomp"),
                              std::string("2"), 10000);
    const int fd = ::open(QFile::encodeName(heic).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const platform::qt::DecoderProcess::Picture picture = decoder.decode(fd, kScreen, "image/heic");
    ::close(fd);
    QVERIFY(picture.decoded);
    QCOMPARE(picture.upright, QSize(6000, 4000));
    QCOMPARE(picture.pixels.size(), QSize(810, 540));
    const QImage& p = picture.pixels;
    QVERIFY(near(p.pixelColor(200, 135), QColor(255, 0, 0), 30));
    QVERIFY(near(p.pixelColor(600, 135), QColor(0, 255, 0), 30));
    QVERIFY(near(p.pixelColor(200, 405), QColor(0, 0, 255), 30));
    QVERIFY(near(p.pixelColor(600, 405), QColor(255, 255, 255), 30));
}

// A decoder left waiting gives back what its last picture needed: here the
// 24 MB coefficient buffer of a 12-megapixel progressive JPEG drawn at three
// quarters of its size, which libjpeg decodes, small enough to be taken from
// the heap rather than mapped on its own. Of the pages its
// start-up brought in, it keeps those of the libraries every JPEG needs and
// lets go of the other formats'.
void TestDecoder::idleDecoderHoldsOnlyWhatItsNextPictureNeeds() {
    const QString jpeg = hugeJpeg(QStringLiteral("p.jpg"), 4000, 3000, /*progressive=*/true);
    platform::qt::DecoderProcess decoder;
    QVERIFY(decoder.start());
    const std::string pid = std::to_string(decoder.processId());
    QTRY_COMPARE_WITH_TIMEOUT(statusField(pid, "Seccomp"), std::string("2"), 10000);
    // Before any picture, which would bring back what it needs.
    QTRY_COMPARE_WITH_TIMEOUT(residentCodeKb(pid, "libheif.so"), 0L, 3000);
    QVERIFY(residentCodeKb(pid, "libjpeg.so") > 0);
    QVERIFY(residentCodeKb(pid, "libQt6Gui.so") > 0);
    [[maybe_unused]] const long waitingKb = statusKb(pid, "RssAnon");

    const int fd = ::open(QFile::encodeName(jpeg).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const bool decoded = decoder.decode(fd, QSize(3000, 2250), "image/jpeg").decoded;
    ::close(fd);
    QVERIFY(decoded);
#if !defined(__SANITIZE_ADDRESS__) // which holds what is freed in its quarantine
    QTRY_VERIFY2_WITH_TIMEOUT(statusKb(pid, "RssAnon") < waitingKb + 8 * 1024,
                              qPrintable(QStringLiteral("%1 kB held against %2 kB before")
                                             .arg(statusKb(pid, "RssAnon"))
                                             .arg(waitingKb)),
                              3000);
#endif
}

// The offscreen platform with one screen of kScreen.
int main(int argc, char** argv) {
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/tst_decoder-XXXXXX.json"));
    if (!config.open()) {
        qFatal("cannot write the screen layout");
    }
    const QJsonObject screen{{"name", QStringLiteral("screen")},
                             {"x", 0},
                             {"y", 0},
                             {"width", kScreen.width()},
                             {"height", kScreen.height()},
                             {"logicalDpi", 96},
                             {"logicalBaseDpi", 96},
                             {"dpr", 1}};
    config.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson());
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDecoder test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_decoder.moc"
