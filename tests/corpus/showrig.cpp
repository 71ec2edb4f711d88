/*
 * Runs the application's real show inside a test and times it. ShowRig's constructor installs a
 * changed set of platform services, then builds the window, view and delegate on top of them.
 * playAll() starts the show; tick(), pump() and click() then move it on and return the
 * milliseconds they took. Meanwhile TimedLog counts slides and track starts from the log messages,
 * and StallMeter's timer records gaps in the event loop. The remaining helpers change the thread's
 * file access rights and read memory use.
 */
#include "corpus/showrig.h"

#include "platform/qt/images/qtimageloader.h"

#include "app/appdelegate.h"
#include "music/mp3player_testing.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/viewwidget.h"
#include "slideshow/imagepain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sys/fsuid.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's runtime (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace corpus {

namespace {

// The counts in TimedLog rest on these prefixes matching the application's messages byte for byte.
constexpr std::string_view kDrawn = "drawRect path:";
constexpr std::string_view kFirstTrack = "set1stMusic path=";
constexpr std::string_view kNextTrack = "stop path=";
constexpr int kHeartbeatMs = 5;

// Passed as the sender to both shuffle handlers. It reports kOff whatever is written to it.
class SwitchedOff : public platform::Checkbox {
public:
    std::string title() const override { return "Shuffle"; }
    int state() const override { return kOff; }
    void setState(int /*state*/) override {}
};

} // namespace

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The counters are updated before m_keep is looked at, so they are right even when no lines are
// stored.
void TimedLog::write(std::string_view message) {
    if (m_muted) {
        return;
    }
    if (message.starts_with(kDrawn)) {
        ++m_drawn;
        m_lastDrawn.assign(message.substr(kDrawn.size()));
    } else if (message.starts_with(kFirstTrack) || message.starts_with(kNextTrack)) {
        ++m_trackStarts;
    }
    if (m_keep) {
        m_lines.push_back({nowMs(), std::string(message)});
    }
}

std::vector<LogLine> TimedLog::starting(std::string_view prefix) const {
    std::vector<LogLine> out;
    for (const LogLine& line : m_lines) {
        if (std::string_view(line.text).starts_with(prefix)) {
            out.push_back({line.ms, line.text.substr(prefix.size())});
        }
    }
    return out;
}

StallMeter::StallMeter() {
    m_beat.setTimerType(Qt::PreciseTimer);
    m_beat.setInterval(kHeartbeatMs);
    QObject::connect(&m_beat, &QTimer::timeout, [this] { beat(); });
    // Without a starting value the first beat would measure from 0 and report the clock's whole
    // reading as a stall.
    m_last = nowMs();
    m_beat.start();
}

// The closing beat still counts the gap up to this moment; only what follows is left out.
void StallMeter::hold() {
    beat();
    m_held = true;
}

// Restarts the measurement. With a beat at 100 ms, hold() at 103, release() at 900 and a beat at
// 905, the gaps counted are 3 and 5 ms, not 805. Holds do not nest: the first release ends them.
void StallMeter::release() {
    m_held = false;
    m_last = nowMs();
}

void StallMeter::beat() {
    const double now = nowMs();
    // A gap is booked to the phase set when the beat arrives, and on a tie the earlier record
    // stays.
    if (!m_held && now - m_last > m_longest) {
        m_longest = now - m_last;
        m_longestPhase = m_phase;
    }
    m_last = now;
}

Look lookOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // The mask drops the top byte, which is 0xFF in RGB32: black is 0xFF000000 and gives
            // 0. An image without pixels never gets here and counts as black.
            if ((row[x] & 0xFFFFFFu) != 0) {
                return Look::Picture;
            }
        }
    }
    return Look::Black;
}

const char* describe(Look look) {
    return look == Look::Black ? "black" : "picture";
}

ShowRig::ShowRig(Clock clock, bool keepLog)
    : m_real(std::make_unique<platform::qt::RealServices>()), m_log(keepLog) {
    platform::Services services = platform::services();
    services.log = &m_log;
    services.choosers = &m_choosers;
    // With Clock::Real the service already installed stays, and tick() advances a clock the show
    // does not use.
    if (clock == Clock::Virtual) {
        services.timers = &m_virtualClock;
    }
    // The walks run inside Play All, on the main thread, so that Play All
    // returns with the show started, as the measurements here expect; the
    // walk off the main thread has tests of its own.
    services.background = nullptr;
    m_previous = platform::installServices(services);

    m_stalls = std::make_unique<StallMeter>();
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("foldershow"));
    auto* layout = new QVBoxLayout(m_window.get());
    m_view = ImagePain::initWithFrame({0, 0, 480, 270});
    m_widget = new platform::qt::ViewWidget(*m_view, m_window.get());
    m_widget->setMinimumSize(480, 270);
    layout->addWidget(m_widget);

    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->connectOutlet("ImgPain", static_cast<platform::View*>(m_view.get()));
    m_delegate->applicationDidFinishLaunching();
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())) {
        qWarning("the main window was not exposed");
    }
}

