// Faults around the program while a show and its music run on the real
// platform layer: the sound server dies in the middle of a track and comes
// back; the main window is closed. Run through tests/tools/with-pulse, which
// gives the test a sound server of its own (PULSE_PID, NULLSINK_MONITOR).

#include "app/appdelegate.h"
#include "corpus/media.h"
#include "corpus/showrig.h"
#include "e2e/soundrecording.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/mainwindowassembly.h"
#include "platform/qt/ui/viewwidget.h"
#include "slideshow/imagepain.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kTrackSeconds = 1.5;
constexpr int kTracks = 12;
constexpr int kPictures = 20;
// Long enough for several tracks: while the server is away the list must not
// run faster than the tracks' own length, or a longer outage would use it up
// and the music would not come back with the server.
constexpr double kOutageMs = 6000;
// The whole process, every thread, may use this share of one processor
// while the server is gone: a show and a silent player need next to nothing,
// a loop that retries without pause needs all of it.
constexpr double kMostCpuShare = 0.3;

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// What is playing into the server now, one line a stream.
QString sinkInputs() {
    return run("pactl", {"list", "short", "sink-inputs"});
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
           double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

// The command line a running process was started with.
QStringList commandOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string all = bytes.str();
    QStringList out;
    for (const QByteArray& part : QByteArray::fromStdString(all).split('\0')) {
        if (!part.isEmpty()) {
            out << QString::fromLocal8Bit(part);
        }
    }
    return out;
}

// Running, not only not yet reaped: the server is a daemon, and whoever
// reaps it may take their time.
bool alive(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return false;
    }
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

pid_t serverPid() {
    std::ifstream file(qEnvironmentVariable("PULSE_RUNTIME_PATH").toStdString() + "/pid");
    long pid = 0;
    file >> pid;
    return pid_t(pid);
}

} // namespace

class TstFaults : public QObject {
    Q_OBJECT

private:
    std::string m_root;
    std::string m_pictures;
    std::string m_music;
    QStringList m_serverCommand;
    pid_t m_restarted = 0;

    // Starts the server again with its own command line, unless it runs.
    bool serverRunning() {
        if (serverPid() > 0 && alive(serverPid())) {
            return true;
        }
        if (QProcess::execute(m_serverCommand.first(), m_serverCommand.mid(1)) != 0) {
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            if (serverPid() > 0 && alive(serverPid()) &&
                run("pactl", {"list", "short", "sinks"}).contains("nullsink")) {
                m_restarted = serverPid();
                run("pactl", {"set-default-sink", "nullsink"});
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }

private slots:
    void initTestCase();
    void soundServerGoesAwayAndComesBack();
    void mainWindowClosedDuringTheShow();
    void cleanupTestCase();
};

void TstFaults::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_PID"), "run through tests/tools/with-pulse");
    m_serverCommand = commandOf(pid_t(qEnvironmentVariableIntValue("PULSE_PID")));
    QVERIFY(!m_serverCommand.isEmpty());
    char pattern[] = "/tmp/foldershow-faults-XXXXXX";
    QVERIFY(::mkdtemp(pattern));
    m_root = pattern;
    m_pictures = m_root + "/pictures";
    m_music = m_root + "/music";
    QVERIFY(::mkdir(m_pictures.c_str(), 0755) == 0);
    QVERIFY(::mkdir(m_music.c_str(), 0755) == 0);
    const QByteArray png = corpus::encodePicture("png", 64, 48, Qt::red);
    char name[64];
    for (int i = 0; i < kPictures; ++i) {
        std::snprintf(name, sizeof name, "/%02d.png", i);
        corpus::writeBytes(m_pictures + name, png);
    }
    const QByteArray tone = corpus::toneMp3(440, kTrackSeconds);
    QVERIFY(!tone.isEmpty());
    for (int i = 0; i < kTracks; ++i) {
        std::snprintf(name, sizeof name, "/%02d.mp3", i);
        corpus::writeBytes(m_music + name, tone);
    }
}

// The server is killed half way through the first track, stays away for a
// while and is started again with its own command line. The show must go on
// through it all, the process must idle while the server is away, and a
// track started after its return must play, and be heard.
void TstFaults::soundServerGoesAwayAndComesBack() {
    QVERIFY(serverRunning());
    const pid_t server = serverPid();

    corpus::ShowRig rig(corpus::ShowRig::Clock::Real);
    rig.playAll({m_pictures}, {m_music});
    QVERIFY(rig.showRunning());
    QVERIFY(rig.pumpUntil([] { return !sinkInputs().isEmpty(); }, 10000));
    rig.pumpUntil([] { return false; }, 700);

    rig.stalls().setPhase("server gone");
    QCOMPARE(::kill(server, SIGKILL), 0);
    QVERIFY(rig.pumpUntil([&] { return !alive(server); }, 5000));
    const long drawnAtKill = rig.log().drawn();
    const int trackAtKill = rig.musicIndex();
    const double cpuAtKill = cpuSeconds();
    const double wallAtKill = corpus::nowMs();
    rig.pumpUntil([] { return false; }, int(kOutageMs));
    const double cpuShare = (cpuSeconds() - cpuAtKill) / ((corpus::nowMs() - wallAtKill) / 1000);
    const long drawnInOutage = rig.log().drawn() - drawnAtKill;
    const int trackAtReturn = rig.musicIndex();
    const int tracksInOutage = trackAtReturn - trackAtKill;
    const int tracksAllowed = int(kOutageMs / 1000 / kTrackSeconds) + 1;
    qInfo("server gone for %.0f ms: %.0f%% of a processor, %ld slides drawn, tracks %d to %d of "
          "%d (at most %d would keep time)",
          kOutageMs, cpuShare * 100, drawnInOutage, trackAtKill, trackAtReturn, kTracks,
          tracksAllowed);
    QVERIFY2(cpuShare < kMostCpuShare, "busy while the sound server is gone");
    QVERIFY2(tracksInOutage <= tracksAllowed,
             "the playlist ran ahead of its tracks while the sound server was gone");
    QVERIFY2(drawnInOutage >= 2, "the show stopped with the sound server");
    QVERIFY(rig.showRunning());

    rig.stalls().setPhase("server back");
    QVERIFY(serverRunning());
    const double back = corpus::nowMs();

    const QString wav = QString::fromStdString(m_root) + "/after.wav";
    QProcess recorder;
    recorder.start("parecord",
                   {"--latency-msec=50", "--device=" + qEnvironmentVariable("NULLSINK_MONITOR"),
                    "--format=s16le", "--rate=44100", "--channels=1", "--file-format=wav", wav});
    QVERIFY(recorder.waitForStarted(5000));

    QVERIFY2(rig.pumpUntil([&] { return rig.musicIndex() >= kTracks; }, 60000),
             "the music stopped");
    recorder.terminate();
    QVERIFY(recorder.waitForFinished(5000));

    // The tracks that started after the server came back, and how long each ran.
    const std::vector<corpus::LogLine> starts = rig.log().starting("stop path=");
    int playedAfter = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const double end = i + 1 < starts.size() ? starts[i + 1].ms : corpus::nowMs();
        if (starts[i].ms >= back && end - starts[i].ms >= kTrackSeconds * 1000 * 0.8) {
            ++playedAfter;
        }
    }
    const auto recording = testing_support::readWav(wav);
    QVERIFY(recording.has_value());
    int loud = 0;
    for (const testing_support::Window& window : testing_support::windowsOf(*recording, 0.05)) {
        loud += window.rms > 0.05 ? 1 : 0;
    }
    qInfo("after the server came back: %d tracks played through, %.1f s heard; longest stall "
          "%.1f ms (%s)",
          playedAfter, loud * 0.05, rig.stalls().longestMs(), rig.stalls().longestPhase().c_str());
    QVERIFY2(playedAfter >= 1, "no track played after the sound server came back");
    QVERIFY2(loud * 0.05 >= kTrackSeconds * 0.5, "nothing was heard after the server came back");
    QVERIFY(rig.stalls().longestMs() < 1000); // a hang, not a speed goal
}

