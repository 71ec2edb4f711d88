// One GStreamer pipeline on the sound server and the tracks that follow one
// another in it.

// GLib's headers first: they use names that Qt's keywords redefine.
#include "platform/gstreamer/trackpipeline.h"

#include "platform/gstreamer/pipeline.h"
#include "platform/gstreamer/sink.h"
#include "platform/qt/audio/replaygain.h"

#include <gst/audio/audio.h>

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform::gstreamer {

using platform::qt::gainFactor;
using platform::qt::GainTags;

namespace {

// playbin's flags: audio only (no video or subtitle branches to set up).
constexpr guint kPlayFlagAudio = 0x2;

// How long the decoder waits at the end of a track's data for the main thread
// to give it the next file: a round trip through the event loop, normally a
// few milliseconds. Past it the stream ends, and a next file gets a stream of
// its own.
constexpr std::chrono::seconds kWaitForNext{3};

std::int64_t toMs(gint64 ns) {
    return ns < 0 ? -1 : ns / GST_MSECOND;
}

// The output's fixed format (see makeFixedFormatOutput).
constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;

// What every stream is told: the process has one volume and one way of
// evening out loudness. Main thread only.
double theVolume = 1.0;
ReplayGain theReplayGain = ReplayGain::Off;
std::vector<GstTrackPipeline*> liveStreams;

// Elements made for a bin; all or none.
bool madeAll(std::initializer_list<GstElement*> elements) {
    const bool all = std::all_of(elements.begin(), elements.end(),
                                 [](GstElement* element) { return element != nullptr; });
    if (!all) {
        for (GstElement* made : elements) {
            if (made) {
                gst_object_unref(gst_object_ref_sink(made));
            }
        }
    }
    return all;
}

// The ReplayGain stage's state, in its streaming thread.
struct GainStage {
    ReplayGain mode = ReplayGain::Off;
    GstElement* volume = nullptr; // not owned: the bin holds it
    GainTags tags;
};

// Each track's tags set its gain as they pass, from its first sound on: the
// volume is the next element in the same thread. A new track starts from no
// tags, so that one without them is not played at the gain of the one before
// it in the stream (rgvolume keeps that until an end of stream, which the
// tracks that follow one another here never have).
GstPadProbeReturn onGainEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* stage = static_cast<GainStage*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event) {
        return GST_PAD_PROBE_OK;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
        stage->tags = GainTags();
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
        GstTagList* list = nullptr;
        gst_event_parse_tag(event, &list);
        const std::pair<const char*, std::optional<double> GainTags::*> names[] = {
            {GST_TAG_TRACK_GAIN, &GainTags::trackGain},
            {GST_TAG_TRACK_PEAK, &GainTags::trackPeak},
            {GST_TAG_ALBUM_GAIN, &GainTags::albumGain},
            {GST_TAG_ALBUM_PEAK, &GainTags::albumPeak},
        };
        for (const auto& [name, field] : names) {
            gdouble value = 0;
            if (list && gst_tag_list_get_double(list, name, &value)) {
                stage->tags.*field = value;
            }
        }
    } else {
        return GST_PAD_PROBE_OK;
    }
    g_object_set(stage->volume, "volume", gainFactor(stage->mode, stage->tags), nullptr);
    return GST_PAD_PROBE_OK;
}

// The ReplayGain stage: the tags the demuxer found raise or lower the track,
// and the limiter keeps what was raised from clipping. Float samples in and
// out, as the limiter takes them; none when an element is missing, and the
// music then plays as it is.
GstElement* makeReplayGain(ReplayGain mode) {
    GstElement* toFloat = gst_element_factory_make("audioconvert", nullptr);
    GstElement* gain = gst_element_factory_make("volume", nullptr);
    GstElement* limiter = gst_element_factory_make("rglimiter", nullptr);
    GstElement* bin = gst_bin_new(nullptr);
    if (!madeAll({toFloat, gain, limiter, bin})) {
        return nullptr;
    }
    gst_bin_add_many(GST_BIN(bin), toFloat, gain, limiter, nullptr);
    gst_element_link_many(toFloat, gain, limiter, nullptr);
    GstPad* in = gst_element_get_static_pad(toFloat, "sink");
    auto* stage = new GainStage{mode, gain, {}};
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &onGainEvent, stage,
                      [](gpointer data) { delete static_cast<GainStage*>(data); });
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
    gst_object_unref(in);
    GstPad* out = gst_element_get_static_pad(limiter, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
    gst_object_unref(out);
    return bin;
}

