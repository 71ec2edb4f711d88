#pragma once

// GLib's headers first: they use names that Qt's keywords redefine.
#include <gst/gst.h>

#include "platform/gstreamer/module.h"
#include "platform/qt/audio/faderamp.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::gstreamer {

// A playbin that decodes a file into a sink stream of its own on the sound
// server, and then each next file it is given on the way: see
// platform::qt::GstStream for what each call does.
class GstTrackPipeline final : public TrackPipeline {
public:
    GstTrackPipeline(const QByteArray& uri, QObject* context, TrackNotices* notices);
    ~GstTrackPipeline() override;
    GstTrackPipeline(const GstTrackPipeline&) = delete;
    GstTrackPipeline& operator=(const GstTrackPipeline&) = delete;

    static void initialise();
    static void setVolume(double volume);
    static void setReplayGain(ReplayGain mode);

    void fadeOut(int ms) override;
    void play() override;
    void pause() override;
    bool waitingForNext() const override;
    bool chain(const QByteArray& uri) override;
    void release() override;
    bool queuedBehindEarlier() const override;
    std::int64_t positionMs() const override;
    std::int64_t durationMs() const override;
    std::int64_t latencyMs() const override;
    std::int64_t renderedEndMs() const override;
    bool sinkHasEnd() const override;

private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn onSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static void onAboutToFinish(GstElement* playbin, gpointer self);
    static GstPadProbeReturn onFade(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void applyVolume(double volume);
    void tellOutputFailed(const QString& why);

    // Where the notices are queued to, and who hears them.
    QObject* m_context;
    TrackNotices* m_notices;

    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    // The sink with its converter, as playbin is given it.
    GstElement* m_output = nullptr;
    // The volume element inside m_output.
    GstElement* m_volume = nullptr;
    // The fade: asked on the main thread, carried out on the streaming one.
    platform::qt::FadeRamp m_fade;
    // Written by the streaming thread, read on the main thread.
    std::atomic<std::int64_t> m_renderedEndNs{-1};
    std::atomic<bool> m_sinkHasEnd{false};
    // Tracks begun at the sink (their first data reached it), and the
    // running time at which the newest of them begins.
    std::atomic<int> m_tracksAtSink{0};
    std::atomic<std::int64_t> m_trackBaseNs{0};
    // Tracks given to the pipeline: the first, and each one chained.
    int m_tracksGiven = 1;

    // The hand-over between the streaming thread that waits in
    // about-to-finish and the main thread that chains or releases.
    mutable std::mutex m_mutex;
    std::condition_variable m_nextGiven;
    bool m_waiting = false;
    bool m_closing = false;
    QByteArray m_nextUri;
};

} // namespace platform::gstreamer
