#pragma once

#include "platform/gstreamer/module.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::qt {

// The one stream on the sound server that every track's decoded sound is
// played on, one after another: appsrc into the sound server's sink, in the
// sound decoder's output format (44.1 kHz stereo S16), so that nothing
// between two tracks makes the sink close its stream and open a new one.
// Sound is handed over in order with push(); its time runs on from one
// stretch to the next, and after a pause in what is given (a decoder that
// was replaced) it picks up at the sink's present time rather than in its
// past. Destroying it silences it at once. Main thread only; its notice
// comes queued.
class SampleStream : public QObject {
    Q_OBJECT

public:
    explicit SampleStream(QObject* parent);
    ~SampleStream() override;
    SampleStream(const SampleStream&) = delete;
    SampleStream& operator=(const SampleStream&) = delete;

    void play();
    // Holds the stream still, silent, where it is; play() goes on.
    void pause();

    // Its loudness is GstStream::setVolume()'s, which sets every stream's.

    // What was given fades to silence over ms from the next sound the sink
    // takes (heard latencyMs() later), and stays silent; 0 silences at once.
    void fadeOut(int ms);
    // Hands the next stretch of sound over (whole frames); returns where it
    // begins on the stream's time, in nanoseconds.
    std::int64_t push(const char* bytes, std::size_t size);
    // Where the next stretch will begin if given now: after the last one,
    // or at the sink's present time when that is later.
    std::int64_t nextStartNs() const;
    // What has been heard, on the stream's time; -1 while unknown.
    std::int64_t positionNs() const;
    // Sound given and not yet at the sink.
    std::int64_t queuedMs() const;
    // What the sink holds that has not been heard yet, as it reports it.
    std::int64_t latencyMs() const;
    // What the sink has taken and not yet played: a fade asked now is
    // heard that much later.
    std::int64_t heldBySinkMs() const;
    // Whether a stretch given now would play after what was given before it
    // without a gap.
    bool flowing() const;

signals:
    // The sound output failed: no server, the server gone, the stream refused.
    void outputFailed(const QString& why);

private:
    class Notices final : public gstreamer::SampleNotices {
    public:
        explicit Notices(SampleStream& stream) : m_stream(stream) {}
        void outputFailed(const QString& why) override { emit m_stream.outputFailed(why); }

    private:
        SampleStream& m_stream;
    };

    Notices m_notices{*this};
    // None when the back end could not be loaded.
    std::unique_ptr<gstreamer::SamplePipeline> m_pipeline;
};

} // namespace platform::qt