// The sink behind a converter to one fixed format: tracks of other rates or
// channels then follow one another in the sink's one stream on the sound
// server. A change of format would make the sink drain, close that stream and
// open a new one, with the late or clipped start that a new stream has. The
// volume comes last, on the samples as the sink takes them (at 1 it leaves
// them untouched); *volume is set to it.
GstElement* makeFixedFormatOutput(GstElement* sink, ReplayGain mode, GstElement** volume) {
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* level = gst_element_factory_make("volume", nullptr);
    if (!madeAll({bin, convert, resample, filter, level})) {
        return nullptr;
    }
    GstCaps* caps =
        gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                            kOutputRate, "channels", G_TYPE_INT, kOutputChannels, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(bin), convert, resample, filter, level, sink, nullptr);
    gst_element_link_many(convert, resample, filter, level, sink, nullptr);
    GstElement* first = convert;
    if (mode != ReplayGain::Off) {
        if (GstElement* gain = makeReplayGain(mode)) {
            gst_bin_add(GST_BIN(bin), gain);
            gst_element_link(gain, convert);
            first = gain;
        }
    }
    GstPad* target = gst_element_get_static_pad(first, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);
    gst_object_ref_sink(bin);
    *volume = level;
    return bin;
}

} // namespace

void GstTrackPipeline::initialise() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

GstTrackPipeline::GstTrackPipeline(const QByteArray& uri, QObject* context, TrackNotices* notices)
    : m_context(context), m_notices(notices) {
    initialise();
    m_pipeline = gst_element_factory_make("playbin", nullptr);
    m_sink = makeSink();
    if (!m_pipeline || !m_sink) {
        // Told as a failure of the output once the caller listens.
        tellOutputFailed(QStringLiteral("no GStreamer playbin or sink"));
        return;
    }
    gst_object_ref_sink(m_sink);
    m_output = makeFixedFormatOutput(m_sink, theReplayGain, &m_volume);
    if (!m_output) {
        tellOutputFailed(QStringLiteral("no GStreamer audio converter"));
        return;
    }
    g_object_set(m_pipeline, "uri", uri.constData(), "flags", kPlayFlagAudio, "audio-sink",
                 m_output, nullptr);
    liveStreams.push_back(this);
    applyVolume(theVolume);
    if (GstPad* pad = gst_element_get_static_pad(m_sink, "sink")) {
        // First, so that what the sink is given is what was heard.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstTrackPipeline::onFade, this, nullptr);
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &GstTrackPipeline::onSinkData, this, nullptr);
        gst_object_unref(pad);
    }
    g_signal_connect(m_pipeline, "about-to-finish", G_CALLBACK(&GstTrackPipeline::onAboutToFinish),
                     this);
    watchBus(m_pipeline, &GstTrackPipeline::onBusMessage, this);
    // Prerolled now, so that play() has only the sound to start.
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
}

GstTrackPipeline::~GstTrackPipeline() {
    std::erase(liveStreams, this);
    {
        // A decoder waiting for a next file holds its stream lock, which
        // stopping the pipeline needs.
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_nextGiven.notify_all();
    if (m_pipeline) {
        stopAndRelease(m_pipeline);
    }
    if (m_output) {
        gst_object_unref(m_output);
    }
    if (m_sink) {
        gst_object_unref(m_sink);
    }
}

void GstTrackPipeline::tellOutputFailed(const QString& why) {
    // Told once the caller listens.
    QMetaObject::invokeMethod(
        m_context, [notices = m_notices, why] { notices->outputFailed(why); },
        Qt::QueuedConnection);
}

void GstTrackPipeline::setVolume(double volume) {
    theVolume = std::clamp(volume, 0.0, 1.0);
    for (GstTrackPipeline* stream : liveStreams) {
        stream->applyVolume(theVolume);
    }
}

void GstTrackPipeline::setReplayGain(ReplayGain mode) {
    theReplayGain = mode;
}

void GstTrackPipeline::applyVolume(double volume) {
    if (m_volume) {
        g_object_set(m_volume, "volume", volume, nullptr);
    }
}

void GstTrackPipeline::fadeOut(int ms) {
    m_fade.ask(std::int64_t(std::max(ms, 0)) * kOutputRate / 1000);
}

// The ramp goes on the samples as the sink takes them, in the output's fixed
// format.
GstPadProbeReturn GstTrackPipeline::onFade(GstPad*, GstPadProbeInfo* info, gpointer self) {
    applyFade(static_cast<GstTrackPipeline*>(self)->m_fade, info, kOutputChannels);
    return GST_PAD_PROBE_OK;
}

void GstTrackPipeline::play() {
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
}

void GstTrackPipeline::pause() {
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    }
}

bool GstTrackPipeline::waitingForNext() const {
    const std::lock_guard lock(m_mutex);
    return m_waiting && !m_closing;
}

bool GstTrackPipeline::chain(const QByteArray& uri) {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_waiting || m_closing) {
            return false;
        }
        m_waiting = false;
        m_nextUri = uri;
        ++m_tracksGiven;
    }
    m_nextGiven.notify_all();
    return true;
}

