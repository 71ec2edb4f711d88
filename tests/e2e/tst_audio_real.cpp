// The playlist player on the real platform: a music folder walked from disk,
// played by mp3Player through Qt Multimedia into a PulseAudio null sink whose
// monitor is recorded, and the recording checked for the tracks' tones in
// turn. Run through tests/tools/with-pulse, which provides the server.

#include "e2e/soundrecording.h"
#include "music/mp3player.h"
#include "music/mp3player_testing.h"
#include "platform/log.h"
#include "platform/mp3fixture.h"
#include "platform/qt/realservices.h"
#include "platform/services.h"

#include <QApplication>
#include <QByteArrayList>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kRecordRate = 44100;
constexpr double kWindowSeconds = 0.05;
constexpr double kLoud = 0.05; // RMS of a window that holds sound
constexpr float kQuietSample = 0.02F;
// Quiet that parts two sounds: longer than a tone's own zero crossings, and
// shorter than the silence the fixtures hold at their ends.
constexpr double kSplitSeconds = 0.02;
// How far a sound's length may be from its file's: the recorder's and the
// decoder's edges.
constexpr double kLengthTolerance = 0.04;

// Keeps every log line, and passes it on to the real log.
class LogRecorder : public platform::LogSink {
public:
    explicit LogRecorder(platform::LogSink* next) : m_next(next) { m_clock.start(); }
    void write(std::string_view message) override {
        lines.emplace_back(message);
        times += QByteArray::number(m_clock.elapsed()) + " ms ";
        if (m_next) {
            m_next->write(message);
        }
    }
    std::vector<std::string> lines;
    QByteArray times; // when each line came, for the messages

private:
    QElapsedTimer m_clock;

    platform::LogSink* m_next;
};

// Installs services for its lifetime, the previous ones again after it.
class ServicesInstalled {
public:
    explicit ServicesInstalled(const platform::Services& services)
        : m_previous(platform::installServices(services)) {}
    ~ServicesInstalled() { platform::installServices(m_previous); }
    ServicesInstalled(const ServicesInstalled&) = delete;
    ServicesInstalled& operator=(const ServicesInstalled&) = delete;

private:
    platform::Services m_previous;
};

enum class Tone { Quiet, Low, High, Other };

Tone toneOf(const testing_support::Window& window) {
    if (window.rms < kLoud) {
        return Tone::Quiet;
    }
    if (window.hertz > 400 && window.hertz < 480) {
        return Tone::Low;
    }
    if (window.hertz > 820 && window.hertz < 940) {
        return Tone::High;
    }
    return Tone::Other;
}

QString listSourceOutputs() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "source-outputs"});
    if (!pactl.waitForFinished(5000)) {
        pactl.kill();
        pactl.waitForFinished(1000);
        return {};
    }
    return QString::fromLocal8Bit(pactl.readAllStandardOutput()).trimmed();
}

qint64 fileSize(const QString& path) {
    return QFileInfo(path).size();
}

} // namespace