ShowRig::~ShowRig() {
    // The controller's player goes first (silent at once), then the widget,
    // which the view must outlive.
    m_delegate.reset();
    m_window.reset();
    m_view.reset();
    // Objects given to deleteLater() must go while the rig's services still exist; the call at the
    // end does the same for what m_real's destruction leaves behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_stalls.reset();
    // The installed services point at m_log and m_choosers, so the previous set has to return
    // before those members are destroyed.
    platform::installServices(m_previous);
    m_real.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double ShowRig::playAll(const std::vector<std::string>& pictureFolders,
                        const std::vector<std::string>& musicFolders) {
    m_stalls->hold();
    m_choosers.answers.push_back({platform::FolderChooser::kOK, musicFolders});
    m_delegate->SelectMusic(nullptr);
    // An empty picture list skips the chooser, so an earlier choice stands, while an empty music
    // list is still answered with OK.
    if (!pictureFolders.empty()) {
        m_choosers.answers.push_back({platform::FolderChooser::kOK, pictureFolders});
        m_delegate->SelectImage(nullptr);
    }
    SwitchedOff off;
    m_delegate->onCheckShuffleImg(&off);
    m_delegate->onCheckShuffleMusic(&off);
    const double start = nowMs();
    m_delegate->PlayAll(nullptr);
    const double took = nowMs() - start;
    // Released before the wait below, so that mapping the window and painting the first slide
    // count as possible stalls.
    m_stalls->release();
    // Back in the event loop the full-screen window is mapped and exposed,
    // and the first slide painted; until then a redraw paints nothing.
    if (showRunning()) {
        pumpUntil(
            [this] { return m_widget->windowHandle() && m_widget->windowHandle()->isExposed(); },
            5000);
    }
    return took;
}

double ShowRig::tick() {
    if (auto* loader = dynamic_cast<platform::qt::QtImageLoader*>(platform::services().images)) {
        loader->waitUntilIdle(std::chrono::seconds(10));
        pump(); // its answers
    }
    const double start = nowMs();
    m_virtualClock.advance(1.0);
    return nowMs() - start;
}

double ShowRig::pump() {
    const double start = nowMs();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double took = nowMs() - start;
    // The index is read after the events have run, so a pump in which the track changes is booked
    // to the new track.
    double& longest = m_pumpByTrack[musicIndex()];
    longest = std::max(longest, took);
    return took;
}

bool ShowRig::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const double deadline = nowMs() + timeoutMs;
    for (;;) {
        pump();
        // Checked before the deadline, so a condition met by the last pump still succeeds, and
        // even a timeout of 0 pumps once.
        if (done()) {
            return true;
        }
        if (nowMs() > deadline) {
            return false;
        }
        // Sleeps until the next event; the heartbeat is one every few ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

double ShowRig::click() {
    const double start = nowMs();
    QTest::mouseClick(m_widget, Qt::LeftButton, Qt::NoModifier, m_widget->rect().center());
    return nowMs() - start;
}

// The view's full-screen mode serves as the sign that a show is on.
bool ShowRig::showRunning() const {
    return m_widget->isInFullScreenMode();
}

int ShowRig::musicIndex() const {
    return mp3PlayerTesting::currentMusicIndex();
}

QImage ShowRig::shot() {
    m_stalls->hold();
    m_log.setMuted(true);
    QImage image = m_widget->grab().toImage();
    m_log.setMuted(false);
    m_stalls->release();
    return image;
}

// Only root needs to change: anyone else already meets the permissions.
FileAccessAs::FileAccessAs(unsigned uid) : m_root(::geteuid() == 0), m_uid(uid) {
    // On Linux, moving the fsuid from 0 to another id also takes away the thread's file
    // capabilities, which is what makes permission checks apply to root.
    if (m_root) {
        m_previousGid = static_cast<unsigned>(::setfsgid(uid));
        m_previousUid = static_cast<unsigned>(::setfsuid(uid));
    }
}

FileAccessAs::~FileAccessAs() {
    if (m_root) {
        ::setfsuid(m_previousUid);
        ::setfsgid(m_previousGid);
    }
}

// setfsuid() reports no errors, only the previous id, so success is seen by asking again: for uid
// 1000, an answer of 0 means the switch failed.
bool FileAccessAs::active() const {
    // An invalid id changes nothing and tells the current one.
    return !m_root || static_cast<unsigned>(::setfsuid(static_cast<uid_t>(-1))) == m_uid;
}

void FileAccessAs::asBefore(const std::function<void()>& fn) {
    if (!m_root) {
        fn();
        return;
    }
    ::setfsuid(m_previousUid);
    ::setfsgid(m_previousGid);
    fn();
    ::setfsgid(m_uid);
    ::setfsuid(m_uid);
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    // Reads the first word of each line and skips the rest, so "VmRSS: 51200 kB" gives 51200. The
    // result is -1 when the file cannot be read or has no such line.
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

long heapInUseKb() {
#if defined(__SANITIZE_ADDRESS__)
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return -1;
#endif
}

} // namespace corpus
