// The playlist player on the real platform: a music folder walked from disk,
// played by mp3Player through GStreamer into a PulseAudio null sink whose
// monitor is recorded, and the recording checked for the tracks' tones in
// turn. Run through tests/tools/with-pulse, which provides the server.

#include "corpus/oddmp3.h"
#include "e2e/soundrecording.h"
#include "music/mp3player.h"
#include "music/mp3player_testing.h"
#include "platform/log.h"
#include "platform/mp3fixture.h"
#include "platform/qt/runtime/realservices.h"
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
#include <utility>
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
    explicit LogRecorder(platform::LogSink* next, QString recording = {})
        : m_next(next), m_recording(std::move(recording)) {
        m_clock.start();
    }
    void write(std::string_view message) override {
        lines.emplace_back(message);
        times += QByteArray::number(m_clock.elapsed()) + " ms ";
        elapsed.push_back(m_clock.elapsed());
        recorded.push_back(m_recording.isEmpty() ? 0 : QFileInfo(m_recording).size());
        if (m_next) {
            m_next->write(message);
        }
    }
    std::vector<std::string> lines;
    QByteArray times; // when each line came, for the messages
    std::vector<qint64> elapsed;
    // How big the recording was when each line came: where in it the line
    // stands.
    std::vector<qint64> recorded;

private:
    QElapsedTimer m_clock;

    platform::LogSink* m_next;
    QString m_recording;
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

// The latency the recorder asks of the monitor: 50 ms, or the slow sink's
// under WITH_PULSE_LATENCY_MS.
int recorderLatencyMs() {
    const int asked = qEnvironmentVariableIntValue("NULLSINK_LATENCY_MS");
    return asked > 0 ? asked : 50;
}

