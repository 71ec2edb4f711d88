#pragma once

// GLib's headers first: they use names that Qt's keywords redefine.
#include <gst/gst.h>

#include "platform/audiooutput.h"
#include "platform/qt/audio/faderamp.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

    // Makes GStreamer ready; once per process, before the first stream.
    static void initialise();

    // The loudness of every stream, from 0 to 1: of those that sound now,
    // from their next sound on, and of those made later.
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
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn onSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static void onAboutToFinish(GstElement* playbin, gpointer self);
    static GstPadProbeReturn onFade(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void applyVolume(double volume);

    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    // The sink with its converter, as playbin is given it.
    GstElement* m_output = nullptr;
    // The volume element inside m_output.
    GstElement* m_volume = nullptr;
    // The fade: asked on the main thread, carried out on the streaming one.
    FadeRamp m_fade;
    // Written by the streaming thread, read on the main thread.
    std::atomic<std::int64_t> m_renderedEndNs{-1};
    std::atomic<bool> m_sinkHasEnd{false};
    // Tracks begun at the sink (their first data reached it), and the
    // running time at which the newest of them begins.
    std::atomic<int> m_tracksAtSink{0};
    std::atomic<std::int64_t> m_trackBaseNs{0};
    // Tracks given to the pipeline: the first, and each one chained.
    int m_tracksGiven = 1;

    // The hand-over between the streaming thread that waits in
    // about-to-finish and the main thread that chains or releases.
    mutable std::mutex m_mutex;
    std::condition_variable m_nextGiven;
    bool m_waiting = false;
    bool m_closing = false;
    QByteArray m_nextUri;
};

} // namespace platform::qt
