/*
 * Stateless helpers over GStreamer's C calls; watchBus both installs a bus handler and, given null
 * by stopAndRelease, removes it.
 */
#include "platform/gstreamer/pipeline.h"

#include <cstdint>

namespace platform::gstreamer {

void watchBus(GstElement* pipeline, GstBusSyncHandler handler, gpointer data) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, handler, data, nullptr);
    gst_object_unref(bus);
}

void stopAndRelease(GstElement* pipeline) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    watchBus(pipeline, nullptr, nullptr);
    gst_object_unref(pipeline);
}

void applyFade(platform::qt::FadeRamp& fade, GstPadProbeInfo* info, int channels) {
    if (!fade.active()) {
        return;
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    // Making the buffer writable may give back a copy and drop the old reference, so the probe
    // must pass on the new pointer.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
        // The length is in frames, not bytes: 4096 bytes in two channels are 4096 / (2 * 2) =
        // 1024.
        fade.apply(reinterpret_cast<std::int16_t*>(map.data),
                   map.size / (sizeof(std::int16_t) * channels), channels);
        gst_buffer_unmap(buffer, &map);
    }
}

QString errorText(GstMessage* message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    QString why = QString::fromUtf8(error ? error->message : "");
    if (error) {
        g_error_free(error);
    }
    return why;
}

} // namespace platform::gstreamer
