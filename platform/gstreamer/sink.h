#pragma once

// GLib's headers first: they use names that Qt's keywords redefine.
#include <gst/gst.h>

#include <cstdint>

namespace platform::gstreamer {

// The sink of the sound server when GStreamer has one, so that a server that
// is missing or gone is an error of the sink, told apart from a bad file;
// anything else GStreamer finds otherwise. Floating, as made.
GstElement* makeSink();

// What the sink holds that has not been heard yet, as it reports it: the
// delay of its ring buffer at the rate it was given; 0 before it has one.
std::int64_t sinkHeldMs(GstElement* sink);

} // namespace platform::gstreamer
