/*
 * Builds a service table pointing at the doubles this object owns, installs it, and puts the
 * earlier table back on destruction, which also undoes later replacements.
 */
#include "platform/fake/fakeplatform.h"

namespace platform::fake {

FakePlatform::FakePlatform() {
    Services fakes;
    fakes.log = &log;
    fakes.random = &random;
    fakes.files = &files;
    fakes.timers = &timers;
    fakes.pointer = &pointer;
    fakes.screenSaver = &screenSaver;
    fakes.choosers = &choosers;
    fakes.audio = &audio;
    fakes.images = &images;
    fakes.settings = &settings;
    fakes.dates = &dates;
    fakes.media = &media;
    fakes.showOptions = &showOptions;
    // background is not set here; useBackgroundWork() adds it.
    m_previous = installServices(fakes);
}

FakePlatform::~FakePlatform() {
    installServices(m_previous);
}

void FakePlatform::useBackgroundWork() {
    // Starts from the installed table so the other services stay as they are.
    Services now = services();
    now.background = &background;
    installServices(now);
}

void FakePlatform::useFileSystem(FileSystem* fs) {
    Services now = services();
    now.files = fs;
    installServices(now);
}

} // namespace platform::fake
