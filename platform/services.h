#pragma once

#include "platform/audiooutput.h"
#include "platform/background.h"
#include "platform/filesystem.h"
#include "platform/folderchooser.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/mediacontrols.h"
#include "platform/picturedates.h"
#include "platform/pointer.h"
#include "platform/randomsource.h"
#include "platform/screensaver.h"
#include "platform/settings.h"
#include "platform/showoptionschooser.h"
#include "platform/timer.h"

namespace platform {

// The services of the process. applicationMain() installs the real ones
// before anything else runs; tests install doubles. None is owned here.
// services() never gives a null one: a service not installed (left null in
// the set given to installServices()) is a null object that does nothing, so
// callers use each without asking whether it is there.
struct Services {
    LogSink* log = nullptr;
    RandomSource* random = nullptr;
    FileSystem* files = nullptr;
    TimerService* timers = nullptr;
    Pointer* pointer = nullptr;
    ScreenSaver* screenSaver = nullptr;
    FolderChooserFactory* choosers = nullptr;
    AudioBackend* audio = nullptr;
    ImageLoader* images = nullptr;
    Settings* settings = nullptr;
    BackgroundWork* background = nullptr;
    PictureDates* dates = nullptr;
    MediaControls* media = nullptr;
    ShowOptionsChooser* showOptions = nullptr;
};

const Services& services();
// Replaces the process's services, a null object standing in for each one
// left null; returns the previous set.
Services installServices(const Services& next);

} // namespace platform
