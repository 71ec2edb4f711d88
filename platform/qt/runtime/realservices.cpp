// The real services, made and installed.

#include "platform/qt/runtime/realservices.h"

#include "platform/qt/audio/qtaudiobackend.h"
#include "platform/qt/desktop/qtscreensaver.h"
#include "platform/qt/desktop/qtsettings.h"
#include "platform/qt/files/posixfilesystem.h"
#include "platform/qt/images/decoderdates.h"
#include "platform/qt/images/qtimageloader.h"
#include "platform/qt/runtime/qtbackgroundwork.h"
#include "platform/qt/runtime/qttimerservice.h"
#include "platform/qt/runtime/stderrlog.h"
#include "platform/qt/runtime/systemrandom.h"
#include "platform/qt/ui/qtfolderchooser.h"
#include "platform/qt/ui/qtpointer.h"
#include "platform/qt/ui/showoptionsdialog.h"

namespace platform::qt {

// Members are made from the top down and destroyed from the bottom up, so a part that is handed
// another's address must stand below it: images and dates both take &files.
struct RealServices::Parts {
    StderrLog log;
    SystemRandom random;
    PosixFileSystem files;
    QtTimerService timers;
    QtPointer pointer;
    QtScreenSaver screenSaver;
    QtFolderChooserFactory choosers;
    QtAudioBackend audio;
    QtImageLoader images{&files};
    QtSettings settings;
    DecoderDates dates{&files};
    QtShowOptionsChooser showOptions;
    // Last, so first to go: its work may still be using the others.
    QtBackgroundWork background;
};

// Parts is complete, and at a fixed place on the heap, before the first address is taken. A
// service added to Parts also needs its pointer set here.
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
    real.settings = &m_parts->settings;
    real.background = &m_parts->background;
    real.dates = &m_parts->dates;
    real.showOptions = &m_parts->showOptions;
    // Objects whose lives overlap must go in reverse order: if A is made and then B, B keeps A's
    // pointers here and has to put them back while A still lives.
    m_previous = installServices(real);
}

RealServices::~RealServices() {
    // The destructor's body runs before m_parts is destroyed, so the earlier set is back before
    // any part goes.
    installServices(m_previous);
}

} // namespace platform::qt