// Starts recording the null sink's monitor into wav, mono at kRecordRate,
// and waits until the recorder writes what it hears, so that no sound is
// missed.
bool startRecorder(QProcess& recorder, const QString& wav) {
    recorder.start("parecord", {"--latency-msec=" + QString::number(recorderLatencyMs()),
                                "--device=" + qEnvironmentVariable("NULLSINK_MONITOR"),
                                "--format=s16le", "--rate=" + QString::number(kRecordRate),
                                "--channels=1", "--file-format=wav", wav});
    if (!recorder.waitForStarted(5000)) {
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (listSourceOutputs().isEmpty()) {
        if (waited.elapsed() > 10000) {
            return false;
        }
        QTest::qWait(20);
    }
    // Connected is not yet recording: a recorder that reads in big blocks
    // writes nothing until its first block, and sound before that is lost.
    while (fileSize(wav) < 44 + kRecordRate * 2 / 10) {
        if (waited.elapsed() > 15000) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// Records on for at least seconds more than it holds now, plus two of the
// recorder's blocks (a slow sink's recorder gets its sound a block late),
// then stops it.
bool stopRecorderAfter(QProcess& recorder, const QString& wav, double seconds) {
    const qint64 wanted =
        fileSize(wav) + static_cast<qint64>((seconds + 2.0 * recorderLatencyMs() / 1000.0) *
                                            kRecordRate * 2); // two bytes a sample
    QElapsedTimer waited;
    waited.start();
    while (fileSize(wav) < wanted && waited.elapsed() < 20000) {
        QTest::qWait(20);
    }
    recorder.terminate();
    return recorder.waitForFinished(5000) && fileSize(wav) >= wanted;
}

// Writes each file; true when all were written.
bool writeFiles(const std::vector<std::pair<std::string, QByteArray>>& files) {
    for (const auto& [path, bytes] : files) {
        std::ofstream out(path, std::ios::binary);
        out << bytes.toStdString();
        if (!out.good()) {
            return false;
        }
    }
    return true;
}

// Samples of a recording's position from its size in bytes (a 44-byte WAV
// header, two bytes a sample).
std::size_t sampleAt(qint64 bytes) {
    return bytes > 44 ? static_cast<std::size_t>((bytes - 44) / 2) : 0;
}

// Plays folder through a new player and waits until its list is done.
bool playFolderThrough(const std::string& folder, std::int32_t count, int timeoutMs) {
    auto player = std::make_unique<mp3Player>();
    if (!player->set1stMusic({folder}, false)) {
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (player->isPlaying() || mp3PlayerTesting::currentMusicIndex() < count) {
        if (waited.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(10);
    }
    // The player lives on while its last track's last moments sound: a
    // player that is dropped falls silent.
    QTest::qWait(500 + recorderLatencyMs());
    return true;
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
        QVERIFY(startRecorder(recorder, wav));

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

    // Odd files, each followed by a good tone: whatever a file holds, the
    // tone after it is heard within the file's own sound plus a second, and
    // the lines of every track come in order.
    void oddFilesGiveWayInTime() {
        const QString folder = m_dir.filePath("odd");
        QVERIFY(QDir().mkpath(folder));
        const std::vector<testing_support::OddMp3> odd = testing_support::makeOddMp3s(m_dir.path());
        QVERIFY2(!odd.empty(), "sox could not make the odd files");
        const std::string tonePath = QFile::encodeName(m_dir.filePath("tone880.mp3")).toStdString();
        QVERIFY(testing_support::makeToneMp3(tonePath, 880, 0.5));
        const QByteArray tone = readAllOf(QByteArray::fromStdString(tonePath));
        const std::string folderBytes = QFile::encodeName(folder).toStdString();
        std::vector<std::pair<std::string, QByteArray>> files;
        int timeoutMs = 10000;
        for (std::size_t i = 0; i < odd.size(); ++i) {
            const std::string number =
                QByteArray::number(qulonglong(i + 1)).rightJustified(2, '0').toStdString();
            files.emplace_back(folderBytes + "/" + number + " a " + odd[i].name + ".mp3",
                               odd[i].bytes);
            files.emplace_back(folderBytes + "/" + number + " b tone.mp3", tone);
            timeoutMs += odd[i].soundMs + 1000 + 1000;
        }
        QVERIFY(writeFiles(files));

        const QString wav = m_dir.filePath("odd.wav");
        QProcess recorder;
        QVERIFY(startRecorder(recorder, wav));
        LogRecorder log(platform::services().log, wav);
        platform::Services recorded = platform::services();
        recorded.log = &log;
        const ServicesInstalled logRecorded(recorded);
        const bool done =
            playFolderThrough(folderBytes, static_cast<std::int32_t>(files.size()), timeoutMs);
        QVERIFY(stopRecorderAfter(recorder, wav, 0.3));
        QVERIFY2(done, "the list did not play through; log lines at " + log.times);

        std::vector<std::string> expectedLog{"GetAllJpg dir: " + folderBytes,
                                             "set1stMusic path=" + files.front().first};
        for (std::size_t i = 1; i < files.size(); ++i) {
            expectedLog.push_back("stop path=" + files[i].first);
        }
        QCOMPARE(log.lines, expectedLog);

        const auto recording = testing_support::readWav(wav);
        QVERIFY2(recording, "the recording is not a 16-bit WAV file");
        // The good tones: runs of 880 Hz windows of at least 0.3 s.
        std::vector<std::size_t> toneStarts;
        QByteArray shown = "recording in windows of 50 ms (.=quiet l=440 Hz h=880 Hz x=other): ";
        std::size_t run = 0;
        const auto windows = testing_support::windowsOf(*recording, kWindowSeconds);
        const auto windowSamples = static_cast<std::size_t>(kWindowSeconds * kRecordRate);
        for (std::size_t w = 0; w <= windows.size(); ++w) {
            const bool high = w < windows.size() && toneOf(windows[w]) == Tone::High;
            if (w < windows.size()) {
                shown += ".lhx"[static_cast<int>(toneOf(windows[w]))];
            }
            if (high) {
                ++run;
                continue;
            }
            if (run * kWindowSeconds >= 0.3) {
                toneStarts.push_back((w - run) * windowSamples);
            }
            run = 0;
        }
        QVERIFY2(toneStarts.size() == odd.size(),
                 QByteArray::number(qulonglong(toneStarts.size())) + " tones heard of " +
                     QByteArray::number(qulonglong(odd.size())) + "; " + shown);

        QByteArray late;
        for (std::size_t i = 0; i < odd.size(); ++i) {
            // Lines: the walk's, then an odd file and its tone in turn.
            const std::size_t oddLine = 1 + 2 * i;
            const qint64 nextAfterMs = log.elapsed[oddLine + 1] - log.elapsed[oddLine];
            // Where the odd file started in the recording, and when its tone
            // was heard after that; the recorder's own latency aside.
            const double heardAfter =
                (double(toneStarts[i]) - double(sampleAt(log.recorded[oddLine]))) / kRecordRate;
            qInfo("%-45s next track after %5lld ms, its tone heard after %5.0f ms (the file holds "
                  "%d ms of sound)",
                  odd[i].name, static_cast<long long>(nextAfterMs), heardAfter * 1000,
                  odd[i].soundMs);
            const double allowed = odd[i].soundMs + 1000;
            if (nextAfterMs > allowed || heardAfter * 1000 > allowed + 300) {
                late += QByteArray(odd[i].name) + ": next track after " +
                        QByteArray::number(nextAfterMs) + " ms, heard after " +
                        QByteArray::number(heardAfter * 1000, 'f', 0) + " ms; ";
            }
        }
        QVERIFY2(late.isEmpty(), late + shown);
    }

    // Three sweeps, each heard whole from its start to its end frequency,
    // one after another with no more silence between them than the files
    // hold and a little; also on a slow sink.
    void sweepsSoundWholeOneAfterAnother() {
        const QString folder = m_dir.filePath("sweeps");
        QVERIFY(QDir().mkpath(folder));
        const std::string folderBytes = QFile::encodeName(folder).toStdString();
        struct Sweep {
            int from, to;
        };
        const std::vector<Sweep> sweeps{{300, 600}, {700, 1400}, {1600, 3200}};
        std::vector<double> ownLead, ownTrail, ownSound;
        for (std::size_t i = 0; i < sweeps.size(); ++i) {
            const QString name = folder + QString("/sweep%1.mp3").arg(i + 1);
            // A tenth of a second of silence after each sweep.
            QVERIFY(testing_support::makeSweepMp3(QFile::encodeName(name).toStdString(),
                                                  sweeps[i].from, sweeps[i].to, 2.0, 0.1));
            const auto decoded = decode(name);
            QVERIFY(decoded);
            QVERIFY(QFile::remove(name + ".wav"));
            ownLead.push_back(testing_support::leadingQuiet(*decoded, kQuietSample));
            ownTrail.push_back(testing_support::trailingQuiet(*decoded, kQuietSample));
            ownSound.push_back(testing_support::secondsOf(*decoded, decoded->samples.size()) -
                               ownLead.back() - ownTrail.back());
        }

        const QString wav = m_dir.filePath("sweeps.wav");
        QProcess recorder;
        QVERIFY(startRecorder(recorder, wav));
        const bool done = playFolderThrough(folderBytes, 3, 30000);
        QVERIFY(stopRecorderAfter(recorder, wav, 0.3));
        QVERIFY(done);

        const auto recording = testing_support::readWav(wav);
        QVERIFY(recording);
        // Each file ends in silence of its own (see above): the sweeps are
        // told apart by it even where the next starts a little early.
        const auto sounds =
            testing_support::soundStretches(*recording, kQuietSample, kSplitSeconds);
        QByteArray measured;
        for (const auto& sound : sounds) {
            measured +=
                QByteArray::number(testing_support::secondsOf(*recording, sound.begin), 'f', 3) +
                "-" +
                QByteArray::number(testing_support::secondsOf(*recording, sound.end), 'f', 3) +
                " s; ";
        }
        QVERIFY2(sounds.size() == sweeps.size(), "sounds at " + measured);
        const auto edge = static_cast<std::size_t>(0.05 * kRecordRate);
        for (std::size_t i = 0; i < sweeps.size(); ++i) {
            const auto& sound = sounds[i];
            const double heard = testing_support::secondsOf(*recording, sound.end - sound.begin);
            const double startHz =
                testing_support::pitchOf(*recording, {sound.begin, sound.begin + edge});
            const double endHz =
                testing_support::pitchOf(*recording, {sound.end - edge, sound.end});
            const QByteArray what = "sweep " + QByteArray::number(qulonglong(i + 1)) + ": heard " +
                                    QByteArray::number(heard, 'f', 3) + " s of " +
                                    QByteArray::number(ownSound[i], 'f', 3) + " s, from " +
                                    QByteArray::number(startHz, 'f', 0) + " Hz to " +
                                    QByteArray::number(endHz, 'f', 0) + " Hz; sounds at " +
                                    measured;
            qInfo("%s", what.constData());
            QVERIFY2(std::abs(heard - ownSound[i]) < kLengthTolerance, what);
            QVERIFY2(std::abs(startHz - sweeps[i].from) < sweeps[i].from * 0.1, what);
            QVERIFY2(std::abs(endHz - sweeps[i].to) < sweeps[i].to * 0.1, what);
            if (i > 0) {
                // Negative: the next began within the silence the files hold.
                const double gap = testing_support::secondsOf(*recording, sound.begin) -
                                   testing_support::secondsOf(*recording, sounds[i - 1].end) -
                                   ownTrail[i - 1] - ownLead[i];
                qInfo("gap before sweep %zu: %.1f ms beyond the files' own silence", i + 1,
                      gap * 1000);
                // Generous: the gap's goal is the benchmark's. A slow sink now
                // and then puts a new stream up to half its latency late.
                const double allowed = 0.25 + 0.6 * recorderLatencyMs() / 1000.0;
                QVERIFY2(gap < allowed && gap > -0.1, what);
            }
        }
    }

    // A long tone keeps its end when the recorder reads the sink in big
    // blocks: the next track starts while it still sounds, and its end is
    // not silenced before the sink has played it.
    void longToneKeepsItsEnd() {
        const QString folder = m_dir.filePath("long");
        QVERIFY(QDir().mkpath(folder));
        const std::string folderBytes = QFile::encodeName(folder).toStdString();
        QVERIFY(testing_support::makeToneMp3(folderBytes + "/1 long.mp3", 500, 4.0));
        QVERIFY(testing_support::makeToneMp3(folderBytes + "/2 next.mp3", 880, 1.0));
        const auto decoded = decode(folder + "/1 long.mp3");
        QVERIFY(decoded);
        QVERIFY(QFile::remove(folder + "/1 long.mp3.wav"));
        const double own = testing_support::secondsOf(*decoded, decoded->samples.size()) -
                           testing_support::leadingQuiet(*decoded, kQuietSample) -
                           testing_support::trailingQuiet(*decoded, kQuietSample);

        const QString wav = m_dir.filePath("long.wav");
        QProcess recorder;
        QVERIFY(startRecorder(recorder, wav));
        const bool done = playFolderThrough(folderBytes, 2, 30000);
        QVERIFY(stopRecorderAfter(recorder, wav, 0.3));
        QVERIFY(done);
        const auto recording = testing_support::readWav(wav);
        QVERIFY(recording);
        const auto sounds =
            testing_support::soundStretches(*recording, kQuietSample, kSplitSeconds);
        QVERIFY2(sounds.size() == 2, QByteArray::number(qulonglong(sounds.size())) + " sounds");
        const double heard =
            testing_support::secondsOf(*recording, sounds[0].end - sounds[0].begin);
        const double hz = testing_support::pitchOf(*recording, sounds[0]);
        const QByteArray what = "heard " + QByteArray::number(heard, 'f', 3) + " s of " +
                                QByteArray::number(own, 'f', 3) + " s at " +
                                QByteArray::number(hz, 'f', 0) + " Hz";
        qInfo("long tone: %s", what.constData());
        QVERIFY2(std::abs(hz - 500) < 20, what);
        QVERIFY2(std::abs(heard - own) < kLengthTolerance, what);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    platform::qt::RealServices services;
    TstAudioReal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audio_real.moc"
