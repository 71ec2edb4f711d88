#pragma once

#include "platform/qt/desktop/warmup.h"

#include <string>

namespace platform::qt {

// What decides which display platform Qt takes, as the environment gives it.
struct PlatformEnvironment {
    std::string qpaPlatform; // QT_QPA_PLATFORM
    std::string display;     // DISPLAY
    std::string wayland;     // WAYLAND_DISPLAY
    std::string pluginPaths; // QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH, joined

    static PlatformEnvironment current();
};

// Whether Qt will plainly take its X platform plugin from its own plugin
// folder: asked for by name, or an X display and no Wayland one. Anything
// less certain (a Wayland session, plugins of the user's own) is left to Qt.
bool takesXFromQt(const PlatformEnvironment& environment);

// Loads ahead, on a thread of its own, what Qt would otherwise load one thing
// after another on the way to the window. While Qt reads its configuration
// and lists its plugins: on X, the X platform plugin with the twenty
// libraries only it needs, and Xlib's tables for the locale, which Qt reads
// when it names its first window. Once the application object is up, on X:
// the display's cursor settings and the arrow's images, which showing the
// window reads for its first cursor; it must be finished before the window
// is shown, as Qt may set another cursor theme then. Made before any other
// thread: on X it sets the locale and Xlib's locking first, as a threaded
// program must.
WarmUp warmUpPlatform();

// Once the application object is up, on a thread of its own: the connection
// to the session bus, which the window's first accessibility event would
// otherwise open, and wait for, as the window is built.
WarmUp warmUpSessionBus();

} // namespace platform::qt
