#pragma once

// What the application asks of its GStreamer back end. The back end is a
// module of its own, loaded when music is first about to play, so that
// GStreamer and the libraries it brings are not loaded with the program: a
// window that plays no music never maps them. Nothing here names GStreamer.

#include "platform/audiooutput.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class QObject;

namespace platform::gstreamer {

// What a track pipeline tells; each comes queued on the thread of the
// context the pipeline was made with, while that context lives.
class TrackNotices {
public:
    virtual void dataEnded() = 0;
    virtual void endOfStream() = 0;
    virtual void decodeFailed(const QString& why) = 0;
    virtual void outputFailed(const QString& why) = 0;

protected:
    ~TrackNotices() = default;
};

// A playbin and the tracks that follow one another in it: see
// platform::qt::GstStream, which stands in front of it.
class TrackPipeline {
public:
    virtual ~TrackPipeline() = default;
    virtual void fadeOut(int ms) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool waitingForNext() const = 0;
    virtual bool chain(const QByteArray& uri) = 0;
    virtual void release() = 0;
    virtual bool queuedBehindEarlier() const = 0;
    virtual std::int64_t positionMs() const = 0;
    virtual std::int64_t durationMs() const = 0;
    virtual std::int64_t latencyMs() const = 0;
    virtual std::int64_t renderedEndMs() const = 0;
    virtual bool sinkHasEnd() const = 0;
};

class SampleNotices {
public:
    virtual void outputFailed(const QString& why) = 0;

protected:
    ~SampleNotices() = default;
};

// The stream decoded sound is pushed onto: see platform::qt::SampleStream.
class SamplePipeline {
public:
    virtual ~SamplePipeline() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void fadeOut(int ms) = 0;
    virtual std::int64_t push(const char* bytes, std::size_t size) = 0;
    virtual std::int64_t nextStartNs() const = 0;
    virtual std::int64_t positionNs() const = 0;
    virtual std::int64_t queuedMs() const = 0;
    virtual std::int64_t latencyMs() const = 0;
    virtual std::int64_t heldBySinkMs() const = 0;
    virtual bool flowing() const = 0;
};

// The module's entry points, all on the main thread.
struct Module {
    // The layout of this structure; a module of another build is refused.
    int version;
    // Makes GStreamer ready; once per process, before the first pipeline.
    void (*initialise)();
    // The one volume of every stream, tracks and decoded sound alike.
    void (*setVolume)(double volume);
    void (*setReplayGain)(ReplayGain mode);
    TrackPipeline* (*newTrackPipeline)(const QByteArray& uri, QObject* context,
                                       TrackNotices* notices);
    SamplePipeline* (*newSamplePipeline)(QObject* context, SampleNotices* notices);
};

constexpr int kModuleVersion = 2;

// The name of the function the module exports, of type ModuleEntry.
constexpr const char* kModuleEntry = "foldershow_gstreamer_module";
using ModuleEntry = const Module* (*)();

} // namespace platform::gstreamer
