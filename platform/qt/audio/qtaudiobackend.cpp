// The sound output: tracks on GStreamer streams, each track's end told by
// its track-end machine.
// Over 400 lines: the hand-over between streams (chaining, draining, a tail
// for a stream whose track failed) is one piece; split, its state would be
// shared across files.

#include "platform/qt/audio/qtaudiobackend.h"

// GLib's headers before Qt's: they use names that Qt's keywords redefine.
#include "platform/qt/audio/gststream.h"

#include "platform/qt/audio/confinedaudiooutput.h"
#include "platform/qt/audio/mp3duration.h"
#include "platform/qt/audio/samplestream.h"
#include "platform/qt/audio/sounddecoderprocess.h"
#include "platform/trackendmachine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::qt {

class QtAudioBackend::FadingSounds {
public:
    FadingSounds() = default;
    ~FadingSounds() {
        std::int64_t longest = 0;
        for (const auto& [stream, heard] : m_streams) {
            if (stream) {
                longest = std::max<std::int64_t>(longest, heard.remainingTime());
            }
        }
        // The event loop is over; the streams sound on their own threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(longest));
    }
    FadingSounds(const FadingSounds&) = delete;
    FadingSounds& operator=(const FadingSounds&) = delete;

    // Takes the stream over until ms from now.
    void keep(GstStream* stream, std::int64_t ms) {
        if (stream->waitingForNext()) {
            stream->release();
        }
        keep(static_cast<QObject*>(stream), ms);
    }

    void keep(QObject* stream, std::int64_t ms) {
        stream->setParent(&m_context);
        QTimer::singleShot(std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)), stream,
                           &QObject::deleteLater);
        std::erase_if(m_streams, [](const auto& kept) { return kept.first.isNull(); });
        m_streams.emplace_back(stream, QDeadlineTimer(ms));
    }

private:
    // Owns the kept streams: they go with it.
    QObject m_context;
    std::vector<std::pair<QPointer<QObject>, QDeadlineTimer>> m_streams;
};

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

// The file behind an open descriptor, by a name that is plain ASCII: a name
// that is not valid UTF-8 survives no text conversion on the way, and this
// name is the very file that was checked, even if the path is changed or
// swapped for a FIFO meanwhile.
QByteArray uriOfDescriptor(int fd) {
    return "file:///proc/self/fd/" + QByteArray::number(fd);
}

// As on the in-process path, the process has one way of evening out
// loudness, for the outputs made from then on. Main thread only.
ReplayGain theReplayGain = ReplayGain::Off;

// How often a sounding stream is looked at: the early end is timed more
// finely than this, by the machine's own due time.
constexpr int kWatchMs = 20;

// One track: its stream (none for a file that could not be opened, or once
// the output failed), the file it reads, and what it has come to.
struct Voice {
    GstStream* stream = nullptr;
    int fd = -1;
    TrackEndMachine machine;
    // Chained behind earlier tracks in their stream: their last moments are
    // let out until then even if this track fails.
    std::int64_t earlierSoundUntil = 0;
};

// Allowed beyond what the sink reports it holds before earlier sound is taken
// as over.
constexpr std::int64_t kDrainMarginMs = 500;
// Allowed beyond the sink's latency before a fade is taken as heard.
constexpr std::int64_t kFadeMarginMs = 100;

