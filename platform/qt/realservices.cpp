/*
 * Builds the service objects in one block and keeps them installed while their owner lives. The
 * constructor gathers pointers into that block and passes them to installServices(), keeping the
 * set that returns. The destructor passes the kept set back.
 */
#include "platform/qt/realservices.h"

#include "platform/qt/posixfilesystem.h"
#include "platform/qt/qtaudiobackend.h"
#include "platform/qt/qtfolderchooser.h"
#include "platform/qt/qtimageloader.h"
#include "platform/qt/qtpointer.h"
#include "platform/qt/qtscreensaver.h"
#include "platform/qt/qttimerservice.h"
#include "platform/qt/stderrlog.h"
#include "platform/qt/systemrandom.h"

namespace platform::qt {

struct RealServices::Parts {
    StderrLog log;
    SystemRandom random;
    PosixFileSystem files;
    QtTimerService timers;
    QtPointer pointer;
    QtScreenSaver screenSaver;
    QtFolderChooserFactory choosers;
    QtAudioBackend audio;
    // Must stay below files, whose address it takes: members are made in order and destroyed in
    // reverse.
    QtImageLoader images{&files};
};

RealServices::RealServices() : m_parts(std::make_unique<Parts>()) {
    Services real;
    real.log = &m_parts->log;
    real.random = &m_parts->random;
    real.files = &m_parts->files;
    real.timers = &m_parts->timers;
    real.pointer = &m_parts->pointer;
    real.screenSaver = &m_parts->screenSaver;
    real.choosers = &m_parts->choosers;
    real.audio = &m_parts->audio;
    real.images = &m_parts->images;
    m_previous = installServices(real);
}

RealServices::~RealServices() {
    // Runs before m_parts is freed, while the pointers being replaced still aim at live objects.
    installServices(m_previous);
}

} // namespace platform::qt
