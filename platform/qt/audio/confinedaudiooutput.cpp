// Tracks decoded in the sound decoder process and played one after another
// on one stream; each track's end told by its track-end machine.

#include "platform/qt/audio/confinedaudiooutput.h"

// GLib's headers before Qt's: they use names that Qt's keywords redefine.
#include "platform/qt/audio/samplestream.h"

#include "platform/qt/audio/replaygain.h"
#include "platform/qt/audio/sounddecoderprocess.h"
#include "platform/sounddecoder/protocol.h"
#include "platform/trackendmachine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::qt {

namespace {

using Event = SoundDecoderProcess::Event;

// How often a sounding track is looked at, and the decoder read.
constexpr int kWatchMs = 20;
// How much decoded sound is kept queued ahead of the sink: enough to ride
// over a busy moment of the main thread, little enough that a halt loses
// nothing worth keeping.
constexpr std::int64_t kAheadMs = 1000;
// Allowed beyond the sink's latency before a fade is taken as heard.
constexpr std::int64_t kFadeMarginMs = 100;

// The end of a decoded track is told ahead of its last sound by what the
// sink holds and the time the decoder takes to bring the next track's first
// sound (chainMs): that sound then joins the stream right behind it.
TrackEndMachine::Timing timing() {
    TrackEndMachine::Timing t;
    // A round trip through the event loop and the decoder's first stretch,
    // with room for a busy machine.
    t.chainMs = 120;
    return t;
}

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

// The Debian package whose GStreamer plugin decodes a format, by the format's
// name as GStreamer gives it.
std::string packageFor(const std::string& format) {
    const bool aac = format.starts_with("audio/mpeg") &&
                     (format.find("mpegversion=(int)4") != std::string::npos ||
                      format.find("mpegversion=(int)2") != std::string::npos);
    if (format.starts_with("audio/mpeg") && !aac) {
        return "gstreamer1.0-plugins-good";
    }
    for (const char* good :
         {"audio/x-flac", "audio/x-wavpack", "audio/x-speex", "audio/x-alaw", "audio/x-mulaw"}) {
        if (format.starts_with(good)) {
            return "gstreamer1.0-plugins-good";
        }
    }
    for (const char* base : {"audio/x-vorbis", "audio/x-opus"}) {
        if (format.starts_with(base)) {
            return "gstreamer1.0-plugins-base";
        }
    }
    for (const char* bad : {"audio/x-musepack", "audio/x-amr-wb", "audio/x-dts"}) {
        if (format.starts_with(bad)) {
            return "gstreamer1.0-plugins-bad";
        }
    }
    if (format.starts_with("audio/AMR")) {
        return "gstreamer1.0-plugins-ugly";
    }
    // AAC, ALAC, WMA, AC-3, APE and the rest: FFmpeg's decoders.
    return "gstreamer1.0-libav";
}

// A file whose format has no decoder here, named once a run.
void tellMissing(const std::string& path, const std::string& format) {
    static std::set<std::string> told;
    if (!told.insert(path).second) {
        return;
    }
    std::fprintf(stderr, "foldershow: no decoder for %s (%s): install %s\n", path.c_str(),
                 format.empty() ? "unknown format" : format.c_str(), packageFor(format).c_str());
}

std::int64_t nsToMs(std::int64_t ns) {
    return ns < 0 ? -1 : ns / 1000000;
}

struct Track {
    std::string path;
    int fd = -1;
    TrackEndMachine machine{timing()};
    // Its sound on the stream's time: where it begins, where what was given
    // of it ends; -1 before any came.
    std::int64_t startNs = -1;
    std::int64_t endNs = -1;
    // The decoder works on it.
    bool decoding = false;
    // The decoder gave the whole of it.
    bool decoded = false;
    // With no output: it plays silently, told once its length is known; how
    // much was decoded, and when it was asked to play.
    bool silent = false;
    std::uint64_t silentBytes = 0;
    std::optional<std::int64_t> playedAt;
    // What the decoder said of it, and its length once decoded whole.
    TrackTags tags;
    // Its ReplayGain level.
    double gain = 1.0;
};

class ConfinedAudioOutput : public AudioOutput {
public:
    ConfinedAudioOutput(AudioOutputListener& listener, SoundDecoderProcess& decoder,
                        KeepFading keepFading, ReplayGain replayGain)
        : m_listener(listener), m_decoder(decoder), m_keepFading(std::move(keepFading)),
          m_replayGain(replayGain) {
        m_clock.start();
        m_watch.setSingleShot(true);
        m_watch.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_watch, &QTimer::timeout, &m_context, [this] { watch(); });
        m_decoder.prepare();
    }

