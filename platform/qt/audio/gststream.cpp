#include "platform/qt/audio/gststream.h"

#include <gst/audio/audio.h>

#include <QMetaObject>

#include <mutex>

namespace platform::qt {

namespace {

// playbin's flags: audio only (no video or subtitle branches to set up).
constexpr guint kPlayFlagAudio = 0x2;

std::int64_t toMs(gint64 ns) {
    return ns < 0 ? -1 : ns / GST_MSECOND;
}

// The sink of the sound server when GStreamer has one, so that a server that
// is missing or gone is an error of the sink, told apart from a bad file;
// anything else GStreamer finds otherwise.
GstElement* makeSink() {
    if (GstElement* pulse = gst_element_factory_make("pulsesink", nullptr)) {
        return pulse;
    }
    return gst_element_factory_make("autoaudiosink", nullptr);
}

} // namespace

void GstStream::initialise() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

GstStream::GstStream(const QByteArray& uri, QObject* parent) : QObject(parent) {
    initialise();
    m_pipeline = gst_element_factory_make("playbin", nullptr);
    m_sink = makeSink();
    if (!m_pipeline || !m_sink) {
        // Told as a failure of the output once the caller listens.
        QMetaObject::invokeMethod(
            this, [this] { emit outputFailed(QStringLiteral("no GStreamer playbin or sink")); },
            Qt::QueuedConnection);
        return;
    }
    gst_object_ref_sink(m_sink);
    g_object_set(m_pipeline, "uri", uri.constData(), "flags", kPlayFlagAudio, "audio-sink", m_sink,
                 nullptr);
    if (GstPad* pad = gst_element_get_static_pad(m_sink, "sink")) {
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &GstStream::onSinkData, this, nullptr);
        gst_object_unref(pad);
    }
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &GstStream::onBusMessage, this, nullptr);
    gst_object_unref(bus);
    // Prerolled now, so that play() has only the sound to start.
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
}

GstStream::~GstStream() {
    if (m_pipeline) {
        // Stops and joins the streaming threads: nothing calls back after.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
    }
    if (m_sink) {
        gst_object_unref(m_sink);
    }
}

void GstStream::play() {
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
}

std::int64_t GstStream::positionMs() const {
    gint64 ns = -1;
    if (!m_pipeline || !gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &ns)) {
        return -1;
    }
    return toMs(ns);
}

std::int64_t GstStream::durationMs() const {
    gint64 ns = -1;
    if (!m_pipeline || !gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &ns)) {
        return -1;
    }
    return toMs(ns);
}

namespace {

// The sample rate the sink was given: that of its ring buffer, which holds
// what it has been handed and not yet played.
gint sinkRate(GstElement* sink) {
    gint rate = 0;
    if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            GstAudioInfo info;
            if (gst_audio_info_from_caps(&info, caps)) {
                rate = GST_AUDIO_INFO_RATE(&info);
            }
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }
    return rate;
}

} // namespace

std::int64_t GstStream::latencyMs() const {
    if (!m_sink || !GST_IS_AUDIO_BASE_SINK(m_sink)) {
        return 0;
    }
    GstAudioRingBuffer* ring = nullptr;
    GST_OBJECT_LOCK(m_sink);
    if (GstAudioRingBuffer* held = GST_AUDIO_BASE_SINK(m_sink)->ringbuffer) {
        ring = GST_AUDIO_RING_BUFFER(gst_object_ref(held));
    }
    GST_OBJECT_UNLOCK(m_sink);
    if (!ring) {
        return 0;
    }
    std::int64_t ms = 0;
    if (gst_audio_ring_buffer_is_acquired(ring)) {
        const gint rate = sinkRate(m_sink);
        const guint samples = gst_audio_ring_buffer_delay(ring);
        if (rate > 0) {
            ms = static_cast<std::int64_t>(samples) * 1000 / rate;
        }
    }
    gst_object_unref(ring);
    return ms;
}

std::int64_t GstStream::renderedEndMs() const {
    return toMs(m_renderedEndNs.load());
}

bool GstStream::sinkHasEnd() const {
    return m_sinkHasEnd.load();
}

GstBusSyncReply GstStream::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
    auto* stream = static_cast<GstStream*>(self);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        QMetaObject::invokeMethod(
            stream, [stream] { emit stream->endOfStream(); }, Qt::QueuedConnection);
        break;
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString why = QString::fromUtf8(error ? error->message : "");
        if (error) {
            g_error_free(error);
        }
        // Whoever posted it: the sink (or inside it) failed the output;
        // anything upstream failed on the file.
        GstObject* source = GST_MESSAGE_SRC(message);
        const bool output = source == GST_OBJECT(stream->m_sink) ||
                            gst_object_has_as_ancestor(source, GST_OBJECT(stream->m_sink));
        QMetaObject::invokeMethod(
            stream,
            [stream, why, output] {
                if (output) {
                    emit stream->outputFailed(why);
                } else {
                    emit stream->decodeFailed(why);
                }
            },
            Qt::QueuedConnection);
        break;
    }
    default:
        break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

GstPadProbeReturn GstStream::onSinkData(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto* stream = static_cast<GstStream*>(self);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (GST_BUFFER_PTS_IS_VALID(buffer)) {
            const GstClockTime duration =
                GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
            const auto end = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) + duration);
            std::int64_t seen = stream->m_renderedEndNs.load();
            while (end > seen && !stream->m_renderedEndNs.compare_exchange_weak(seen, end)) {
            }
        }
    } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
               event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        stream->m_sinkHasEnd.store(true);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace platform::qt
