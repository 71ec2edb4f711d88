// The confined sound decoder for real, on the null sink of the sound server
// that tests/tools/with-pulse starts: what the application maps while music
// plays and what the helper's status shows, every format heard whole at its
// pitch with its tags, the helper killed or stopped in the middle of a track,
// hostile files of each container passed over with the next tone heard, and
// the hand-over between tracks measured in the recording (run again on a slow
// sink as tst_sounddecoder_high_latency).

#include "platform/qt/audio/qtaudiobackend.h"
#include "platform/qt/audio/sounddecoderprocess.h"
#include "platform/sinkrecording.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

constexpr int kPlaylistTimeoutMs = 30000;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string statusField(pid_t pid, const std::string& name) {
    std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return {};
}

// Four bytes of seven bits each, as ID3v2.4 writes its sizes.
QByteArray syncsafe(quint32 n) {
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(n & 0x7f);
        n >>= 7;
    }
    return out;
}

// An ID3v2.4 tag of UTF-8 text frames; claimedFrameSize, when given, is
// written as the first frame's size instead of its own.
QByteArray id3v2(const std::vector<std::pair<QByteArray, QString>>& frames,
                 quint32 claimedFrameSize = 0) {
    QByteArray body;
    for (const auto& [id, text] : frames) {
        const QByteArray data = "\x03" + text.toUtf8();
        body +=
            id +
            syncsafe(body.isEmpty() && claimedFrameSize ? claimedFrameSize : quint32(data.size())) +
            QByteArray(2, '\0') + data;
    }
    return "ID3\x04" + QByteArray(2, '\0') + syncsafe(quint32(body.size())) + body;
}

// A sine tone in a file of the given format, made by a program of its own
// (sox, or GStreamer's encoders in gst-launch-1.0), so that no encoder or
// decoder enters this process.
bool makeTone(const QString& path, const QString& format, int hertz, double seconds,
              const QString& title = {}, const QString& artist = {}, const QString& album = {}) {
    QProcess tool;
    if (format == "opus" || format == "m4a") {
        // gst-launch-1.0 joins its arguments and parses them again: the tags,
        // which hold spaces, are quoted inside their argument.
        QStringList line{"-q",
                         "audiotestsrc",
                         "wave=sine",
                         "volume=0.5",
                         QString("freq=%1").arg(hertz),
                         QString("num-buffers=%1").arg(int(seconds * 44100 / 1024)),
                         "samplesperbuffer=1024"};
        if (!title.isEmpty()) {
            line << "!"
                 << "taginject"
                 << QString("tags=\"title=\\\"%1\\\",artist=\\\"%2\\\",album=\\\"%3\\\"\"")
                        .arg(title, artist, album);
        }
        line << "!"
             << "audioconvert";
        line << "!" << (format == "opus" ? "opusenc" : "avenc_aac") << "!"
             << (format == "opus" ? "oggmux" : "mp4mux") << "!"
             << "filesink"
             << "location=" + path;
        tool.start("gst-launch-1.0", line);
    } else {
        QStringList arguments{"-q", "-n", "-r", "44100", "-c", "2"};
        if (format != "mp3") {
            arguments << "-b"
                      << "16";
        }
        if (!title.isEmpty()) {
            arguments << "--comment"
                      << ""
                      << "--add-comment"
                      << "TITLE=" + title << "--add-comment"
                      << "ARTIST=" + artist << "--add-comment"
                      << "ALBUM=" + album;
        }
        arguments << path << "synth" << QString::number(seconds) << "sine" << QString::number(hertz)
                  << "vol"
                  << "0.5";
        tool.start("sox", arguments);
    }
    const bool made = tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit &&
                      tool.exitCode() == 0 && QFileInfo(path).size() > 0;
    if (made && format == "mp3" && !title.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray audio = file.readAll();
        file.close();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        file.write(id3v2({{"TIT2", title}, {"TPE1", artist}, {"TALB", album}}) + audio);
    }
    return made;
}