    ~ConfinedAudioOutput() override {
        dropTrack();
        dropStream();
    }

    ConfinedAudioOutput(const ConfinedAudioOutput&) = delete;
    ConfinedAudioOutput& operator=(const ConfinedAudioOutput&) = delete;

    bool load(const std::string& path) override {
        letToldTrackFinish();
        forgetTrack();
        dropTrack();
        m_pausedAt.reset();
        m_track.path = path;
        m_track.fd = openPlayableFile(path);
        if (m_track.fd < 0) {
            m_track.machine.loaded(false, 0);
            return false;
        }
        m_track.machine.loaded(true, 0);
        if (!m_stream) {
            makeStream();
        }
        if (m_decoder.decode(m_track.fd, this)) {
            m_track.decoding = true;
            pump();
        } else {
            m_track.machine.decodeFailed(now());
        }
        return true;
    }

    void play() override {
        using State = TrackEndMachine::State;
        if (m_track.machine.state() != State::Loaded && m_track.machine.state() != State::Broken) {
            return;
        }
        m_track.playedAt = now();
        TrackEndMachine::Action action = m_track.machine.play(now());
        if (m_track.machine.state() == State::Starting) {
            if (m_stream) {
                m_stream->play();
            } else {
                // The output is down: the track keeps its time silently,
                // told once its length is known.
                m_track.silent = true;
                action = silentEnd();
            }
        }
        settle(action);
        rewatch();
    }

    void halt() override {
        m_pausedAt.reset();
        if (letToldTrackFinish()) {
            return;
        }
        forgetTrack();
        dropTrack();
        m_track.machine = TrackEndMachine(timing());
        // The listener moving on from any end leaves the earlier tracks'
        // last moments alone; a halt from anywhere else silences them too.
        if (!m_inNotice) {
            dropStream();
        }
        rewatch();
    }

    bool isPlaying() const override { return m_track.machine.playing(); }

    void pause() override {
        if (!isPlaying() || m_pausedAt) {
            return;
        }
        m_pausedAt = now();
        if (m_stream) {
            m_stream->pause();
        }
        rewatch();
    }

    void resume() override {
        if (!m_pausedAt) {
            return;
        }
        const std::int64_t held = now() - *m_pausedAt;
        m_pausedAt.reset();
        m_track.machine.pausedFor(held);
        if (m_track.playedAt) {
            *m_track.playedAt += held;
        }
        if (m_stream) {
            m_stream->play();
        }
        rewatch();
    }

    bool isPaused() const override { return m_pausedAt.has_value(); }

    TrackTags trackTags() const override { return m_track.tags; }

    std::int64_t positionMs() const override {
        if (!m_stream || m_track.startNs < 0) {
            return -1;
        }
        const std::int64_t position = m_stream->positionNs();
        if (position < 0) {
            return -1;
        }
        return position < m_track.startNs ? 0 : nsToMs(position - m_track.startNs);
    }

    void fadeOut() override {
        if (m_fadeHeardAt) {
            return;
        }
        std::int64_t latency = 0;
        if (m_stream) {
            m_stream->fadeOut(kFadeOutMs);
            latency = std::max(m_stream->latencyMs(), m_stream->heldBySinkMs());
        }
        m_fadeHeardAt = now() + latency + kFadeOutMs + kFadeMarginMs;
    }

private:
    std::int64_t now() const { return m_clock.elapsed(); }

    void makeStream() {
        m_stream = new SampleStream(&m_context);
        SampleStream* stream = m_stream;
        if (m_fadeHeardAt) {
            // Faded out: nothing of this output is heard any more.
            stream->fadeOut(0);
        }
        QObject::connect(stream, &SampleStream::outputFailed, &m_context,
                         [this, stream] { onOutputFailed(stream); });
    }

    void onOutputFailed(SampleStream* stream) {
        if (stream != m_stream) {
            return;
        }
        stream->deleteLater();
        m_stream = nullptr;
        using State = TrackEndMachine::State;
        if (m_track.machine.state() == State::Starting ||
            m_track.machine.state() == State::Playing) {
            // Its length is what it decodes to: told then.
            m_track.silent = true;
            settle(silentEnd());
        }
        rewatch();
    }

