/*
 * Chooses the audio output element and measures how much sound it still holds unheard. The
 * measurement takes the delay of the sink's ring buffer in samples and converts it to milliseconds
 * with the rate from the sink pad's current caps. Without an acquired buffer or a known rate it is
 * 0.
 */
#include "platform/gstreamer/sink.h"

#include <gst/audio/audio.h>

namespace platform::gstreamer {

GstElement* makeSink() {
    if (GstElement* pulse = gst_element_factory_make("pulsesink", nullptr)) {
        return pulse;
    }
    return gst_element_factory_make("autoaudiosink", nullptr);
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

std::int64_t sinkHeldMs(GstElement* sink) {
    if (!sink || !GST_IS_AUDIO_BASE_SINK(sink)) {
        return 0;
    }
    GstAudioRingBuffer* ring = nullptr;
    // The sink may drop its ring buffer from another thread, so the pointer is read and referenced
    // under the lock.
    GST_OBJECT_LOCK(sink);
    if (GstAudioRingBuffer* held = GST_AUDIO_BASE_SINK(sink)->ringbuffer) {
        ring = GST_AUDIO_RING_BUFFER(gst_object_ref(held));
    }
    // Released before sinkRate(), whose pad lookup takes this same non-recursive lock.
    GST_OBJECT_UNLOCK(sink);
    if (!ring) {
        return 0;
    }
    std::int64_t ms = 0;
    if (gst_audio_ring_buffer_is_acquired(ring)) {
        const gint rate = sinkRate(sink);
        const guint samples = gst_audio_ring_buffer_delay(ring);
        if (rate > 0) {
            // Widened first, as 32 bits would overflow past 4,294,967 samples; 4410 samples at
            // 44100 give 100 ms.
            ms = static_cast<std::int64_t>(samples) * 1000 / rate;
        }
    }
    gst_object_unref(ring);
    return ms;
}

} // namespace platform::gstreamer