// Plays a list of tracks as the player does: each next one loaded and
// started from inside the end of the last.
class Playlist : public platform::AudioOutputListener {
public:
    explicit Playlist(platform::AudioBackend& backend) : output(backend.createOutput(*this)) {}

    void start(std::vector<std::string> list) {
        tracks = std::move(list);
        tags.assign(tracks.size(), {});
        index = 0;
        output->load(tracks[0]);
        output->play();
    }

    void trackEnded() override {
        output->halt();
        if (++index < tracks.size()) {
            output->load(tracks[index]);
            output->play();
        } else {
            done = true;
        }
    }
    void tagsRead(const platform::TrackTags& read) override {
        if (index < tags.size()) {
            tags[index] = read;
        }
    }

    std::vector<std::string> tracks;
    std::vector<platform::TrackTags> tags;
    std::size_t index = 0;
    bool done = false;
    std::unique_ptr<platform::AudioOutput> output;
};

// What this process maps that decodes or demuxes sound: GStreamer's parsers,
// demuxers and decoders, FFmpeg's libraries, and any codec library that is
// not there as a dependency of libsndfile (which the PulseAudio client
// library links, on Debian, for its sample cache; it is handed no file of
// ours).
QStringList decoderLibrariesMapped() {
    const std::string maps = readText("/proc/self/maps");
    auto mapped = [&](const char* name) {
        return maps.find(std::string("/") + name) != std::string::npos;
    };
    QStringList found;
    for (const char* name :
         {"libgstmpg123", "libgstflac", "libgstogg", "libgstvorbis", "libgstopus.", "libgstisomp4",
          "libgstlibav", "libgstid3demux", "libgstapetag", "libgstaudioparsers", "libgstwavparse",
          "libgstwavpack", "libgstaiff", "libgsttypefindfunctions", "libgstplayback", "libavcodec",
          "libavformat", "libwavpack"}) {
        if (mapped(name)) {
            found << name;
        }
    }
    if (!mapped("libsndfile")) {
        for (const char* name : {"libmpg123", "libFLAC", "libvorbis", "libopus"}) {
            if (mapped(name)) {
                found << name;
            }
        }
    }
    return found;
}

} // namespace

