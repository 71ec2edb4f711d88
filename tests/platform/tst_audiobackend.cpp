// The Qt audio back end on its own, on the null sink of the sound server that
// tests/tools/with-pulse starts for it: timed by its ends, and with what the
// sink played recorded off its monitor, so that a track that fails silently
// does not pass for one that played. (The whole player is recorded in
// tests/e2e/tst_audio_real.cpp.)

#include "e2e/soundrecording.h"
#include "platform/mp3fixture.h"
#include "platform/qt/audio/mp3duration.h"
#include "platform/qt/audio/qtaudiobackend.h"
#include "platform/sinkrecording.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEndTimeoutMs = 10000;

// Counts ends, and notes one that arrives while the test is inside a call
// into the output: ends must come later, from the event loop.
class Listener : public platform::AudioOutputListener {
public:
    void trackEnded() override {
        ++ends;
        if (insideCall) {
            ++endsInsideCall;
        }
    }

    int ends = 0;
    int endsInsideCall = 0;
    bool insideCall = false;
};

using namespace testing_support;

// The loudness of a steady tone: the root mean square over the middle half
// of the first sound, clear of its edges; 0 when nothing sounded.
double levelOf(const testing_support::Recording& recording) {
    const std::vector<Heard> sounds = soundsIn(recording);
    if (sounds.empty()) {
        return 0;
    }
    const std::size_t quarter = (sounds[0].end - sounds[0].begin) / 4;
    double energy = 0;
    for (std::size_t i = sounds[0].begin + quarter; i < sounds[0].end - quarter; ++i) {
        energy += double(recording.samples[i]) * recording.samples[i];
    }
    const auto count =
        double(std::max<std::size_t>(1, sounds[0].end - sounds[0].begin - 2 * quarter));
    return std::sqrt(energy / count);
}

// The root mean square over [begin, end) of the recording.
double rmsOver(const testing_support::Recording& recording, std::size_t begin, std::size_t end) {
    double energy = 0;
    end = std::min(end, recording.samples.size());
    for (std::size_t i = begin; i < end; ++i) {
        energy += double(recording.samples[i]) * recording.samples[i];
    }
    return end > begin ? std::sqrt(energy / double(end - begin)) : 0;
}

class Output {
public:
    Output() : m_output(m_backend.createOutput(listener)) {}

    bool load(const std::string& path) {
        listener.insideCall = true;
        const bool loaded = m_output->load(path);
        listener.insideCall = false;
        return loaded;
    }
    void play() {
        listener.insideCall = true;
        m_output->play();
        listener.insideCall = false;
    }
    void halt() { m_output->halt(); }
    void fadeOut() { m_output->fadeOut(); }
    void pause() { m_output->pause(); }
    void resume() { m_output->resume(); }
    bool isPaused() const { return m_output->isPaused(); }
    bool isPlaying() const { return m_output->isPlaying(); }
    std::int64_t positionMs() const { return m_output->positionMs(); }
    void destroy() { m_output.reset(); }
    platform::qt::QtAudioBackend& backend() { return m_backend; }

    Listener listener;

private:
    platform::qt::QtAudioBackend m_backend;
    std::unique_ptr<platform::AudioOutput> m_output;
};

} // namespace

