#pragma once

// One double of each service the logic steers, and a scope that installs them
// for the life of a test. Each double lives in a file of its own; this header
// brings them all.

#include "platform/fake/fakeaudio.h"
#include "platform/fake/fakebackgroundwork.h"
#include "platform/fake/fakechooser.h"
#include "platform/fake/fakefilesystem.h"
#include "platform/fake/fakegraphicscontext.h"
#include "platform/fake/fakeimageloader.h"
#include "platform/fake/fakelog.h"
#include "platform/fake/fakemediacontrols.h"
#include "platform/fake/fakepicturedates.h"
#include "platform/fake/fakepointer.h"
#include "platform/fake/fakerandom.h"
#include "platform/fake/fakescreensaver.h"
#include "platform/fake/fakesettings.h"
#include "platform/fake/fakeshowoptionschooser.h"
#include "platform/fake/faketimer.h"
#include "platform/fake/fakeviewhost.h"
#include "platform/services.h"

namespace platform::fake {

// Owns one of each double and installs them as the process's services for
// its lifetime; the previous services come back when it goes.
class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Replaces the in-memory file system with another (one that records what
    // the logic asks of it, say).
    void useFileSystem(FileSystem* files);
    // Installs the background double; without it the logic works on the
    // main thread, as it would with no background service.
    void useBackgroundWork();

    RecordingLog log;
    ScriptedRandom random;
    FakeTimerService timers;
    FakePointer pointer;
    FakeScreenSaver screenSaver;
    FakeChooserFactory choosers;
    FakeAudioBackend audio;
    FakeImageLoader images;
    FakeFileSystem files;
    FakeSettings settings;
    FakeBackgroundWork background;
    FakePictureDates dates;
    FakeMediaControls media;
    FakeShowOptionsChooser showOptions;

private:
    Services m_previous;
};

} // namespace platform::fake