class TstSoundDecoder : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<platform::qt::QtAudioBackend> m_backend;

    std::string tone(const QString& name, const QString& format, int hertz, double seconds,
                     const QString& title = {}, const QString& artist = {},
                     const QString& album = {}) {
        const QString path = m_dir.filePath(name);
        if (!QFile::exists(path) && !makeTone(path, format, hertz, seconds, title, artist, album)) {
            qWarning("cannot make %s", qPrintable(path));
        }
        return QFile::encodeName(path).toStdString();
    }

    platform::qt::SoundDecoderProcess& decoder() { return *m_backend->soundDecoder(); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_backend = std::make_unique<platform::qt::QtAudioBackend>(
            platform::qt::QtAudioBackend::Decoding::Confined);
        QVERIFY(m_backend->soundDecoder());
    }

    // Each format comes out of the sink whole, at its pitch, and its tags
    // (where the format has them here) reach the listener; while it plays
    // the application maps no decoder and the helper is locked down.
    void eachFormatHeardWholeWithItsTags_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("hertz");
        QTest::addColumn<bool>("tagged");
        QTest::newRow("FLAC") << "flac" << 440 << true;
        QTest::newRow("Ogg Vorbis") << "ogg" << 550 << true;
        QTest::newRow("Opus") << "opus" << 660 << true;
        QTest::newRow("M4A (AAC)") << "m4a" << 495 << true;
        QTest::newRow("WAV") << "wav" << 330 << false;
        QTest::newRow("AIFF") << "aiff" << 370 << false;
        QTest::newRow("WavPack") << "wv" << 415 << false;
        QTest::newRow("MP3 (ID3v2)") << "mp3" << 587 << true;
    }
    void eachFormatHeardWholeWithItsTags() {
        QFETCH(QString, format);
        QFETCH(int, hertz);
        QFETCH(bool, tagged);
        const std::string path = tagged ? tone("tagged." + format, format, hertz, 1.0,
                                               "Blue in Green", "Miles Davis", "Kind of Blue")
                                        : tone("plain." + format, format, hertz, 1.0);
        SinkRecorder recorder(m_dir.filePath("format.wav"));
        QVERIFY(recorder.start());
        Playlist playlist(*m_backend);
        playlist.start({path});
        QTRY_VERIFY_WITH_TIMEOUT(playlist.output->isPlaying(), 1000);
        QTest::qWait(300);
        const QStringList mapped = decoderLibrariesMapped();
        QVERIFY2(mapped.isEmpty(), qPrintable("the application maps " + mapped.join(", ")));
        QTRY_VERIFY_WITH_TIMEOUT(playlist.done, kPlaylistTimeoutMs);
        // Looked at once the track is decoded: a helper that has decoded has
        // greeted, and it locks itself down before it greets. On a busy
        // machine the first helper may still be starting a moment after play.
        const pid_t helper = decoder().processId();
        QVERIFY(helper > 0);
        QCOMPARE(statusField(helper, "Seccomp"), std::string("2"));
        QCOMPARE(statusField(helper, "NoNewPrivs"), std::string("1"));
        QByteArray what;
        QVERIFY2(heardOnce(recorder.stop(), hertz, 1.0, what), what);
        // The length comes with the tags, before the sound, as the decoder
        // expects it.
        QVERIFY2(std::abs(playlist.tags[0].durationMs - 1000) < 100,
                 qPrintable(QString("told a length of %1 ms").arg(playlist.tags[0].durationMs)));
        if (tagged) {
            QCOMPARE(playlist.tags[0].title, std::string("Blue in Green"));
            QCOMPARE(playlist.tags[0].artist, std::string("Miles Davis"));
            QCOMPARE(playlist.tags[0].album, std::string("Kind of Blue"));
        } else {
            QVERIFY(playlist.tags[0].empty());
        }
    }

    // Every part of the lockdown was applied in the helper, Landlock and the
    // limits too (their refusals are proved one by one in tst_lockdown).
    void helperIsLockedDownWhole() {
        decoder().prepare();
        Playlist playlist(*m_backend);
        playlist.start({tone("plain.flac", "flac", 440, 1.0)});
        QTRY_VERIFY_WITH_TIMEOUT(playlist.done, kPlaylistTimeoutMs);
        QCOMPARE(decoder().confinement(), 0x1fu);
    }

    // The helper killed or stopped while it decodes a long track: that track
    // is passed over, and the next one is heard whole, decoded by a new
    // helper.
    void helperKilledOrStoppedMidTrack_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("killed") << SIGKILL;
        QTest::newRow("stopped") << SIGSTOP;
    }
    void helperKilledOrStoppedMidTrack() {
        QFETCH(int, signal);
        const std::string long1 = tone("long.flac", "flac", 440, 8.0);
        const std::string next = tone("next.flac", "flac", 660, 1.0);
        SinkRecorder recorder(m_dir.filePath("killed.wav"));
        QVERIFY(recorder.start());
        Playlist playlist(*m_backend);
        playlist.start({long1, next});
        QTRY_VERIFY_WITH_TIMEOUT(playlist.output->isPlaying(), 2000);
        QTest::qWait(500);
        const pid_t first = decoder().processId();
        QVERIFY(first > 0);
        QCOMPARE(::kill(first, signal), 0);
        QTRY_VERIFY_WITH_TIMEOUT(playlist.done, kPlaylistTimeoutMs);
        QVERIFY(decoder().processId() != first);
        const auto recording = recorder.stop();
        QVERIFY(recording);
        // What was decoded before it failed sounds; the rest of it does not.
        const std::vector<Heard> sounds = soundsIn(*recording);
        const QByteArray what = describe(sounds);
        QVERIFY2(sounds.size() == 2, what);
        QVERIFY2(std::abs(sounds[0].hertz - 440) < 22 && sounds[0].seconds < 6.0, what);
        QVERIFY2(std::abs(sounds[1].hertz - 660) < 33 && std::abs(sounds[1].seconds - 1.0) < 0.1,
                 what);
    }

    // A format whose decoder this system lacks (FLAC, with its decoders
    // ranked out of use): the file is passed over and named once on
    // standard error with the package that has a decoder; the next plays.
    void missingDecoderIsNamedOnceWithItsPackage() {
        const std::string flac = tone("undecodable.flac", "flac", 440, 0.5);
        const std::string ogg = tone("decodable.ogg", "ogg", 660, 0.5);
        qputenv("GST_PLUGIN_FEATURE_RANK", "flacdec:NONE,avdec_flac:NONE");
        platform::qt::QtAudioBackend backend(platform::qt::QtAudioBackend::Decoding::Confined);
        const QString errors = m_dir.filePath("stderr.txt");
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int file = ::open(QFile::encodeName(errors).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(saved >= 0 && file >= 0);
        ::dup2(file, 2);
        ::close(file);
        Playlist playlist(backend);
        playlist.start({flac, ogg, flac});
        const bool done = QTest::qWaitFor([&] { return playlist.done; }, kPlaylistTimeoutMs);
        const bool playedOgg = playlist.tags.size() == 3;
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        qunsetenv("GST_PLUGIN_FEATURE_RANK");
        QVERIFY(done && playedOgg);
        QFile said(errors);
        QVERIFY(said.open(QIODevice::ReadOnly));
        const QByteArray text = said.readAll();
        const QByteArray line =
            "foldershow: no decoder for " + QByteArray(flac.c_str()) + " (audio/x-flac";
        QVERIFY2(text.count(line) == 1, text);
        QVERIFY2(text.contains("): install gstreamer1.0-plugins-good\n"), text);
    }

    // Files made to hurt the demuxers and decoders of each container: each
    // is passed over (at most a little of it heard) and the good tone after
    // it is heard whole.
    void hostileFilePassedOverNextToneHeard_data();
    void hostileFilePassedOverNextToneHeard();

    // Tracks one after another on one stream: no gap between them and no
    // part of any cut, measured in what the sink played.
    void handOverLeavesNoGapOrCut() {
        std::vector<std::string> tracks;
        for (int i = 0; i < 4; ++i) {
            tracks.push_back(
                tone(QString("gapless%1.flac").arg(i), "flac", i % 2 ? 660 : 440, 1.0));
        }
        SinkRecorder recorder(m_dir.filePath("gapless.wav"));
        QVERIFY(recorder.start());
        Playlist playlist(*m_backend);
        playlist.start(tracks);
        QTRY_VERIFY_WITH_TIMEOUT(playlist.done, kPlaylistTimeoutMs);
        // The last track's sound is still in the slow sink when it is told.
        const auto recording =
            recorder.stop(1.0 + qEnvironmentVariableIntValue("WITH_PULSE_LATENCY_MS") / 1000.0);
        QVERIFY(recording);
        // One sound from the first tone's start to the last tone's end: the
        // tones change pitch but never fall quiet for a 20 ms split.
        const std::vector<Heard> sounds = soundsIn(*recording);
        const QByteArray what = describe(sounds);
        QVERIFY2(sounds.size() == 1, "a gap between tracks: " + what);
        QVERIFY2(std::abs(sounds[0].seconds - 4.0) < 0.03, "a track cut or padded: " + what);
    }
};