class QtAudioOutput : public AudioOutput {
public:
    QtAudioOutput(AudioOutputListener& listener, QtAudioBackend::FadingSounds& fading)
        : m_listener(listener), m_fading(fading) {
        m_clock.start();
        m_watch.setSingleShot(true);
        m_watch.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_watch, &QTimer::timeout, &m_context, [this] { watch(); });
    }

    ~QtAudioOutput() override {
        // All goes now, and silently: a dropped output tells nothing more.
        drop(m_voice, Drop::Now);
        for (Voice& tail : m_tails) {
            drop(tail, Drop::Now);
        }
    }

    QtAudioOutput(const QtAudioOutput&) = delete;
    QtAudioOutput& operator=(const QtAudioOutput&) = delete;

    bool load(const std::string& path) override {
        m_pausedAt.reset();
        m_lengthMs = 0;
        letToldTrackFinish();
        forgetTrack();
        drop(m_voice, Drop::Now);
        m_voice = Voice();
        m_voice.fd = openPlayableFile(path);
        if (m_voice.fd < 0) {
            m_voice.machine.loaded(false, 0);
            return false;
        }
        const std::int64_t lengthMs = mp3DurationMs(m_voice.fd);
        m_lengthMs = lengthMs;
        m_voice.machine.loaded(true, lengthMs);
        // A file with frames follows the told track in its stream, when its
        // decoder waits for one; anything else gets a stream of its own, so
        // that its failing cannot stop the told track's last moments.
        if (lengthMs > 0 && chainOntoToldTrack()) {
            return true;
        }
        m_voice.stream = new GstStream(uriOfDescriptor(m_voice.fd), &m_context);
        GstStream* stream = m_voice.stream;
        if (m_fadeHeardAt) {
            // Faded out: nothing of this output is heard any more.
            stream->fadeOut(0);
        }
        QObject::connect(stream, &GstStream::endOfStream, &m_context, [this, stream] {
            onStream(stream, [this](TrackEndMachine& m) { return m.endOfStream(now()); });
        });
        QObject::connect(stream, &GstStream::decodeFailed, &m_context, [this, stream] {
            onStream(stream, [this, stream](TrackEndMachine& m) {
                // What reached the sink is let out first: the machine
                // learns how much that is.
                const TrackEndMachine::Action seen = m.observe(now(), readingOf(*stream));
                const TrackEndMachine::Action failed = m.decodeFailed(now());
                return seen != TrackEndMachine::Action::None ? seen : failed;
            });
        });
        QObject::connect(stream, &GstStream::outputFailed, &m_context, [this, stream] {
            onStream(stream, [this](TrackEndMachine& m) { return m.outputFailed(now()); });
        });
        QObject::connect(stream, &GstStream::dataEnded, &m_context, [this, stream] {
            onStream(stream, [this](TrackEndMachine& m) { return m.dataEnded(now()); });
            // Nobody to give it a next file (its track was halted or
            // replaced meanwhile): it ends.
            if (m_voice.stream != stream || !m_voice.machine.watching()) {
                stream->release();
            }
        });
        return true;
    }

    void play() override {
        if (m_voice.machine.state() != TrackEndMachine::State::Loaded &&
            m_voice.machine.state() != TrackEndMachine::State::Broken) {
            return;
        }
        const TrackEndMachine::Action action = m_voice.machine.play(now());
        if (m_voice.stream && m_voice.machine.state() == TrackEndMachine::State::Starting) {
            m_voice.stream->play();
        }
        settle(m_voice, action);
        rewatch();
    }

    void halt() override {
        m_pausedAt.reset();
        if (letToldTrackFinish()) {
            return;
        }
        forgetTrack();
        drop(m_voice, Drop::Now);
        m_voice.machine = TrackEndMachine();
        // The listener moving on from any end (a track that failed right
        // after a told one, say) leaves the earlier tracks' last moments
        // alone; a halt from anywhere else silences them too.
        if (!m_inNotice) {
            for (Voice& tail : m_tails) {
                drop(tail, Drop::Now);
            }
            m_tails.clear();
        }
    }

    bool isPlaying() const override { return m_voice.machine.playing(); }

    void pause() override {
        if (!isPlaying() || m_pausedAt) {
            return;
        }
        m_pausedAt = now();
        for (GstStream* stream : streams()) {
            stream->pause();
        }
        // Nothing moves while it is held: no stall to look for, no end due.
        m_watch.stop();
    }

    void resume() override {
        if (!m_pausedAt) {
            return;
        }
        const std::int64_t held = now() - *m_pausedAt;
        m_pausedAt.reset();
        for (Voice* voice : voices()) {
            voice->machine.pausedFor(held);
            if (voice->earlierSoundUntil > 0) {
                voice->earlierSoundUntil += held;
            }
            if (voice->stream) {
                voice->stream->play();
            }
        }
        rewatch();
    }

    bool isPaused() const override { return m_pausedAt.has_value(); }

    TrackTags trackTags() const override {
        TrackTags tags;
        tags.durationMs = m_lengthMs;
        return tags;
    }

    std::int64_t positionMs() const override {
        return m_voice.stream ? m_voice.stream->positionMs() : -1;
    }

    void fadeOut() override {
        if (m_fadeHeardAt) {
            return;
        }
        std::int64_t latency = 0;
        for (GstStream* stream : streams()) {
            stream->fadeOut(kFadeOutMs);
            latency = std::max(latency, stream->latencyMs());
        }
        m_fadeHeardAt = now() + latency + kFadeOutMs + kFadeMarginMs;
    }

