// Tracks on GStreamer, in front of the back end's module, and the loading of
// that module.

#include "platform/qt/audio/gststream.h"

#include "platform/channel/spawn.h"

#include <QMetaObject>

#include <algorithm>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace platform::qt {

namespace {

// Kept here as well as in the module, so that a volume or a way of evening
// out loudness set before any music plays does not load GStreamer.
double theVolume = 1.0;
ReplayGain theReplayGain = ReplayGain::Off;

struct Loaded {
    const gstreamer::Module* module = nullptr;
    QString why;
};

Loaded load() {
    // Installed as a shared library is: readable, not executable.
    const std::string path = channel::helperPath(
        FOLDERSHOW_GSTREAMER_FROM_BIN, FOLDERSHOW_BUILD_DIR, FOLDERSHOW_GSTREAMER_IN_BUILD, R_OK);
    if (path.empty()) {
        return {nullptr, QStringLiteral("the GStreamer back end (foldershow-gstreamer.so) is not "
                                        "installed beside the program")};
    }
    // Kept loaded to the end: GStreamer cannot be unloaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        return {nullptr, QStringLiteral("the GStreamer back end could not be loaded: ") +
                             QString::fromLocal8Bit(error ? error : path.c_str())};
    }
    auto entry = reinterpret_cast<gstreamer::ModuleEntry>(::dlsym(handle, gstreamer::kModuleEntry));
    const gstreamer::Module* module = entry ? entry() : nullptr;
    if (!module || module->version != gstreamer::kModuleVersion) {
        return {nullptr, QStringLiteral("the GStreamer back end %1 is of another build")
                             .arg(QString::fromLocal8Bit(path.c_str()))};
    }
    module->initialise();
    module->setVolume(theVolume);
    module->setReplayGain(theReplayGain);
    return {module, {}};
}

// Loaded once, on the main thread, when it is first asked for.
const Loaded& loaded() {
    static const Loaded once = load();
    return once;
}

bool isLoaded = false;

} // namespace

const gstreamer::Module* gstreamerModule(QString* why) {
    const Loaded& it = loaded();
    isLoaded = true;
    if (why) {
        *why = it.why;
    }
    return it.module;
}

void GstStream::initialise() {
    gstreamerModule();
}

GstStream::GstStream(const QByteArray& uri, QObject* parent) : QObject(parent) {
    QString why;
    if (const gstreamer::Module* module = gstreamerModule(&why)) {
        m_pipeline.reset(module->newTrackPipeline(uri, this, &m_notices));
        return;
    }
    // Told as a failure of the output once the caller listens.
    QMetaObject::invokeMethod(
        this, [this, why] { emit outputFailed(why); }, Qt::QueuedConnection);
}

// The pipeline goes first: it stops its streaming threads, which tell their
// notices through this object.
GstStream::~GstStream() {
    m_pipeline.reset();
}

void GstStream::setVolume(double volume) {
    theVolume = std::clamp(volume, 0.0, 1.0);
    if (isLoaded) {
        if (const gstreamer::Module* module = gstreamerModule()) {
            module->setVolume(theVolume);
        }
    }
}

void GstStream::setReplayGain(ReplayGain mode) {
    theReplayGain = mode;
    if (isLoaded) {
        if (const gstreamer::Module* module = gstreamerModule()) {
            module->setReplayGain(mode);
        }
    }
}

void GstStream::fadeOut(int ms) {
    if (m_pipeline) {
        m_pipeline->fadeOut(ms);
    }
}

void GstStream::play() {
    if (m_pipeline) {
        m_pipeline->play();
    }
}

void GstStream::pause() {
    if (m_pipeline) {
        m_pipeline->pause();
    }
}

bool GstStream::waitingForNext() const {
    return m_pipeline && m_pipeline->waitingForNext();
}

bool GstStream::chain(const QByteArray& uri) {
    return m_pipeline && m_pipeline->chain(uri);
}

void GstStream::release() {
    if (m_pipeline) {
        m_pipeline->release();
    }
}

bool GstStream::queuedBehindEarlier() const {
    return m_pipeline && m_pipeline->queuedBehindEarlier();
}

std::int64_t GstStream::positionMs() const {
    return m_pipeline ? m_pipeline->positionMs() : -1;
}

std::int64_t GstStream::durationMs() const {
    return m_pipeline ? m_pipeline->durationMs() : -1;
}

std::int64_t GstStream::latencyMs() const {
    return m_pipeline ? m_pipeline->latencyMs() : 0;
}

std::int64_t GstStream::renderedEndMs() const {
    return m_pipeline ? m_pipeline->renderedEndMs() : -1;
}

bool GstStream::sinkHasEnd() const {
    return m_pipeline && m_pipeline->sinkHasEnd();
}

} // namespace platform::qt
