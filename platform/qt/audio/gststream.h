#pragma once

// GLib's headers first: they use names that Qt's keywords redefine.
#include <gst/gst.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

namespace platform::qt {

// One track on GStreamer: a playbin that decodes one file into a sink stream
// of its own on the sound server, prerolled when made and started by play().
// Its notices come on the main thread, queued; its readings are asked there.
// Destroying it silences it at once.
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

    void play();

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
    // The sink has played out the end of the stream.
    void endOfStream();
    // The file could not be read or decoded.
    void decodeFailed(const QString& why);
    // The sound output failed: no server, the server gone, the stream refused.
    void outputFailed(const QString& why);

private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn onSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    // Written by the streaming thread, read on the main thread.
    std::atomic<std::int64_t> m_renderedEndNs{-1};
    std::atomic<bool> m_sinkHasEnd{false};
};

} // namespace platform::qt