private:
    std::vector<Voice*> voices() {
        std::vector<Voice*> out{&m_voice};
        for (Voice& tail : m_tails) {
            out.push_back(&tail);
        }
        return out;
    }

    std::vector<GstStream*> streams() const {
        std::vector<GstStream*> out;
        if (m_voice.stream) {
            out.push_back(m_voice.stream);
        }
        for (const Voice& tail : m_tails) {
            if (tail.stream) {
                out.push_back(tail.stream);
            }
        }
        return out;
    }

    enum class Drop { Now, Later };

    std::int64_t now() const { return m_clock.elapsed(); }

    TrackEndMachine::Reading readingOf(const Voice& voice) const {
        TrackEndMachine::Reading reading = readingOf(*voice.stream);
        reading.queued = now() < voice.earlierSoundUntil && voice.stream->queuedBehindEarlier();
        return reading;
    }

    static TrackEndMachine::Reading readingOf(const GstStream& stream) {
        TrackEndMachine::Reading reading;
        reading.positionMs = stream.positionMs();
        reading.durationMs = stream.durationMs();
        reading.latencyMs = stream.latencyMs();
        reading.renderedEndMs = stream.renderedEndMs();
        reading.sinkHasEnd = stream.sinkHasEnd();
        return reading;
    }

    // The file of the told track, whose decoder waits at its end, is followed
    // in the same stream by the one just opened into m_voice: its sound
    // comes after the told track's last moments with no new stream to start.
    bool chainOntoToldTrack() {
        if (!m_inNotice || m_tails.empty()) {
            return false;
        }
        Voice& told = m_tails.back();
        if (!told.stream || !told.stream->waitingForNext()) {
            return false;
        }
        const TrackEndMachine::Reading before = readingOf(*told.stream);
        if (!told.stream->chain(uriOfDescriptor(m_voice.fd))) {
            return false;
        }
        m_voice.stream = told.stream;
        // What the sink holds of earlier tracks, from here on.
        const std::int64_t held = std::max<std::int64_t>(
            0, before.renderedEndMs - std::max<std::int64_t>(0, before.positionMs));
        m_voice.earlierSoundUntil =
            std::max(told.earlierSoundUntil, now() + held + before.latencyMs + kDrainMarginMs);
        // The told track's file is read to its end; it goes with the stream.
        if (told.fd >= 0) {
            QObject::connect(told.stream, &QObject::destroyed, [fd = told.fd] { ::close(fd); });
        }
        m_tails.pop_back();
        return true;
    }

    // Silences a voice and lets its file go; Later from inside a notice of
    // its own stream, which must not be deleted under itself.
    void drop(Voice& voice, Drop when) {
        if (voice.fd >= 0) {
            if (voice.stream) {
                // The stream reads the file by its descriptor until it goes.
                QObject::connect(voice.stream, &QObject::destroyed,
                                 [fd = voice.fd] { ::close(fd); });
            } else {
                ::close(voice.fd);
            }
            voice.fd = -1;
        }
        if (voice.stream) {
            QObject::disconnect(voice.stream, nullptr, &m_context, nullptr);
            if (m_fadeHeardAt && now() < *m_fadeHeardAt) {
                // Its fade is still on its way to the ear.
                m_fading.keep(voice.stream, *m_fadeHeardAt - now());
            } else if (when == Drop::Now) {
                delete voice.stream;
            } else {
                voice.stream->deleteLater();
            }
            voice.stream = nullptr;
        }
    }

    // The listener moves on from a track whose end was told early: its last
    // moments go on sounding, on their own, while the next track starts.
    // Only from inside that notice; any other halt silences it too.
    bool letToldTrackFinish() {
        if (!m_inEarlyNotice) {
            return false;
        }
        m_inEarlyNotice = false;
        forgetTrack();
        if (m_voice.stream) {
            m_voice.machine.observe(now(), readingOf(m_voice));
            m_voice.machine.handOver(now());
            if (!m_voice.machine.finished()) {
                m_tails.push_back(m_voice);
                m_voice = Voice();
                rewatch();
                return true;
            }
        }
        drop(m_voice, Drop::Now);
        m_voice = Voice();
        return true;
    }

    // Runs a notice of a stream through the machine of its voice.
    template <typename Event> void onStream(GstStream* stream, Event event) {
        if (m_voice.stream == stream) {
            const TrackEndMachine::Action action = event(m_voice.machine);
            settle(m_voice, action, Drop::Later);
        } else {
            for (Voice& tail : m_tails) {
                if (tail.stream == stream) {
                    event(tail.machine);
                }
            }
            sweepTails(Drop::Later);
        }
        rewatch();
    }

    // Acts on what the machine of the current voice decided.
    void settle(Voice& voice, TrackEndMachine::Action action, Drop when = Drop::Now) {
        using State = TrackEndMachine::State;
        if (voice.machine.state() == State::Ended && voice.stream &&
            now() < voice.earlierSoundUntil) {
            // Its own sound is over (or never came), but the stream still
            // carries earlier tracks' last moments: they play out.
            parkEarlierSound(voice);
        }
        if (voice.machine.finished() || voice.machine.state() == State::OutputFailed) {
            // Nothing more to hear from it; a failed output keeps its time
            // without it.
            drop(voice, when);
        }
        if (action != TrackEndMachine::Action::None) {
            tellEnd(action == TrackEndMachine::Action::TellEndEarly);
        }
    }

    void parkEarlierSound(Voice& voice) {
        Voice tail;
        tail.stream = voice.stream;
        tail.fd = voice.fd;
        tail.machine.drainFor(now(), voice.earlierSoundUntil);
        voice.stream = nullptr;
        voice.fd = -1;
        m_tails.push_back(tail);
    }

    void sweepTails(Drop when) {
        for (Voice& tail : m_tails) {
            if (tail.machine.finished()) {
                drop(tail, when);
            }
        }
        std::erase_if(m_tails, [](const Voice& tail) { return !tail.stream; });
    }

    void watch() {
        const std::int64_t at = now();
        if (m_voice.stream && m_voice.machine.watching()) {
            settle(m_voice, m_voice.machine.observe(at, readingOf(m_voice)));
        } else {
            settle(m_voice, m_voice.machine.tick(at));
        }
        for (Voice& tail : m_tails) {
            if (tail.stream) {
                tail.machine.observe(at, readingOf(tail));
            }
        }
        sweepTails(Drop::Now);
        rewatch();
    }

    // Looks again when the next thing is due, and at least every kWatchMs
    // while anything sounds.
    void rewatch() {
        if (m_pausedAt) {
            m_watch.stop();
            return;
        }
        const std::int64_t at = now();
        std::optional<std::int64_t> due = m_voice.machine.nextDue(at);
        bool sounding = m_voice.stream && m_voice.machine.watching();
        for (const Voice& tail : m_tails) {
            sounding = sounding || tail.stream;
        }
        if (sounding) {
            due = std::min(due.value_or(at + kWatchMs), at + kWatchMs);
        }
        if (!due) {
            m_watch.stop();
            return;
        }
        m_watch.start(static_cast<int>(std::max<std::int64_t>(0, *due - at)));
    }

    // Forgets the loaded track: any end still on its way belongs to it and
    // is dropped when it arrives.
    void forgetTrack() { ++m_generation; }

    void tellEnd(bool early) {
        // Later, from the event loop: the listener loads the next track into
        // this very output, which must not happen inside play() or inside a
        // notice of a stream that it replaces.
        const std::uint64_t generation = m_generation;
        QTimer::singleShot(0, &m_context, [this, generation, early] {
            if (generation != m_generation) {
                return;
            }
            const QPointer<QObject> alive(&m_context);
            m_inNotice = true;
            m_inEarlyNotice = early;
            m_listener.trackEnded();
            if (alive) {
                m_inNotice = false;
                m_inEarlyNotice = false;
                // The listener gave the told track no next file to follow
                // it: its stream plays out what it holds, then ends.
                for (Voice& tail : m_tails) {
                    if (tail.stream && tail.stream->waitingForNext()) {
                        tail.stream->release();
                    }
                }
                if (m_voice.stream && m_voice.stream->waitingForNext()) {
                    m_voice.stream->release();
                }
            }
        });
    }

    AudioOutputListener& m_listener;
    QtAudioBackend::FadingSounds& m_fading;
    // Once faded out: when the end of the fade will have been heard.
    std::optional<std::int64_t> m_fadeHeardAt;
    // While held still: since when.
    std::optional<std::int64_t> m_pausedAt;
    // The loaded track's length by its frames; 0 when unknown.
    std::int64_t m_lengthMs = 0;
    // Owns the streams and receives their notices and the queued ends;
    // destroyed with the output, which cancels whatever was still queued
    // for it.
    QObject m_context;
    QElapsedTimer m_clock;
    QTimer m_watch;
    Voice m_voice;
    // Earlier tracks whose ends were told early, still sounding their last
    // moments.
    std::vector<Voice> m_tails;
    std::uint64_t m_generation = 0;
    bool m_inNotice = false;
    bool m_inEarlyNotice = false;
};

} // namespace

