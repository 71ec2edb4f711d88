// The long-lived stream that the decoded sound of every track is played on.

// GLib's headers first: they use names that Qt's keywords redefine.
#include "platform/gstreamer/samplepipeline.h"

#include "platform/gstreamer/pipeline.h"
#include "platform/gstreamer/sink.h"
#include "platform/gstreamer/trackpipeline.h"

#include "platform/sounddecoder/protocol.h"

#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>

#include <QMetaObject>

#include <algorithm>
#include <vector>

namespace platform::gstreamer {

namespace {

using platform::sounddecoder::kBytesPerFrame;
using platform::sounddecoder::kChannels;
using platform::sounddecoder::kRate;

// A stretch that would begin less than kLateNs ahead of the sink's present
// time comes too late to be played where it belongs: it begins
// kRestartAheadNs ahead instead.
constexpr std::int64_t kLateNs = 10 * GST_MSECOND;
constexpr std::int64_t kRestartAheadNs = 60 * GST_MSECOND;

// The process has one volume for all its streams. Main thread only.
double theVolume = 1.0;
std::vector<GstSamplePipeline*> liveStreams;

} // namespace

GstSamplePipeline::GstSamplePipeline(QObject* context, SampleNotices* notices)
    : m_context(context), m_notices(notices) {
    GstTrackPipeline::initialise();
    m_pipeline = gst_pipeline_new(nullptr);
    m_src = gst_element_factory_make("appsrc", nullptr);
    m_sink = makeSink();
    m_volume = gst_element_factory_make("volume", nullptr);
    if (!m_pipeline || !m_src || !m_sink || !m_volume) {
        for (GstElement* made : {m_pipeline, m_src, m_sink, m_volume}) {
            if (made) {
                gst_object_unref(gst_object_ref_sink(made));
            }
        }
        m_pipeline = m_src = m_sink = m_volume = nullptr;
        QMetaObject::invokeMethod(
            m_context,
            [notices = m_notices] {
                notices->outputFailed(QStringLiteral("no GStreamer appsrc or sink"));
            },
            Qt::QueuedConnection);
        return;
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                        G_TYPE_INT, kRate, "channels", G_TYPE_INT, kChannels,
                                        "layout", G_TYPE_STRING, "interleaved", nullptr);
    // The output pulls what it needs; the decoder's pace is held back by
    // the application reading its socket only while little is queued here.
    g_object_set(m_src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "max-bytes",
                 guint64(8 * 1024 * 1024), "block", FALSE, nullptr);
    gst_caps_unref(caps);
    g_object_set(m_volume, "volume", theVolume, nullptr);
    gst_bin_add_many(GST_BIN(m_pipeline), m_src, m_volume, m_sink, nullptr);
    gst_element_link_many(m_src, m_volume, m_sink, nullptr);
    // The fade goes on the samples as the sink takes them: what is queued
    // fades too.
    if (GstPad* pad = gst_element_get_static_pad(m_sink, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstSamplePipeline::onFade, this,
                          nullptr);
        gst_object_unref(pad);
    }
    liveStreams.push_back(this);
    watchBus(m_pipeline, &GstSamplePipeline::onBusMessage, this);
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
}

GstSamplePipeline::~GstSamplePipeline() {
    std::erase(liveStreams, this);
    if (m_pipeline) {
        stopAndRelease(m_pipeline);
    }
}

void GstSamplePipeline::play() {
    if (m_pipeline && (!m_playing || m_paused)) {
        m_playing = true;
        m_paused = false;
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
}

void GstSamplePipeline::pause() {
    if (m_pipeline && m_playing && !m_paused) {
        m_paused = true;
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    }
}

void GstSamplePipeline::setVolume(double volume) {
    theVolume = std::clamp(volume, 0.0, 1.0);
    for (GstSamplePipeline* stream : liveStreams) {
        g_object_set(stream->m_volume, "volume", theVolume, nullptr);
    }
}

void GstSamplePipeline::fadeOut(int ms) {
    m_fade.ask(std::int64_t{std::max(ms, 0)} * kRate / 1000);
}

GstPadProbeReturn GstSamplePipeline::onFade(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto* stream = static_cast<GstSamplePipeline*>(self);
    const GstBuffer* given = GST_PAD_PROBE_INFO_BUFFER(info);
    if (GST_BUFFER_PTS_IS_VALID(given) && GST_BUFFER_DURATION_IS_VALID(given)) {
        stream->m_sinkEndNs.store(
            static_cast<std::int64_t>(GST_BUFFER_PTS(given) + GST_BUFFER_DURATION(given)));
    }
    applyFade(stream->m_fade, info, kChannels);
    return GST_PAD_PROBE_OK;
}

std::int64_t GstSamplePipeline::runningNs() const {
    if (!m_pipeline || !m_playing) {
        return -1;
    }
    // Until the sink has its first sound the pipeline waits to play, and its
    // base time is not yet set: there is no present time to be late for.
    GstState state = GST_STATE_NULL;
    if (gst_element_get_state(m_pipeline, &state, nullptr, 0) == GST_STATE_CHANGE_FAILURE ||
        state != GST_STATE_PLAYING) {
        return -1;
    }
    GstClock* clock = gst_element_get_clock(m_pipeline);
    if (!clock) {
        return -1;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(m_pipeline);
    return now >= base ? static_cast<std::int64_t>(now - base) : -1;
}

std::int64_t GstSamplePipeline::nextStartNs() const {
    const std::int64_t running = runningNs();
    if (running >= 0 && m_endNs < running + kLateNs) {
        return running + kRestartAheadNs;
    }
    return m_endNs;
}

bool GstSamplePipeline::flowing() const {
    return nextStartNs() == m_endNs;
}

std::int64_t GstSamplePipeline::push(const char* bytes, std::size_t size) {
    const std::int64_t start = nextStartNs();
    if (start != m_endNs) {
        // Picks up after a pause: its time is counted afresh from here.
        m_baseNs = start;
        m_frames = 0;
    }
    if (!m_src || size == 0) {
        return start;
    }
    const std::uint64_t frames = size / kBytesPerFrame;
    GstBuffer* buffer = gst_buffer_new_memdup(bytes, frames * kBytesPerFrame);
    const auto at = [this](std::uint64_t frame) {
        return m_baseNs +
               static_cast<std::int64_t>(gst_util_uint64_scale(frame, GST_SECOND, kRate));
    };
    if (m_frames == 0 && start != 0) {
        // The sink places it at its time at once, rather than first playing
        // it on from the last sound and catching up a second later.
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    }
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(at(m_frames));
    GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(at(m_frames + frames) - at(m_frames));
    m_frames += frames;
    m_endNs = at(m_frames);
    gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer);
    return start;
}

std::int64_t GstSamplePipeline::positionNs() const {
    gint64 ns = -1;
    if (!m_pipeline || !m_playing ||
        !gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &ns)) {
        return -1;
    }
    return ns;
}

std::int64_t GstSamplePipeline::heldBySinkMs() const {
    const std::int64_t end = m_sinkEndNs.load();
    const std::int64_t position = positionNs();
    if (end < 0 || position < 0 || end <= position) {
        return 0;
    }
    return (end - position) / GST_MSECOND;
}

std::int64_t GstSamplePipeline::queuedMs() const {
    if (!m_src) {
        return 0;
    }
    return static_cast<std::int64_t>(gst_app_src_get_current_level_bytes(GST_APP_SRC(m_src))) *
           1000 / (std::int64_t{kRate} * kBytesPerFrame);
}

std::int64_t GstSamplePipeline::latencyMs() const {
    return sinkHeldMs(m_sink);
}

GstBusSyncReply GstSamplePipeline::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
    auto* stream = static_cast<GstSamplePipeline*>(self);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        const QString why = errorText(message);
        // Only sound that was decoded comes here: any error is the output's.
        QMetaObject::invokeMethod(
            stream->m_context, [notices = stream->m_notices, why] { notices->outputFailed(why); },
            Qt::QueuedConnection);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace platform::gstreamer