void GstTrackPipeline::release() {
    {
        const std::lock_guard lock(m_mutex);
        m_waiting = false;
        m_nextUri.clear();
    }
    m_nextGiven.notify_all();
}

bool GstTrackPipeline::queuedBehindEarlier() const {
    if (m_tracksAtSink.load() < m_tracksGiven) {
        return true;
    }
    if (m_tracksGiven == 1 || !m_pipeline) {
        return false;
    }
    // The pipeline's clock is the sink's, which runs with what is heard.
    GstClock* clock = gst_element_get_clock(m_pipeline);
    if (!clock) {
        return false;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(m_pipeline);
    const auto heard = static_cast<std::int64_t>(now - base);
    return now >= base && heard < m_trackBaseNs.load();
}

std::int64_t GstTrackPipeline::positionMs() const {
    if (queuedBehindEarlier()) {
        // Not begun: where a track that has not started stands.
        return 0;
    }
    gint64 ns = -1;
    if (!m_pipeline || !gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &ns)) {
        return -1;
    }
    return toMs(ns);
}

std::int64_t GstTrackPipeline::durationMs() const {
    gint64 ns = -1;
    if (!m_pipeline || !gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &ns)) {
        return -1;
    }
    return toMs(ns);
}

std::int64_t GstTrackPipeline::latencyMs() const {
    return sinkHeldMs(m_sink);
}

std::int64_t GstTrackPipeline::renderedEndMs() const {
    if (m_tracksAtSink.load() < m_tracksGiven) {
        return -1;
    }
    return toMs(m_renderedEndNs.load());
}

bool GstTrackPipeline::sinkHasEnd() const {
    return m_tracksAtSink.load() >= m_tracksGiven && m_sinkHasEnd.load();
}

void GstTrackPipeline::onAboutToFinish(GstElement* playbin, gpointer self) {
    auto* stream = static_cast<GstTrackPipeline*>(self);
    QByteArray next;
    {
        std::unique_lock lock(stream->m_mutex);
        if (stream->m_closing) {
            return;
        }
        stream->m_waiting = true;
        stream->m_nextUri.clear();
        QMetaObject::invokeMethod(
            stream->m_context, [notices = stream->m_notices] { notices->dataEnded(); },
            Qt::QueuedConnection);
        stream->m_nextGiven.wait_for(lock, kWaitForNext,
                                     [stream] { return !stream->m_waiting || stream->m_closing; });
        stream->m_waiting = false;
        if (!stream->m_closing) {
            next = std::move(stream->m_nextUri);
        }
        stream->m_nextUri.clear();
    }
    if (!next.isEmpty()) {
        // Given here, playbin decodes it as soon as this returns, into the
        // same sink, after what the sink still holds.
        g_object_set(playbin, "uri", next.constData(), nullptr);
    }
}

GstBusSyncReply GstTrackPipeline::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
    auto* stream = static_cast<GstTrackPipeline*>(self);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        QMetaObject::invokeMethod(
            stream->m_context, [notices = stream->m_notices] { notices->endOfStream(); },
            Qt::QueuedConnection);
        break;
    case GST_MESSAGE_ERROR: {
        const QString why = errorText(message);
        // Whoever posted it: the sink (or inside it) failed the output;
        // anything upstream failed on the file.
        GstObject* source = GST_MESSAGE_SRC(message);
        const bool output = source == GST_OBJECT(stream->m_sink) ||
                            gst_object_has_as_ancestor(source, GST_OBJECT(stream->m_sink));
        QMetaObject::invokeMethod(
            stream->m_context,
            [notices = stream->m_notices, why, output] {
                if (output) {
                    notices->outputFailed(why);
                } else {
                    notices->decodeFailed(why);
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

GstPadProbeReturn GstTrackPipeline::onSinkData(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto* stream = static_cast<GstTrackPipeline*>(self);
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
    } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info)) {
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_STREAM_START:
            // The next track's data: what was measured is the last one's.
            stream->m_renderedEndNs.store(-1);
            // Its own time is not known before its segment comes.
            stream->m_trackBaseNs.store(std::numeric_limits<std::int64_t>::max());
            stream->m_tracksAtSink.fetch_add(1);
            break;
        case GST_EVENT_SEGMENT: {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            if (segment && segment->format == GST_FORMAT_TIME) {
                stream->m_trackBaseNs.store(static_cast<std::int64_t>(segment->base));
            }
            break;
        }
        case GST_EVENT_EOS:
            stream->m_sinkHasEnd.store(true);
            break;
        default:
            break;
        }
    }
    return GST_PAD_PROBE_OK;
}

} // namespace platform::gstreamer
