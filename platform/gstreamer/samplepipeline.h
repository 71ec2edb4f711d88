#pragma once

// GLib's headers first: they use names that Qt's keywords redefine.
#include <gst/gst.h>

#include "platform/gstreamer/module.h"
#include "platform/qt/audio/faderamp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::gstreamer {

// appsrc into the sound server's sink, in the sound decoder's output format:
// see platform::qt::SampleStream for what each call does.
class GstSamplePipeline final : public SamplePipeline {
public:
    GstSamplePipeline(QObject* context, SampleNotices* notices);
    ~GstSamplePipeline() override;
    GstSamplePipeline(const GstSamplePipeline&) = delete;
    GstSamplePipeline& operator=(const GstSamplePipeline&) = delete;

    static void setVolume(double volume);

    void play() override;
    void pause() override;
    void fadeOut(int ms) override;
    std::int64_t push(const char* bytes, std::size_t size) override;
    std::int64_t nextStartNs() const override;
    std::int64_t positionNs() const override;
    std::int64_t queuedMs() const override;
    std::int64_t latencyMs() const override;
    std::int64_t heldBySinkMs() const override;
    bool flowing() const override;

private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn onFade(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    // The stream's time now, by the pipeline's clock; -1 before it runs.
    std::int64_t runningNs() const;

    // Where the notices are queued to, and who hears them.
    QObject* m_context;
    SampleNotices* m_notices;

    GstElement* m_pipeline = nullptr;
    GstElement* m_src = nullptr;
    GstElement* m_sink = nullptr;
    GstElement* m_volume = nullptr;
    // Asked on the main thread, carried out on the streaming one.
    platform::qt::FadeRamp m_fade;
    // The end of what the sink has taken, on the stream's time: written on
    // the streaming thread.
    std::atomic<std::int64_t> m_sinkEndNs{-1};
    std::int64_t m_endNs = 0;
    std::uint64_t m_frames = 0;
    std::int64_t m_baseNs = 0;
    bool m_playing = false;
    bool m_paused = false;
};

} // namespace platform::gstreamer