namespace {

struct Hostile {
    const char* name;
    const char* format;
    // Bytes of the good file changed: at offset (from the end when negative)
    // these bytes, then the file cut to length when length is not 0.
    long offset;
    QByteArray bytes;
    long length;
};

// Offsets by the containers' layouts: FLAC's STREAMINFO block follows "fLaC"
// and its 4-byte block header at 8; the Vorbis comment block comes after it
// (42); an Ogg page's segment table at 27; an MP4 file opens with its ftyp box.
const Hostile kHostile[] = {
    {"FLAC cut after its header", "flac", 0, {}, 600},
    {"FLAC declaring 2^36 samples and 65535-sample blocks", "flac", 8,
     QByteArray::fromHex("ffffffff000000ffffff0ac442f0ffffffff"), 0},
    {"FLAC with a comment longer than its block", "flac", 42, QByteArray::fromHex("04ffffff"), 0},
    {"FLAC bad header", "flac", 4, QByteArray(64, '\xff'), 0},
    {"Ogg Vorbis cut after its header", "ogg", 0, {}, 300},
    {"Ogg page of 255 full segments", "ogg", 26, QByteArray(256, '\xff'), 0},
    {"Ogg Vorbis comment longer than its packet", "ogg", -1, {}, 0},
    {"Opus declaring 255 channels", "opus", 37, QByteArray::fromHex("ff"), 0},
    {"Opus cut after its header", "opus", 0, {}, 200},
    {"M4A with a box of 4 GB", "m4a", 0, QByteArray::fromHex("ffffffff"), 0},
    {"M4A cut in half", "m4a", 0, {}, -2},
    {"M4A bad header", "m4a", 4, QByteArray("junkjunkjunkjunk"), 0},
};

// The Vorbis comment header of an Ogg Vorbis file, its vendor string's
// length set to 2^31: a tag frame longer than the packet it is in.
QByteArray oversizedVorbisComment(QByteArray bytes) {
    const qsizetype comment = bytes.indexOf("\x03vorbis");
    if (comment >= 0) {
        bytes.replace(comment + 7, 4, QByteArray::fromHex("ffffff7f"));
    }
    return bytes;
}

} // namespace

