#pragma once

#include "platform/audiooutput.h"
#include "platform/gstreamer/module.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform::qt {

// Tracks on GStreamer: a playbin that decodes a file into a sink stream of its
// own on the sound server, prerolled when made and started by play(), and
// then, gaplessly, each next file it is given on the way (see chain()), so
// that one stream on the sound server carries the tracks one after another.
// A new stream on the server starts late or loses its first tens of
// milliseconds on a sink that renders far ahead (it is uncorked before its
// first data arrives, and the server's read position runs on meanwhile); a
// stream that never stops has no start to lose. Its notices come on the main
// thread, queued; its readings are asked there, and are of the track it was
// last given. Destroying it silences it at once.
class GstStream : public QObject {
    Q_OBJECT

public:
    // uri: where the file is, as GStreamer takes it (file:///proc/self/fd/N).
    GstStream(const QByteArray& uri, QObject* parent);
    ~GstStream() override;
    GstStream(const GstStream&) = delete;
    GstStream& operator=(const GstStream&) = delete;

    // Loads the GStreamer back end and makes GStreamer ready: once per
    // process, before the first stream. Without the back end, every stream
    // made fails its output, saying why.
    static void initialise();

    // The loudness of every stream, these and SampleStream's, from 0 to 1:
    // of those that sound now, from their next sound on, and of those made
    // later.
    static void setVolume(double volume);
    // Whether streams made from now on even out their tracks' loudness by
    // the files' ReplayGain tags, with a limiter that keeps a raised track
    // from clipping.
    static void setReplayGain(ReplayGain mode);

    // The sound fades to silence over ms from the next sound on (heard
    // latencyMs() later), and stays silent; 0 silences it at once.
    void fadeOut(int ms);

    void play();
    // Holds the stream still, its sink corked; play() goes on.
    void pause();

    // Whether the decoder has read the last track's data to its end and waits
    // for a next file: from dataEnded() until chain() or release().
    bool waitingForNext() const;
    // Gives the waiting decoder the next file, whose sound then follows the
    // last track's in the same stream; false (and nothing done) when it was
    // not waiting. The readings are then the new track's.
    bool chain(const QByteArray& uri);
    // No next file: the stream plays out what it holds, then ends.
    void release();
    // Whether the sound of the track last given is still queued behind an
    // earlier track's: it has not begun, which is no stall.
    bool queuedBehindEarlier() const;

    // What has been heard, by the stream's clock (which runs with the sink);
    // -1 while unknown.
    std::int64_t positionMs() const;
    // The stream's own idea of its length; -1 while unknown.
    std::int64_t durationMs() const;
    // What the sink holds that has not been heard yet, as the sink reports it.
    std::int64_t latencyMs() const;
    // The end of the decoded sound that has reached the sink; -1 before any.
    std::int64_t renderedEndMs() const;
    // The end of the data has reached the sink.
    bool sinkHasEnd() const;

signals:
    // The decoder has read the whole of the track: a next file may be
    // chained now, while the sink still plays what it holds.
    void dataEnded();
    // The sink has played out the end of the stream.
    void endOfStream();
    // The file could not be read or decoded.
    void decodeFailed(const QString& why);
    // The sound output failed: no server, the server gone, the stream refused.
    void outputFailed(const QString& why);

private:
    // Turns the pipeline's notices into this object's signals.
    class Notices final : public gstreamer::TrackNotices {
    public:
        explicit Notices(GstStream& stream) : m_stream(stream) {}
        void dataEnded() override { emit m_stream.dataEnded(); }
        void endOfStream() override { emit m_stream.endOfStream(); }
        void decodeFailed(const QString& why) override { emit m_stream.decodeFailed(why); }
        void outputFailed(const QString& why) override { emit m_stream.outputFailed(why); }

    private:
        GstStream& m_stream;
    };

    Notices m_notices{*this};
    // None when the back end could not be loaded.
    std::unique_ptr<gstreamer::TrackPipeline> m_pipeline;
};

// The GStreamer back end, loaded on the first call; none when it cannot be,
// and *why then says why.
const gstreamer::Module* gstreamerModule(QString* why = nullptr);

} // namespace platform::qt
