#include "platform/qt/qtaudiobackend.h"

#include "platform/qt/mp3duration.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::qt {

namespace {

// Opens path when it names a non-empty regular file that this process may
// read; -1 otherwise. Asked before GStreamer sees the file: its reading a FIFO
// or a device could block the main thread, and an empty file only fails
// later. O_NONBLOCK keeps the open itself from waiting on a FIFO.
int openPlayableFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The file behind an open descriptor, by a name that is plain ASCII. Qt 6.4
// rebuilds every file URL from its path as text, which replaces the bytes of
// a name that is not valid UTF-8; and this name is the very file that was
// checked, even if the path is changed or swapped for a FIFO meanwhile.
QUrl urlOfDescriptor(int fd) {
    return QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

// How long before a track's end its end is told, so that the next track is
// set up while this one still sounds. A new track takes about this long from
// play() to its first sound (a new GStreamer pipeline and a new stream on the
// sound server); waiting for the old track's end first would put all of it
// into the silence between the two.
constexpr qint64 kEarlyEndMs = 150;
// How close to the end the precise timer for that is set: the player reports
// its position only every so often.
constexpr qint64 kEarlyEndArmMs = kEarlyEndMs + 400;
constexpr qint64 kEarlyEndSlackMs = 30;
// A track whose end was told early is silenced after this long even if it
// has not reported its end: its duration was misjudged, and it would go on
// over the next track.
constexpr int kTailLimitMs = kEarlyEndMs + 350;

// One track's player with a sink of its own: a track whose end was told early
// still sounds while the next one starts on another.
struct Voice {
    QMediaPlayer* player = nullptr;
    QAudioOutput* sink = nullptr;
};

class QtAudioOutput : public AudioOutput {
public:
    explicit QtAudioOutput(AudioOutputListener& listener) : m_listener(listener) {
        m_silentEnd.setSingleShot(true);
        QObject::connect(&m_silentEnd, &QTimer::timeout, &m_context, [this] {
            if (m_playing) {
                endTrack(End::Failed);
            }
        });
        m_earlyEnd.setSingleShot(true);
        m_earlyEnd.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_earlyEnd, &QTimer::timeout, &m_context, [this] {
            if (!m_playing || m_track != Track::Loaded) {
                return;
            }
            // The duration of a stream without an index is an estimate that
            // may grow as it plays: asked again before the end is told.
            const qint64 remaining = remainingMs(*m_voice.player, m_voice.player->position());
            if (remaining > kEarlyEndMs + kEarlyEndSlackMs) {
                // Looked at again nearer the end; the end of media tells
                // the end anyway.
                m_earlyEnd.start(
                    static_cast<int>(std::min<qint64>(remaining - kEarlyEndMs, INT_MAX)));
                return;
            }
            endTrack(End::Early);
        });
    }

    ~QtAudioOutput() override {
        // All goes now, and silently: a dropped output tells nothing more.
        dropNow(m_voice);
        dropNow(m_tail);
        closeFile();
    }

    QtAudioOutput(const QtAudioOutput&) = delete;
    QtAudioOutput& operator=(const QtAudioOutput&) = delete;

    bool load(const std::string& path) override {
        letEarlyEndedTrackFinish();
        startTrack();
        // Every track gets a new player: after a failure a QMediaPlayer fails
        // every later track too, and its sink may have lost the sound server.
        dropNow(m_voice);
        closeFile();
        const int fd = openPlayableFile(path);
        if (fd < 0) {
            m_track = Track::Broken;
            return false;
        }
        m_fd = fd;
        m_fileLengthMs = mp3DurationMs(fd);
        m_voice = makeVoice();
        m_voice.player->setSource(urlOfDescriptor(fd));
        m_track = Track::Loaded;
        return true;
    }

    void play() override {
        switch (m_track) {
        case Track::None:
            return;
        case Track::Broken:
            if (!m_playing) {
                m_playing = true;
                m_endNoticed = false;
                m_playClock.start();
                failTrack();
            }
            return;
        case Track::Loaded:
            if (!m_playing) {
                // Told as playing from here on, while GStreamer still prerolls:
                // the caller may ask at once whether something is playing.
                m_playing = true;
                m_endNoticed = false;
                m_earlyEndArmed = false;
                m_playClock.start();
                m_voice.player->play();
            }
            return;
        }
    }

    void halt() override {
        if (letEarlyEndedTrackFinish()) {
            return;
        }
        // Only a loaded track sounds; a failed player is left alone, as
        // stopping one can wait on GStreamer for a second.
        const bool sounding = m_playing && m_track == Track::Loaded;
        startTrack();
        // The listener moving on from any end (a track that failed right
        // after an early end, say) leaves the earlier track's last moments
        // alone; a halt from anywhere else silences them too.
        if (!m_inNotice) {
            dropNow(m_tail);
        }
        if (sounding) {
            m_voice.player->stop();
        }
    }

    bool isPlaying() const override { return m_playing; }

private:
    enum class Track { None, Loaded, Broken };

    Voice makeVoice() {
        Voice voice;
        voice.sink = new QAudioOutput(&m_context);
        voice.player = new QMediaPlayer(&m_context);
        voice.player->setAudioOutput(voice.sink);
        QMediaPlayer* player = voice.player;
        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, &m_context,
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia) {
                                 trackOver();
                             } else if (status == QMediaPlayer::InvalidMedia) {
                                 trackFailed();
                             }
                         });
        QObject::connect(player, &QMediaPlayer::errorOccurred, &m_context,
                         [this](QMediaPlayer::Error error, const QString&) {
                             if (error != QMediaPlayer::NoError) {
                                 trackFailed();
                             }
                         });
        QObject::connect(player, &QMediaPlayer::positionChanged, &m_context,
                         [this, player](qint64 position) { armEarlyEnd(player, position); });
        return voice;
    }

    // Deletes at once, for silence at once; never called from inside a
    // signal of the voice's player (the ends reach the listener queued).
    static void dropNow(Voice& voice) {
        delete voice.player;
        delete voice.sink;
        voice = {};
    }

    // The listener moves on from a track whose end was told early: its last
    // moments go on sounding, on their own, while the next track starts.
    // Only from inside that notice; any other halt silences it too.
    bool letEarlyEndedTrackFinish() {
        if (!m_inEarlyNotice || !m_voice.player) {
            return false;
        }
        m_inEarlyNotice = false;
        dropNow(m_tail);
        m_tail = m_voice;
        m_voice = {};
        m_track = Track::None;
        QMediaPlayer* tail = m_tail.player;
        QObject::disconnect(tail, nullptr, &m_context, nullptr);
        auto finish = [this, tail] {
            if (m_tail.player == tail) {
                // From inside the tail's own signal: deleted later.
                m_tail.player->deleteLater();
                m_tail.sink->deleteLater();
                m_tail = {};
            }
        };
        QObject::connect(tail, &QMediaPlayer::mediaStatusChanged, &m_context,
                         [finish](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia ||
                                 status == QMediaPlayer::InvalidMedia) {
                                 finish();
                             }
                         });
        QObject::connect(tail, &QMediaPlayer::errorOccurred, &m_context, finish);
        QTimer::singleShot(kTailLimitMs, tail, finish);
        startTrack();
        return true;
    }

    void armEarlyEnd(QMediaPlayer* player, qint64 position) {
        // Only once the sound runs: before, the position stands at 0 while
        // the pipeline is still being set up.
        if (player != m_voice.player || !m_playing || m_track != Track::Loaded || m_earlyEndArmed ||
            position <= 0) {
            return;
        }
        const qint64 remaining = remainingMs(*player, position);
        if (remaining > kEarlyEndArmMs) {
            return;
        }
        m_earlyEndArmed = true;
        m_earlyEnd.start(static_cast<int>(std::max<qint64>(0, remaining - kEarlyEndMs)));
    }

    // How much of the loaded track is still to sound, told late rather than
    // early: an end told early cuts the track off. Its length is the
    // player's duration or what the file's own frames say, whichever is
    // longer (early on the player may still be estimating, and short); what
    // has played is its position or the time since play(), whichever is
    // shorter (a track cannot sound faster than the clock, and a position
    // read just after the start is not always to be trusted). Unknown while
    // neither says how long the track is.
    qint64 remainingMs(const QMediaPlayer& player, qint64 position) const {
        const qint64 length = std::max(player.duration(), m_fileLengthMs);
        if (length <= 0) {
            return std::numeric_limits<qint64>::max();
        }
        return length - std::min(position, m_playClock.elapsed());
    }

    void closeFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_fileLengthMs = 0;
    }

    // Forgets what was playing: any end still on its way belongs to the old
    // track and is dropped when it arrives.
    void startTrack() {
        ++m_generation;
        m_playing = false;
        m_endNoticed = false;
        m_earlyEnd.stop();
        m_silentEnd.stop();
    }

    enum class End { Played, Early, Failed };

    void trackFailed() {
        if (m_track == Track::Loaded) {
            m_track = Track::Broken;
        }
        if (m_playing) {
            failTrack();
        }
    }

    // A track that cannot be played still takes its time when its file holds
    // MP3 frames: when the sound server has gone, every new track fails at
    // once, and told at once they would use up the whole list in a moment,
    // and the music would not come back with the server. A file of other
    // data is passed over at once.
    void failTrack() {
        m_earlyEnd.stop();
        qint64 length = m_voice.player ? m_voice.player->duration() : 0;
        if (length <= 0 && m_fd >= 0) {
            length = m_fileLengthMs;
        }
        const qint64 rest = length - m_playClock.elapsed();
        if (rest > 0) {
            m_silentEnd.start(static_cast<int>(std::min<qint64>(rest, INT_MAX)));
            return;
        }
        endTrack(End::Failed);
    }

    // The sound of the loaded track is over; told once, and only for a track
    // that was asked to play (one that fails before play() is told then).
    void trackOver() {
        if (m_playing && m_track == Track::Loaded) {
            endTrack(End::Played);
        }
    }

    void endTrack(End end) {
        m_playing = false;
        m_earlyEnd.stop();
        m_silentEnd.stop();
        if (m_endNoticed) {
            return;
        }
        m_endNoticed = true;
        // Later, from the event loop: the listener loads the next track into
        // this very output, which must not happen inside play() or inside a
        // signal of a player that it replaces.
        const std::uint64_t generation = m_generation;
        QTimer::singleShot(0, &m_context, [this, generation, end] {
            if (generation != m_generation) {
                return;
            }
            const QPointer<QObject> alive(&m_context);
            m_inNotice = true;
            m_inEarlyNotice = end == End::Early;
            m_listener.trackEnded();
            if (alive) {
                m_inNotice = false;
                m_inEarlyNotice = false;
            }
        });
    }

    AudioOutputListener& m_listener;
    // Owns the players and sinks and receives their signals and the queued
    // ends; destroyed with the output, which cancels whatever was still
    // queued for it.
    QObject m_context;
    Voice m_voice;
    // The previous track's last moments, still sounding after its end was
    // told early.
    Voice m_tail;
    QTimer m_earlyEnd;
    // Ends a track that could not be played once its time is up.
    QTimer m_silentEnd;
    QElapsedTimer m_playClock;
    Track m_track = Track::None;
    // The loaded file, held open while GStreamer reads it by its /proc name.
    int m_fd = -1;
    // The loaded file's length by its frames; 0 when they do not tell.
    qint64 m_fileLengthMs = 0;
    std::uint64_t m_generation = 0;
    bool m_playing = false;
    bool m_endNoticed = false;
    bool m_earlyEndArmed = false;
    bool m_inNotice = false;
    bool m_inEarlyNotice = false;
};

} // namespace

QtAudioBackend::QtAudioBackend() {
    // Qt's FFmpeg media back end crashes when the machine has no sound
    // device; GStreamer falls back to a silent sink. Read when the first
    // media object is made, so setting it here is in time.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    }
}

QtAudioBackend::~QtAudioBackend() = default;

std::unique_ptr<AudioOutput> QtAudioBackend::createOutput(AudioOutputListener& listener) {
    return std::make_unique<QtAudioOutput>(listener);
}

} // namespace platform::qt