void TstSoundDecoder::hostileFilePassedOverNextToneHeard_data() {
    QTest::addColumn<int>("which");
    for (int i = 0; i < int(std::size(kHostile)); ++i) {
        QTest::newRow(kHostile[i].name) << i;
    }
}

void TstSoundDecoder::hostileFilePassedOverNextToneHeard() {
    QFETCH(int, which);
    const Hostile& hostile = kHostile[which];
    const QString format = hostile.format;
    QFile good(QString::fromStdString(tone("hostile-source." + format, format, 880, 1.0)));
    QVERIFY(good.open(QIODevice::ReadOnly));
    QByteArray bytes = good.readAll();
    if (hostile.offset == -1 && hostile.bytes.isEmpty() && hostile.length == 0) {
        bytes = oversizedVorbisComment(bytes);
    } else if (!hostile.bytes.isEmpty()) {
        bytes.replace(hostile.offset, hostile.bytes.size(), hostile.bytes);
    }
    if (hostile.length > 0) {
        bytes.truncate(hostile.length);
    } else if (hostile.length == -2) {
        bytes.truncate(bytes.size() / 2);
    }
    const QString path = m_dir.filePath("hostile." + format);
    QFile bad(path);
    QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(bad.write(bytes), bytes.size());
    bad.close();
    const std::string next = tone("after-hostile.flac", "flac", 440, 1.0);

    SinkRecorder recorder(m_dir.filePath("hostile.wav"));
    QVERIFY(recorder.start());
    Playlist playlist(*m_backend);
    playlist.start({QFile::encodeName(path).toStdString(), next});
    QTRY_VERIFY_WITH_TIMEOUT(playlist.done, kPlaylistTimeoutMs);
    QByteArray what;
    const auto recording = recorder.stop();
    QVERIFY2(recording, "no recording");
    // What the hostile file held before its fault may sound (a truncated
    // file plays its start); the next tone is heard whole after it.
    const std::vector<Heard> sounds = soundsIn(*recording);
    what = describe(sounds);
    QVERIFY2(!sounds.empty(), what);
    QVERIFY2(std::abs(sounds.back().hertz - 440) < 22 &&
                 std::abs(sounds.back().seconds - 1.0) < 0.1,
             what);
}

QTEST_GUILESS_MAIN(TstSoundDecoder)
#include "tst_sounddecoder.moc"