class TstAudioBackend : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::string m_short; // 0.5 s
    std::string m_long;  // 1.5 s

    std::string path(const char* name) const {
        return QFile::encodeName(m_dir.path()).toStdString() + "/" + name;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_short = path("short.mp3");
        m_long = path("long.mp3");
        QVERIFY(testing_support::makeToneMp3(m_short, 440, 0.5));
        QVERIFY(testing_support::makeToneMp3(m_long, 880, 1.5));
    }

    // A good track plays for its length, is playing from play() on, ends
    // exactly once, and is heard whole.
    void goodTrackEndsAfterItsLength() {
        SinkRecorder recorder(m_dir.filePath("good.wav"));
        QVERIFY(recorder.start());
        Output out;
        QVERIFY(out.load(m_long));
        QVERIFY(!out.isPlaying());
        QElapsedTimer clock;
        clock.start();
        out.play();
        QVERIFY(out.isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(out.listener.ends, 1, kEndTimeoutMs);
        QVERIFY2(clock.elapsed() >= 1200, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!out.isPlaying());
        QCOMPARE(out.listener.endsInsideCall, 0);
        QByteArray what;
        QVERIFY2(heardOnce(recorder.stop(), 880, 1.5, what), what);
    }

    void badTrackEndsOnceAndTheNextOnePlays_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("loadable");
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("zero bytes") << "empty" << false;
        QTest::newRow("text named .mp3") << "text" << true;
        QTest::newRow("FIFO named .mp3") << "fifo" << false;
        QTest::newRow("folder named .mp3") << "folder" << false;
        QTest::newRow("truncated MP3") << "truncated" << true;
    }

    // A track that cannot play is told as ended once, later, with no hang;
    // and the same output then plays a good track to its end (a player that
    // has failed would fail that one too unless it is made anew).
    void badTrackEndsOnceAndTheNextOnePlays() {
        QFETCH(QString, kind);
        QFETCH(bool, loadable);
        const std::string bad = path(qPrintable(kind + ".mp3"));
        if (kind == "empty") {
            std::ofstream(bad).flush();
        } else if (kind == "text") {
            std::ofstream(bad) << "this is not an MP3 file, only text that says so\n";
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(bad.c_str(), 0600), 0);
        } else if (kind == "folder") {
            QCOMPARE(::mkdir(bad.c_str(), 0700), 0);
        } else if (kind == "truncated") {
            QFile whole(QString::fromStdString(m_long));
            QVERIFY(whole.open(QIODevice::ReadOnly));
            std::ofstream(bad, std::ios::binary) << whole.read(200).toStdString();
        }

        SinkRecorder recorder(m_dir.filePath("bad.wav"));
        QVERIFY(recorder.start());
        Output out;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(out.load(bad), loadable);
        out.play();
        QVERIFY2(clock.elapsed() < 1000, "load and play must not block");
        QCOMPARE(out.listener.ends, 0);
        QTRY_COMPARE_WITH_TIMEOUT(out.listener.ends, 1, kEndTimeoutMs);
        QVERIFY(!out.isPlaying());

        QVERIFY(out.load(m_short));
        clock.restart();
        out.play();
        QVERIFY(out.isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(out.listener.ends, 2, kEndTimeoutMs);
        QVERIFY2(clock.elapsed() >= 400, "the good track failed instead of playing");
        QCOMPARE(out.listener.endsInsideCall, 0);
        QByteArray what;
        QVERIFY2(heardLast(recorder.stop(), 440, 0.5, what), what);
    }

    // A halted track tells nothing, not even after the time it would have
    // ended; and a track loaded over a playing one ends only for itself.
    void haltedAndReplacedTracksTellNothing() {
        Output out;
        QVERIFY(out.load(m_short));
        out.play();
        QTest::qWait(100);
        out.halt();
        QVERIFY(!out.isPlaying());

        QVERIFY(out.load(m_short));
        out.play();
        QTest::qWait(100);
        QVERIFY(out.load(m_long));
        out.play();
        QTRY_COMPARE_WITH_TIMEOUT(out.listener.ends, 1, kEndTimeoutMs);
        QVERIFY(!out.isPlaying());
        QCOMPARE(out.listener.ends, 1);
    }

    // A playlist through one output, moved on from inside each end as the
    // player does: a run of failures is told one by one, and the good track
    // after them plays.
    void runOfFailuresIsToldAndPassed() {
        const std::string text = path("run.mp3");
        std::ofstream(text) << "not MP3 data\n";
        platform::qt::QtAudioBackend backend;
        struct Playlist : platform::AudioOutputListener {
            void trackEnded() override {
                ++ends;
                output->halt();
                if (++next < tracks.size()) {
                    output->load(tracks[next]);
                    output->play();
                }
            }
            std::vector<std::string> tracks;
            std::size_t next = 0;
            int ends = 0;
            std::unique_ptr<platform::AudioOutput> output;
        } playlist;
        playlist.tracks = {m_short, text, text, text, text, m_short};
        SinkRecorder recorder(m_dir.filePath("run.wav"));
        QVERIFY(recorder.start());
        playlist.output = backend.createOutput(playlist);
        QVERIFY(playlist.output->load(playlist.tracks[0]));
        playlist.output->play();
        QTRY_COMPARE_WITH_TIMEOUT(playlist.ends, 6, 3 * kEndTimeoutMs);
        QVERIFY(!playlist.output->isPlaying());
        // Both good tracks came out whole, and nothing from the text.
        const auto recording = recorder.stop();
        QVERIFY(recording);
        const std::vector<Heard> sounds = soundsIn(*recording);
        QVERIFY2(sounds.size() == 2, describe(sounds));
        for (const Heard& sound : sounds) {
            QVERIFY2(std::abs(sound.hertz - 440) < 22 && std::abs(sound.seconds - 0.5) < 0.1,
                     describe(sounds));
        }
    }

    // The hand-over between two tracks, as the player does it from inside
    // the end: the next track is started while the previous one still
    // sounds, so that the change of track leaves no gap (how short the gap
    // is stays a benchmark's figure), and both are heard whole.
    void nextTrackStartsBeforeThePreviousEnds() {
        platform::qt::QtAudioBackend backend;
        SinkRecorder recorder(m_dir.filePath("handover.wav"));
        QVERIFY(recorder.start());
        struct Playlist : platform::AudioOutputListener {
            void trackEnded() override {
                if (++ends == 1) {
                    // Where the recording stands as the next track is
                    // started: it lags what the sink plays, if anything.
                    handedOverAt = recorder->samplesNow();
                    output->halt();
                    output->load(next);
                    output->play();
                }
            }
            SinkRecorder* recorder = nullptr;
            std::string next;
            std::size_t handedOverAt = 0;
            int ends = 0;
            std::unique_ptr<platform::AudioOutput> output;
        } playlist;
        playlist.recorder = &recorder;
        playlist.next = m_long;
        playlist.output = backend.createOutput(playlist);
        QVERIFY(playlist.output->load(m_short));
        playlist.output->play();
        QTRY_COMPARE_WITH_TIMEOUT(playlist.ends, 2, 2 * kEndTimeoutMs);
        const auto recording = recorder.stop();
        QVERIFY(recording);
        const std::vector<Heard> sounds = soundsIn(*recording);
        const QByteArray what =
            describe(sounds) + " handed over at " +
            QByteArray::number(testing_support::secondsOf(*recording, playlist.handedOverAt), 'f',
                               3) +
            " s";
        QVERIFY2(sounds.size() == 2, what);
        QVERIFY2(std::abs(sounds[0].hertz - 440) < 22 && std::abs(sounds[0].seconds - 0.5) < 0.1,
                 what);
        QVERIFY2(std::abs(sounds[1].hertz - 880) < 44 && std::abs(sounds[1].seconds - 1.5) < 0.1,
                 what);
        QVERIFY2(playlist.handedOverAt < sounds[0].end,
                 "the next track was started only after the previous one had ended: " + what);
    }

    void lengthIsReadFromTheFrames_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("expectedMs");
        QTest::newRow("constant bit rate, MPEG-2, mono") << "cbr" << 1500;
        QTest::newRow("variable bit rate (Xing), MPEG-1, stereo") << "vbr" << 2000;
        QTest::newRow("behind an ID3v2 tag") << "tagged" << 1500;
        QTest::newRow("text") << "text" << 0;
        QTest::newRow("an ID3v2 tag alone") << "tag only" << 0;
        QTest::newRow("a Xing header claiming 20 minutes over 2 s") << "stale xing" << 2000;
        QTest::newRow("cut in half") << "half" << 1000;
    }

    // The length of a track that cannot be played, which it then takes in
    // silence: from the file's frames, as the sound server plays no part.
    void lengthIsReadFromTheFrames() {
        QFETCH(QString, kind);
        QFETCH(int, expectedMs);
        const std::string file = path(qPrintable("length " + kind + ".mp3"));
        // An ID3v2.3 tag of 1000 bytes: its size, 7 bits a byte, then padding.
        const std::string tag =
            std::string("ID3\x03\x00\x00\x00\x00\x07\x68", 10) + std::string(1000, '\0');
        if (kind == "cbr" || kind == "tagged") {
            QVERIFY(testing_support::makeToneMp3(file, 440, 1.5));
        } else if (kind == "vbr" || kind == "stale xing" || kind == "half") {
            QVERIFY(testing_support::makeToneMp3(file, 440, 2.0, {44100, 2, "-4.2"}));
        }
        if (kind == "stale xing" || kind == "half") {
            // The encoder's Xing header counts the frames; a file cut or
            // mangled later still says so.
            QFile mp3(QString::fromStdString(file));
            QVERIFY(mp3.open(QIODevice::ReadOnly));
            QByteArray bytes = mp3.readAll();
            mp3.close();
            const qsizetype xing = bytes.indexOf("Xing");
            QVERIFY(xing > 0);
            if (kind == "stale xing") {
                const char twentyMinutes[] = {0, 0, char(0xB3), char(0x71)}; // 45,937 frames
                bytes.replace(xing + 8, 4, QByteArray(twentyMinutes, 4));
            } else {
                bytes.truncate(bytes.size() / 2);
            }
            std::ofstream(file, std::ios::binary) << bytes.toStdString();
        }
        if (kind == "tagged") {
            QFile mp3(QString::fromStdString(file));
            QVERIFY(mp3.open(QIODevice::ReadOnly));
            const QByteArray audio = mp3.readAll();
            mp3.close();
            std::ofstream(file, std::ios::binary) << tag << audio.toStdString();
        } else if (kind == "text") {
            std::ofstream(file) << "no frames in here, only text\n";
        } else if (kind == "tag only") {
            std::ofstream(file, std::ios::binary) << tag;
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const auto ms = platform::qt::mp3DurationMs(fd);
        ::close(fd);
        // Encoders add up to a few frames of silence at either end.
        const int slack = kind == "half" ? 150 : 120; // where the cut falls, too
        QVERIFY2(ms >= expectedMs - (kind == "half" ? 150 : 0) &&
                     ms <= expectedMs + (expectedMs ? slack : 0),
                 qPrintable(QString::number(ms) + " ms"));
    }

    // An end still queued when its output is destroyed is never delivered.
    void destroyedOutputTellsNothing() {
        Output out;
        QVERIFY(!out.load(path("not-there.mp3")));
        out.play();
        out.destroy();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(out.listener.ends, 0);
    }

    // The level of one whole track played at a volume, recorded.
    double recordedLevel(const std::string& file, double volume, const char* name,
                         bool setWhileSounding = false) {
        SinkRecorder recorder(m_dir.filePath(name));
        if (!recorder.start()) {
            return -1;
        }
        Output out;
        out.backend().setVolume(setWhileSounding ? 1.0 : volume);
        if (!out.load(file)) {
            return -1;
        }
        out.play();
        if (setWhileSounding) {
            out.backend().setVolume(volume);
        }
        if (!QTest::qWaitFor([&] { return out.listener.ends == 1; }, kEndTimeoutMs)) {
            return -1;
        }
        out.backend().setVolume(1.0);
        const auto recording = recorder.stop();
        return recording ? levelOf(*recording) : -1;
    }

    void volumeScalesTheRecordedLevel_data() {
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("whileSounding");
        QTest::newRow("half") << 0.5 << false;
        QTest::newRow("a tenth") << 0.1 << false;
        QTest::newRow("silent") << 0.0 << false;
        // Set once the stream sounds: heard within the track, whose middle
        // is measured.
        QTest::newRow("a quarter, while sounding") << 0.25 << true;
    }

    // The volume is the ratio of what the sink plays to the file's own
    // level, measured against the same file at full volume.
    void volumeScalesTheRecordedLevel() {
        QFETCH(double, volume);
        QFETCH(bool, whileSounding);
        const double full = recordedLevel(m_long, 1.0, "full.wav");
        QVERIFY2(full > 0.2, qPrintable(QString::number(full)));
        const double level = recordedLevel(m_long, volume, "scaled.wav", whileSounding);
        QVERIFY(level >= 0);
        const QByteArray what = "full " + QByteArray::number(full, 'f', 4) + ", at " +
                                QByteArray::number(volume) + ": " +
                                QByteArray::number(level, 'f', 4);
        qInfo("%s", what.constData());
        QVERIFY2(std::abs(level / full - volume) < 0.03, what);
    }

    void fadeOutIsHeardOverHalfASecond_data() {
        QTest::addColumn<QString>("then");
        // As quitting does: the player's stop halts the track right away.
        QTest::newRow("halted") << "halt";
        // As Stop Music does: the player goes at once.
        QTest::newRow("destroyed") << "destroy";
        // The track goes on, unheard.
        QTest::newRow("left playing") << "nothing";
    }

    // Faded out in the middle of a track, the sound falls from full to
    // nothing over half a second, in a straight line, whatever happens to
    // the output after; a next track on that output is not heard.
    void fadeOutIsHeardOverHalfASecond() {
        QFETCH(QString, then);
        SinkRecorder recorder(m_dir.filePath("fade.wav"));
        QVERIFY(recorder.start());
        auto out = std::make_unique<Output>();
        QVERIFY(out->load(m_long));
        out->play();
        // Half a second heard first, however late the sink begins to sound.
        QTRY_VERIFY_WITH_TIMEOUT(out->positionMs() >= 500, 10000);
        out->fadeOut();
        if (then == "halt") {
            out->halt();
            QVERIFY(out->load(m_short));
            out->play();
        } else if (then == "destroy") {
            out->destroy();
        }
        QTest::qWait(1500);
        out.reset();
        const auto recording = recorder.stop();
        QVERIFY(recording);
        const std::vector<Heard> sounds = soundsIn(*recording);
        QVERIFY2(sounds.size() == 1, describe(sounds));
        const Heard& heard = sounds[0];
        // 20 ms windows from the sound's start: where it first falls below
        // 95 % of its full level, the fade has begun.
        const int rate = recording->rate;
        const auto window = std::size_t(rate / 50);
        const double full = rmsOver(*recording, heard.begin + window, heard.begin + 6 * window);
        std::size_t fadeBegins = heard.begin;
        while (fadeBegins + window < heard.end &&
               rmsOver(*recording, fadeBegins, fadeBegins + window) > 0.95 * full) {
            fadeBegins += window;
        }
        const double fadeSeconds = testing_support::secondsOf(*recording, heard.end - fadeBegins);
        const auto at = [&](double seconds) {
            const std::size_t from = fadeBegins + std::size_t(seconds * rate);
            return rmsOver(*recording, from, from + window) / full;
        };
        const QByteArray what = describe(sounds) + " fade of " +
                                QByteArray::number(fadeSeconds, 'f', 3) + " s; at its middle " +
                                QByteArray::number(at(0.25), 'f', 2);
        qInfo("%s", what.constData());
        QVERIFY2(heard.seconds < 1.3, "the track was not faded out: " + what);
        QVERIFY2(std::abs(fadeSeconds - 0.5) < 0.08, what);
        QVERIFY2(std::abs(at(0.25) - 0.5) < 0.12, what);
    }

    // A pause longer than the back end's wait for a stalled stream is no
    // stall: nothing is told meanwhile, the sink is silent, and the track
    // then plays its rest and ends once, heard whole in two parts.
    void pausedTrackWaitsSilentlyAndGoesOn() {
        SinkRecorder recorder(m_dir.filePath("pause.wav"));
        QVERIFY(recorder.start());
        Output out;
        QVERIFY(out.load(m_long));
        out.play();
        // Paused part way through what has been heard: on a loaded machine
        // the sink may begin to sound a while after play.
        QTRY_VERIFY_WITH_TIMEOUT(out.positionMs() >= 500, 10000);
        out.pause();
        QVERIFY(out.isPaused());
        QVERIFY(out.isPlaying());
        QTest::qWait(2600);
        QCOMPARE(out.listener.ends, 0);
        out.resume();
        QVERIFY(!out.isPaused());
        QTRY_COMPARE_WITH_TIMEOUT(out.listener.ends, 1, kEndTimeoutMs);
        const auto recording = recorder.stop();
        QVERIFY(recording);
        const std::vector<Heard> sounds = soundsIn(*recording);
        QVERIFY2(sounds.size() == 2, describe(sounds));
        const double gap = testing_support::secondsOf(*recording, sounds[1].begin - sounds[0].end);
        QVERIFY2(gap > 2.0, describe(sounds) + " apart by " + QByteArray::number(gap));
        QVERIFY2(std::abs(sounds[0].seconds + sounds[1].seconds - 1.5) < 0.15, describe(sounds));
    }

    void replayGainSetsTheLevel_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<double>("ratio");
        const QStringList both{"REPLAYGAIN_TRACK_GAIN:-12.00 dB", "REPLAYGAIN_ALBUM_GAIN:-6.00 dB"};
        QTest::newRow("off") << int(platform::ReplayGain::Off) << both << 1.0;
        QTest::newRow("track") << int(platform::ReplayGain::Track) << both
                               << std::pow(10.0, -12.0 / 20);
        QTest::newRow("album") << int(platform::ReplayGain::Album) << both
                               << std::pow(10.0, -6.0 / 20);
        QTest::newRow("album mode, the track's own without an album's")
            << int(platform::ReplayGain::Album) << QStringList{"REPLAYGAIN_TRACK_GAIN:-12.00 dB"}
            << std::pow(10.0, -12.0 / 20);
        // The tone peaks at about 0.67: raised by 6 dB it would clip.
        QTest::newRow("raised no further than its peak")
            << int(platform::ReplayGain::Track)
            << QStringList{"REPLAYGAIN_TRACK_GAIN:+6.00 dB", "REPLAYGAIN_TRACK_PEAK:0.8"}
            << 1.0 / 0.8;
    }

    // A file's ReplayGain tags set its level by the mode asked, against the
    // same tone untagged.
    void replayGainSetsTheLevel() {
        QFETCH(int, mode);
        QFETCH(QStringList, tags);
        QFETCH(double, ratio);
        const std::string tagged = path("tagged-gain.mp3");
        QFile::remove(QString::fromStdString(tagged));
        QVERIFY(QFile::copy(QString::fromStdString(m_long), QString::fromStdString(tagged)));
        QStringList arguments;
        for (const QString& tag : tags) {
            arguments << "--TXXX" << tag;
        }
        QProcess tagger;
        tagger.start("mid3v2", arguments << QString::fromStdString(tagged));
        QVERIFY(tagger.waitForFinished(30000));
        QCOMPARE(tagger.exitCode(), 0);
        platform::qt::QtAudioBackend backend;
        backend.setReplayGain(platform::ReplayGain(mode));
        const double plain = recordedLevel(m_long, 1.0, "plain.wav");
        const double level = recordedLevel(tagged, 1.0, "gained.wav");
        backend.setReplayGain(platform::ReplayGain::Off);
        const QByteArray what = "untagged " + QByteArray::number(plain, 'f', 4) + ", tagged " +
                                QByteArray::number(level, 'f', 4);
        qInfo("%s", what.constData());
        QVERIFY2(plain > 0.2, what);
        QVERIFY2(std::abs(level / plain - ratio) < 0.05, what);
    }

    // Tracks that follow one another in the one stream each take their own
    // gain: an untagged track after a tagged one plays as it is, and the
    // tagged one after it is lowered again.
    void replayGainIsEachTracksOwnInTheOneStream() {
        const std::string tagged = path("chained-gain.mp3");
        QVERIFY(QFile::copy(QString::fromStdString(m_long), QString::fromStdString(tagged)));
        QProcess tagger;
        tagger.start("mid3v2",
                     {"--TXXX", "REPLAYGAIN_TRACK_GAIN:-12.00 dB", QString::fromStdString(tagged)});
        QVERIFY(tagger.waitForFinished(30000));
        QCOMPARE(tagger.exitCode(), 0);
        platform::qt::QtAudioBackend backend;
        backend.setReplayGain(platform::ReplayGain::Track);
        struct Playlist : platform::AudioOutputListener {
            void trackEnded() override {
                output->halt();
                if (++next < tracks.size()) {
                    output->load(tracks[next]);
                    output->play();
                }
            }
            std::vector<std::string> tracks;
            std::size_t next = 0;
            std::unique_ptr<platform::AudioOutput> output;
        } playlist;
        playlist.tracks = {tagged, m_long, tagged};
        SinkRecorder recorder(m_dir.filePath("chained-gain.wav"));
        QVERIFY(recorder.start());
        playlist.output = backend.createOutput(playlist);
        QVERIFY(playlist.output->load(playlist.tracks[0]));
        playlist.output->play();
        QTRY_VERIFY_WITH_TIMEOUT(playlist.next >= 3, 3 * kEndTimeoutMs);
        backend.setReplayGain(platform::ReplayGain::Off);
        const auto recording = recorder.stop();
        QVERIFY(recording);
        // The three tracks by time: each 1.5 s, one after another.
        const std::vector<Heard> sounds = soundsIn(*recording);
        QVERIFY2(!sounds.empty(), describe(sounds));
        const std::size_t start = sounds.front().begin;
        const auto rate = std::size_t(recording->rate);
        const auto third = [&](std::size_t i) {
            const std::size_t from = start + i * rate * 3 / 2 + rate / 2;
            return rmsOver(*recording, from, from + rate / 2);
        };
        const QByteArray what =
            describe(sounds) + " levels " + QByteArray::number(third(0), 'f', 3) + ", " +
            QByteArray::number(third(1), 'f', 3) + ", " + QByteArray::number(third(2), 'f', 3);
        qInfo("%s", what.constData());
        QVERIFY2(std::abs(third(1) / third(0) - 4.0) < 0.4, what);
        QVERIFY2(std::abs(third(2) / third(0) - 1.0) < 0.1, what);
    }

    // Linux names are bytes: a name that is not valid UTF-8 plays too.
    void nameThatIsNotUtf8Plays() {
        const std::string odd = path("caf\xe9 \xff\xfe #%3F?.mp3");
        QCOMPARE(::link(m_long.c_str(), odd.c_str()), 0);
        // QTemporaryDir works on text paths and could not remove this one.
        const std::unique_ptr<const char, void (*)(const char*)> removeOdd(
            odd.c_str(), [](const char* name) { ::unlink(name); });
        SinkRecorder recorder(m_dir.filePath("odd.wav"));
        QVERIFY(recorder.start());
        Output out;
        QVERIFY(out.load(odd));
        QElapsedTimer clock;
        clock.start();
        out.play();
        QTRY_COMPARE_WITH_TIMEOUT(out.listener.ends, 1, kEndTimeoutMs);
        QVERIFY2(clock.elapsed() >= 1200, "the track failed instead of playing");
        QByteArray what;
        QVERIFY2(heardOnce(recorder.stop(), 880, 1.5, what), what);
    }
};

int main(int argc, char** argv) {
    // Run by hand, outside with-pulse, the tones stay off the desktop's own
    // sound server: GStreamer then plays into its silent fallback sink,
    // which keeps time less faithfully (a track now and then runs out at
    // once), so the timings are only trusted under with-pulse.
    QTemporaryDir runtime;
    if (!runtime.isValid()) {
        return 1;
    }
    if (!qEnvironmentVariableIsSet("PULSE_SERVER")) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("PULSE_SERVER", QFile::encodeName(runtime.filePath("no-server")));
    }
    QCoreApplication app(argc, argv);
    TstAudioBackend test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiobackend.moc"