class TstAudioReal : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_low;        // 440 Hz, 1 s
    QByteArray m_high;       // 880 Hz, 1 s
    double m_ownSilence = 0; // trailing silence of the low tone + leading of the high one
    double m_lowSound = 0;   // seconds of sound in each file, without its silent edges
    double m_highSound = 0;

    static QByteArray readAllOf(const QByteArray& path) {
        QFile file(QFile::decodeName(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The silence at the edges of a fixture, as decoded by sox.
    static std::optional<testing_support::Recording> decode(const QString& mp3) {
        const QString wav = mp3 + ".wav";
        if (QProcess::execute("sox", {"-q", mp3, "-b", "16", wav}) != 0) {
            return std::nullopt;
        }
        return testing_support::readWav(wav);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("NULLSINK_MONITOR"),
                 "run this test through tests/tools/with-pulse");
        QVERIFY(m_dir.isValid());
        const std::string dir = QFile::encodeName(m_dir.path()).toStdString();
        QVERIFY(testing_support::makeToneMp3(dir + "/low.mp3", 440, 1.0));
        QVERIFY(testing_support::makeToneMp3(dir + "/high.mp3", 880, 1.0));
        m_low = readAllOf(QFile::encodeName(m_dir.filePath("low.mp3")));
        m_high = readAllOf(QFile::encodeName(m_dir.filePath("high.mp3")));
        QVERIFY(!m_low.isEmpty() && !m_high.isEmpty());

        const auto low = decode(m_dir.filePath("low.mp3"));
        const auto high = decode(m_dir.filePath("high.mp3"));
        QVERIFY(low && high);
        m_ownSilence = testing_support::trailingQuiet(*low, kQuietSample) +
                       testing_support::leadingQuiet(*high, kQuietSample);
        auto soundOf = [](const testing_support::Recording& decoded) {
            return testing_support::secondsOf(decoded, decoded.samples.size()) -
                   testing_support::leadingQuiet(decoded, kQuietSample) -
                   testing_support::trailingQuiet(decoded, kQuietSample);
        };
        m_lowSound = soundOf(*low);
        m_highSound = soundOf(*high);
    }

    void tracksSoundInTurnThroughTheSink_data() {
        // Each entry: file name (bytes) '=' what it holds.
        QTest::addColumn<QByteArrayList>("layout");
        QTest::newRow("two tracks") << QByteArrayList{"01 low.mp3=low", "02 high.mp3=high"};
        QTest::newRow("broken tracks between two good ones")
            << QByteArrayList{"01 low.mp3=low", "02 text.mp3=text", "03 empty.mp3=empty",
                              "04 h\xe9gh, not UTF-8.mp3=high"};
    }

    // Both good tracks are heard, the low one first, each whole, and nothing
    // after the end of the list; broken ones are passed over through stop,
    // as their log lines show.
    void tracksSoundInTurnThroughTheSink() {
        QFETCH(QByteArrayList, layout);

        const QString folder = m_dir.filePath(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        const std::string folderBytes = QFile::encodeName(folder).toStdString();
        std::vector<std::string> paths;
        for (const QByteArray& entry : layout) {
            const qsizetype eq = entry.lastIndexOf('=');
            const std::string path = folderBytes + "/" + entry.left(eq).toStdString();
            const QByteArray kind = entry.mid(eq + 1);
            std::ofstream out(path, std::ios::binary);
            if (kind == "low") {
                out << m_low.toStdString();
            } else if (kind == "high") {
                out << m_high.toStdString();
            } else if (kind == "text") {
                out << "not an MP3 at all, only a line of text\n";
            }
            QVERIFY(out.good());
            paths.push_back(path);
        }
        // QTemporaryDir removes by text paths and would miss a name that is
        // not valid UTF-8.
        const std::unique_ptr<std::vector<std::string>, void (*)(std::vector<std::string>*)>
            removeFiles(&paths, [](std::vector<std::string>* made) {
                for (const std::string& path : *made) {
                    std::remove(path.c_str());
                }
            });

        // The recorder first: once it is connected, no sound can be missed.
        const QString wav = folder + "/rec.wav";
        QProcess recorder;
        recorder.start("parecord",
                       {"--latency-msec=50", "--device=" + qEnvironmentVariable("NULLSINK_MONITOR"),
                        "--format=s16le", "--rate=" + QString::number(kRecordRate), "--channels=1",
                        "--file-format=wav", wav});
        QVERIFY(recorder.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!listSourceOutputs().isEmpty(), 10000);

        LogRecorder log(platform::services().log);
        platform::Services recorded = platform::services();
        recorded.log = &log;
        const ServicesInstalled logRecorded(recorded);

        // The player lives until the recording is over: a player that is
        // dropped falls silent, also in the last moments of its last track.
        auto player = std::make_unique<mp3Player>();
        QVERIFY(player->set1stMusic({folderBytes}, false));
        QVERIFY(player->isPlaying());
        const auto count = static_cast<std::int32_t>(layout.size());
        QTRY_VERIFY_WITH_TIMEOUT(
            !player->isPlaying() && mp3PlayerTesting::currentMusicIndex() >= count, 30000);

        // Half a second more of recording, to show that nothing follows.
        const qint64 endSize = fileSize(wav);
        const qint64 halfSecond = kRecordRate * 2 / 2; // two bytes a sample
        QTRY_VERIFY_WITH_TIMEOUT(fileSize(wav) >= endSize + halfSecond, 10000);
        recorder.terminate();
        QVERIFY(recorder.waitForFinished(5000));
        player.reset();

        std::vector<std::string> expectedLog{"GetAllJpg dir: " + folderBytes,
                                             "set1stMusic path=" + paths.front()};
        for (std::size_t i = 1; i < paths.size(); ++i) {
            expectedLog.push_back("stop path=" + paths[i]);
        }
        QCOMPARE(log.lines, expectedLog);

        const auto recording = testing_support::readWav(wav);
        QVERIFY2(recording, "the recording is not a 16-bit WAV file");
        QCOMPARE(recording->rate, kRecordRate);
        // For the messages: the recording as a row of 50 ms windows.
        QByteArray shown = "recording in windows of 50 ms (.=quiet l=440 Hz h=880 Hz x=other): ";
        for (const auto& window : testing_support::windowsOf(*recording, kWindowSeconds)) {
            shown += ".lhx"[static_cast<int>(toneOf(window))];
        }

        // Exactly two sounds, the low tone and then the high one, each as long
        // as its file's sound (neither cut short nor broken up), and nothing
        // after them to the end of the recording.
        const auto sounds =
            testing_support::soundStretches(*recording, kQuietSample, kSplitSeconds);
        QVERIFY2(sounds.size() == 2, QByteArray::number(static_cast<qulonglong>(sounds.size())) +
                                         " sounds; log lines at " + log.times + "; " + shown);
        auto seconds = [&](std::size_t samples) {
            return testing_support::secondsOf(*recording, samples);
        };
        const double lowHz = testing_support::pitchOf(*recording, sounds[0]);
        const double highHz = testing_support::pitchOf(*recording, sounds[1]);
        const double lowLength = seconds(sounds[0].end - sounds[0].begin);
        const double highLength = seconds(sounds[1].end - sounds[1].begin);
        const QByteArray measured =
            QByteArray("sounds of ") + QByteArray::number(lowLength, 'f', 3) + " s at " +
            QByteArray::number(lowHz, 'f', 0) + " Hz and " +
            QByteArray::number(highLength, 'f', 3) + " s at " + QByteArray::number(highHz, 'f', 0) +
            " Hz; log lines at " + log.times + "; " + shown;
        QVERIFY2(std::abs(lowHz - 440) < 20 && std::abs(highHz - 880) < 30, measured);
        QVERIFY2(std::abs(lowLength - m_lowSound) < kLengthTolerance, measured);
        QVERIFY2(std::abs(highLength - m_highSound) < kLengthTolerance, measured);
        QVERIFY2(seconds(recording->samples.size() - sounds[1].end) >= 0.3,
                 "the recording ends too soon after the last track: " + measured);

        // Not a pass condition: how long the change of track was silent,
        // beyond the silence the two files hold themselves.
        const double gap = seconds(sounds[1].begin - sounds[0].end);
        qInfo("track_gap_ms: %.1f (silence %.1f ms, of which the files hold %.1f ms)",
              (gap - m_ownSilence) * 1000.0, gap * 1000.0, m_ownSilence * 1000.0);
        qInfo("%s", measured.constData());
    }
};

int main(int argc, char** argv) {
    // Qt's FFmpeg media back end crashes without a sound device.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    platform::qt::RealServices services;
    TstAudioReal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audio_real.moc"
