// The entry point of the GStreamer back end's module.

// GLib's headers first: they use names that Qt's keywords redefine.
#include "platform/gstreamer/samplepipeline.h"
#include "platform/gstreamer/trackpipeline.h"

#include "platform/gstreamer/module.h"

namespace platform::gstreamer {

namespace {

const Module theModule{
    kModuleVersion,
    &GstTrackPipeline::initialise,
    [](double volume) {
        GstTrackPipeline::setVolume(volume);
        GstSamplePipeline::setVolume(volume);
    },
    &GstTrackPipeline::setReplayGain,
    [](const QByteArray& uri, QObject* context, TrackNotices* notices) -> TrackPipeline* {
        return new GstTrackPipeline(uri, context, notices);
    },
    [](QObject* context, SampleNotices* notices) -> SamplePipeline* {
        return new GstSamplePipeline(context, notices);
    },
};

} // namespace

} // namespace platform::gstreamer

extern "C" __attribute__((visibility("default"))) const platform::gstreamer::Module*
foldershow_gstreamer_module() {
    return &platform::gstreamer::theModule;
}