    // With no output: once the decoder has said how long the track is, it is
    // over that long after it was asked to play.
    TrackEndMachine::Action silentEnd() {
        if (!m_track.silent || m_track.decoding || !m_track.playedAt || !silentlyPlaying()) {
            return TrackEndMachine::Action::None;
        }
        using platform::sounddecoder::kBytesPerFrame;
        using platform::sounddecoder::kRate;
        // What reached the stream before the output failed, and the rest.
        const std::int64_t lengthMs =
            static_cast<std::int64_t>(m_track.silentBytes / kBytesPerFrame * 1000 / kRate) +
            (m_track.startNs >= 0 ? nsToMs(m_track.endNs - m_track.startNs) : 0);
        m_track.machine.loaded(true, lengthMs);
        m_track.machine.outputFailed(*m_track.playedAt);
        return m_track.machine.play(*m_track.playedAt);
    }

    // Playing with no output, its length not yet known: the machine is not
    // asked meanwhile, as no stream can show it progress.
    bool silentlyPlaying() const {
        using State = TrackEndMachine::State;
        return m_track.silent && (m_track.machine.state() == State::Starting ||
                                  m_track.machine.state() == State::Playing);
    }

    // Silences the stream, unless its fade is still on its way to the ear:
    // then it is kept until that has been heard.
    void dropStream() {
        if (!m_stream) {
            return;
        }
        if (m_fadeHeardAt && now() < *m_fadeHeardAt && m_keepFading) {
            QObject::disconnect(m_stream, nullptr, &m_context, nullptr);
            m_keepFading(m_stream, *m_fadeHeardAt - now());
        } else {
            delete m_stream;
        }
        m_stream = nullptr;
    }

    void dropTrack() {
        if (m_track.decoding) {
            m_decoder.cancel(this);
        }
        if (m_track.fd >= 0) {
            ::close(m_track.fd);
        }
        m_track = Track();
    }

    TrackEndMachine::Reading reading() const {
        TrackEndMachine::Reading r;
        if (!m_stream) {
            return r;
        }
        const std::int64_t position = m_stream->positionNs();
        r.latencyMs = m_stream->latencyMs();
        if (m_track.startNs < 0) {
            // Nothing of it yet: earlier sound still playing, or a decoder
            // that is still starting, is no stall.
            r.positionMs = 0;
            r.queued =
                (position >= 0 && position < m_stream->nextStartNs()) || m_decoder.starting(this);
            return r;
        }
        r.renderedEndMs = nsToMs(m_track.endNs - m_track.startNs);
        if (m_track.decoded) {
            r.durationMs = r.renderedEndMs;
            r.sinkHasEnd = true;
        }
        if (position >= 0 && position < m_track.startNs) {
            r.positionMs = 0;
            r.queued = true;
        } else {
            r.positionMs = nsToMs(position - m_track.startNs);
        }
        return r;
    }

    // Reads what the decoder has for the track, as long as the stream wants
    // more.
    void pump() {
        while (m_track.decoding) {
            if (m_stream && m_stream->queuedMs() >= kAheadMs) {
                m_decoder.holdOff(this);
                return;
            }
            Event event = m_decoder.poll(this);
            switch (event.kind) {
            case Event::Kind::Nothing:
                return;
            case Event::Kind::Tags:
                if (m_replayGain != ReplayGain::Off) {
                    m_track.gain = gainFactor(m_replayGain, event.gains);
                }
                tellTags(event.tags);
                break;
            case Event::Kind::Samples:
                take(event.samples);
                break;
            case Event::Kind::Decoded:
                finishDecoding(true);
                break;
            case Event::Kind::MissingDecoder:
                tellMissing(m_track.path, event.missing);
                finishDecoding(false);
                break;
            case Event::Kind::Undecodable:
            case Event::Kind::Failed:
                finishDecoding(false);
                break;
            }
        }
    }

    void take(std::vector<char>& samples) {
        if (!m_stream) {
            m_track.silentBytes += samples.size();
            return;
        }
        if (m_track.gain != 1.0) {
            // The decoder's sound comes in whole frames of 16-bit samples.
            std::vector<std::int16_t> scaled(samples.size() / sizeof(std::int16_t));
            std::memcpy(scaled.data(), samples.data(), scaled.size() * sizeof(std::int16_t));
            applyGain(scaled.data(), scaled.size(), m_track.gain);
            std::memcpy(samples.data(), scaled.data(), scaled.size() * sizeof(std::int16_t));
        }
        const std::int64_t start = m_stream->push(samples.data(), samples.size());
        const std::int64_t length = m_stream->nextStartNs() - start;
        if (m_track.startNs < 0) {
            m_track.startNs = start;
        } else if (start != m_track.endNs) {
            // The sink ran dry meanwhile: the rest picks up later, and the
            // track's own time with it.
            m_track.startNs += start - m_track.endNs;
        }
        m_track.endNs = start + std::max<std::int64_t>(0, length);
    }