QtAudioBackend::Decoding QtAudioBackend::defaultDecoding() {
    const QByteArray inProcess = qgetenv("FOLDERSHOW_SOUND_IN_PROCESS");
    return inProcess == "1" ? Decoding::InProcess : Decoding::Confined;
}

// GStreamer, and the sound decoder process, are started by the first output,
// when music is about to play: they cost a waiting window time and memory for
// nothing.
QtAudioBackend::QtAudioBackend(Decoding decoding)
    : m_decoding(decoding), m_fading(std::make_unique<FadingSounds>()) {}

QtAudioBackend::~QtAudioBackend() = default;

std::unique_ptr<AudioOutput> QtAudioBackend::createOutput(AudioOutputListener& listener) {
    if (SoundDecoderProcess* decoder = soundDecoder()) {
        FadingSounds* fading = m_fading.get();
        return makeConfinedAudioOutput(
            listener, *decoder,
            [fading](QObject* sound, std::int64_t ms) { fading->keep(sound, ms); }, theReplayGain);
    }
    return std::make_unique<QtAudioOutput>(listener, *m_fading);
}

SoundDecoderProcess* QtAudioBackend::soundDecoder() {
    if (m_decoding == Decoding::Confined && !m_decoder) {
        GstStream::initialise();
        m_decoder = std::make_unique<SoundDecoderProcess>();
    }
    return m_decoder.get();
}

void QtAudioBackend::setVolume(double volume) {
    GstStream::setVolume(volume);
}

void QtAudioBackend::setReplayGain(ReplayGain mode) {
    theReplayGain = mode;
    GstStream::setReplayGain(mode);
}

} // namespace platform::qt
