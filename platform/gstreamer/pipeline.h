#pragma once

// What both pipelines do the same way: their bus, their end, their fade and
// the text of their errors.

// GLib's headers first: they use names that Qt's keywords redefine.
#include <gst/gst.h>

#include "platform/qt/audio/faderamp.h"

#include <QString>

namespace platform::gstreamer {

// Hands every message of the pipeline's bus to handler, on whichever thread
// posts it.
void watchBus(GstElement* pipeline, GstBusSyncHandler handler, gpointer data);

// Stops the pipeline, which joins its streaming threads, so that nothing
// calls back after; then lets go of its bus handler and of the pipeline.
void stopAndRelease(GstElement* pipeline);

// Applies the fade to the interleaved 16-bit samples of the buffer a pad
// probe is given; a buffer with no fade asked passes untouched (and
// unmapped).
void applyFade(platform::qt::FadeRamp& fade, GstPadProbeInfo* info, int channels);

// The text of an error message.
QString errorText(GstMessage* message);

} // namespace platform::gstreamer
