// The long-lived stream that the decoded sound of every track is played on,
// in front of the GStreamer back end's module.

#include "platform/qt/audio/samplestream.h"

#include "platform/qt/audio/gststream.h"

#include <QMetaObject>

namespace platform::qt {

// Loads the module and builds the pipeline. A failure is told through the event loop because
// nobody can have connected to outputFailed() while the constructor still runs; with this as
// context, the call is dropped if the stream goes first.
SampleStream::SampleStream(QObject* parent) : QObject(parent) {
    QString why;
    if (const gstreamer::Module* module = gstreamerModule(&why)) {
        m_pipeline.reset(module->newSamplePipeline(this, &m_notices));
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, why] { emit outputFailed(why); }, Qt::QueuedConnection);
}

SampleStream::~SampleStream() {
    // The pipeline was given a pointer to m_notices, which emits on this stream, so it goes while
    // both are still whole.
    m_pipeline.reset();
}

void SampleStream::play() {
    if (m_pipeline) {
        m_pipeline->play();
    }
}

void SampleStream::pause() {
    if (m_pipeline) {
        m_pipeline->pause();
    }
}

void SampleStream::fadeOut(int ms) {
    if (m_pipeline) {
        m_pipeline->fadeOut(ms);
    }
}

// Without a pipeline the stretch is dropped.
std::int64_t SampleStream::push(const char* bytes, std::size_t size) {
    return m_pipeline ? m_pipeline->push(bytes, size) : 0;
}

std::int64_t SampleStream::nextStartNs() const {
    return m_pipeline ? m_pipeline->nextStartNs() : 0;
}

// Without a pipeline this is -1, since 0 would read as a known position at the stream's beginning.
std::int64_t SampleStream::positionNs() const {
    return m_pipeline ? m_pipeline->positionNs() : -1;
}

std::int64_t SampleStream::queuedMs() const {
    return m_pipeline ? m_pipeline->queuedMs() : 0;
}

std::int64_t SampleStream::latencyMs() const {
    return m_pipeline ? m_pipeline->latencyMs() : 0;
}

std::int64_t SampleStream::heldBySinkMs() const {
    return m_pipeline ? m_pipeline->heldBySinkMs() : 0;
}

bool SampleStream::flowing() const {
    return m_pipeline && m_pipeline->flowing();
}

} // namespace platform::qt
