#pragma once

// GLib's headers first: they use names that Qt's keywords redefine.
#include <gst/gst.h>

#include "platform/qt/audio/faderamp.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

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

    // The loudness of every stream, from 0 to 1: of those that sound now, at
    // once, and of those made later. Main thread only.
    static void setVolume(double volume);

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
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn onFade(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    // The stream's time now, by the pipeline's clock; -1 before it runs.
    std::int64_t runningNs() const;

    GstElement* m_pipeline = nullptr;
    GstElement* m_src = nullptr;
    GstElement* m_sink = nullptr;
    GstElement* m_volume = nullptr;
    // Asked on the main thread, carried out on the streaming one.
    FadeRamp m_fade;
    // The end of what the sink has taken, on the stream's time: written on
    // the streaming thread.
    std::atomic<std::int64_t> m_sinkEndNs{-1};
    std::int64_t m_endNs = 0;
    std::uint64_t m_frames = 0;
    std::int64_t m_baseNs = 0;
    bool m_playing = false;
    bool m_paused = false;
};

} // namespace platform::qt