    void finishDecoding(bool whole) {
        m_track.decoding = false;
        if (m_track.fd >= 0) {
            ::close(m_track.fd);
            m_track.fd = -1;
        }
        if (silentlyPlaying()) {
            settle(silentEnd());
            return;
        }
        if (whole && m_track.startNs >= 0) {
            m_track.decoded = true;
            m_track.tags.durationMs = nsToMs(m_track.endNs - m_track.startNs);
            m_track.machine.observe(now(), reading());
            settle(m_track.machine.dataEnded(now()));
            return;
        }
        // What reached the stream is let out first: the machine learns how
        // much that is.
        const TrackEndMachine::Action seen = m_track.machine.observe(now(), reading());
        const TrackEndMachine::Action failed = m_track.machine.decodeFailed(now());
        settle(seen != TrackEndMachine::Action::None ? seen : failed);
    }

    void settle(TrackEndMachine::Action action) {
        if (action != TrackEndMachine::Action::None) {
            tellEnd(action == TrackEndMachine::Action::TellEndEarly);
        }
    }

    // The listener moves on from a track whose end was told early: its last
    // moments are already on the stream, ahead of whatever comes next.
    bool letToldTrackFinish() {
        if (!m_inEarlyNotice) {
            return false;
        }
        m_inEarlyNotice = false;
        forgetTrack();
        dropTrack();
        return true;
    }

    void watch() {
        pump();
        if (m_pausedAt) {
            // Held still: the decoder's sound is not wanted for now, and no
            // end is looked for.
            m_decoder.holdOff(this);
            rewatch();
            return;
        }
        const std::int64_t at = now();
        // A track playing silently ends with its length, from the decoder.
        if (!silentlyPlaying()) {
            if (m_stream && m_track.machine.watching()) {
                settle(m_track.machine.observe(at, reading()));
            } else {
                settle(m_track.machine.tick(at));
            }
        }
        rewatch();
    }

    void rewatch() {
        const std::int64_t at = now();
        if (m_pausedAt) {
            if (m_track.decoding) {
                m_watch.start(kWatchMs);
            } else {
                m_watch.stop();
            }
            return;
        }
        std::optional<std::int64_t> due = m_track.machine.nextDue(at);
        if (m_track.decoding || (m_stream && m_track.machine.watching())) {
            due = std::min(due.value_or(at + kWatchMs), at + kWatchMs);
        }
        if (!due) {
            m_watch.stop();
            return;
        }
        m_watch.start(static_cast<int>(std::max<std::int64_t>(0, *due - at)));
    }

    void forgetTrack() { ++m_generation; }

    void tellTags(const TrackTags& tags) {
        m_track.tags.title = tags.title;
        m_track.tags.artist = tags.artist;
        m_track.tags.album = tags.album;
        if (tags.durationMs > 0) {
            m_track.tags.durationMs = tags.durationMs;
        }
        const std::uint64_t generation = m_generation;
        QTimer::singleShot(0, &m_context, [this, generation, tags] {
            if (generation == m_generation) {
                m_listener.tagsRead(tags);
            }
        });
    }

    void tellEnd(bool early) {
        // Later, from the event loop: the listener loads the next track into
        // this very output, which must not happen inside play().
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
            }
        });
    }

    AudioOutputListener& m_listener;
    SoundDecoderProcess& m_decoder;
    KeepFading m_keepFading;
    ReplayGain m_replayGain;
    // Once faded out: when the end of the fade will have been heard.
    std::optional<std::int64_t> m_fadeHeardAt;
    // While held still: since when.
    std::optional<std::int64_t> m_pausedAt;
    // Owns the stream and receives its notices and the queued ends;
    // destroyed with the output, which cancels whatever was still queued.
    QObject m_context;
    QElapsedTimer m_clock;
    QTimer m_watch;
    SampleStream* m_stream = nullptr;
    Track m_track;
    std::uint64_t m_generation = 0;
    bool m_inNotice = false;
    bool m_inEarlyNotice = false;
};

} // namespace

std::unique_ptr<AudioOutput> makeConfinedAudioOutput(AudioOutputListener& listener,
                                                     SoundDecoderProcess& decoder,
                                                     KeepFading keepFading, ReplayGain replayGain) {
    return std::make_unique<ConfinedAudioOutput>(listener, decoder, std::move(keepFading),
                                                 replayGain);
}

} // namespace platform::qt