// Closing the main window in the middle of a show, music playing, ends the
// application: the event loop returns, the controller is told, and once the
// window and its parts are gone no sound is left playing.
void TstFaults::mainWindowClosedDuringTheShow() {
    QVERIFY(serverRunning());
    platform::qt::RealServices real;
    corpus::TimedLog log(true);
    platform::fake::FakeChooserFactory choosers;
    platform::Services services = platform::services();
    services.log = &log;
    services.choosers = &choosers;
    const platform::Services previous = platform::installServices(services);

    platform::ApplicationParts parts;
    parts.makeView = [](std::string_view, const platform::Rect& frame) {
        return std::unique_ptr<platform::View>(ImagePain::initWithFrame(frame));
    };
    parts.makeDelegate = [] { return std::make_unique<AppDelegate>(); };
    auto assembly = std::make_unique<platform::qt::MainWindowAssembly>(parts);
    assembly->launch();
    QVERIFY(QTest::qWaitForWindowExposed(&assembly->window()));

    choosers.answers.push_back({platform::FolderChooser::kOK, {m_music}});
    assembly->delegate().performAction("SelectMusic", nullptr);
    choosers.answers.push_back({platform::FolderChooser::kOK, {m_pictures}});
    assembly->delegate().performAction("SelectImage", nullptr);
    QAbstractButton* playAll = nullptr;
    for (QAbstractButton* button : assembly->window().findChildren<QAbstractButton*>()) {
        if (button->property("action").toString() == "PlayAll") {
            playAll = button;
        }
    }
    QVERIFY(playAll);
    playAll->click();
    platform::qt::ViewWidget* show = assembly->viewWidget("ImgPain");
    QVERIFY(show);
    // The walks run off the main thread; the show starts on their answer.
    QTRY_VERIFY_WITH_TIMEOUT(show->isInFullScreenMode(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!sinkInputs().isEmpty(), 10000);

    QTimer::singleShot(1500, &assembly->window(), [&] { assembly->window().close(); });
    // Should the close not end the loop, this does, and the test fails.
    QTimer::singleShot(15000, &assembly->window(), [] { QCoreApplication::exit(99); });
    const double closing = corpus::nowMs();
    const int status = assembly->run();
    qInfo("event loop left %.0f ms after the close", corpus::nowMs() - closing - 1500);
    QCOMPARE(status, 0);
    assembly.reset();
    const long startsAtExit = log.trackStarts();

    QTRY_VERIFY_WITH_TIMEOUT(sinkInputs().isEmpty(), 5000);
    // Longer than a track: nothing starts again.
    QTest::qWait(int(kTrackSeconds * 1000) + 500);
    QCOMPARE(log.trackStarts(), startsAtExit);
    QVERIFY(sinkInputs().isEmpty());
    platform::installServices(previous);
}

void TstFaults::cleanupTestCase() {
    // The server this test started; with-pulse stops its own.
    if (m_restarted > 0 && alive(m_restarted)) {
        ::kill(m_restarted, SIGTERM);
    }
    if (!m_root.empty()) {
        corpus::removeTree(m_root);
    }
}

QTEST_MAIN(TstFaults)
#include "tst_faults.moc"
