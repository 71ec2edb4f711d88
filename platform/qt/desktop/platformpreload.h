#pragma once

#include <string>
#include <thread>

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

// Loads, on a thread of its own, the first things Qt's application object
// loads one after the other when it connects to an X display: the X platform
// plugin with the twenty libraries only it needs, and Xlib's tables for the
// locale, which it reads when it names its first window. They load while Qt
// reads its configuration and lists its plugins, and Qt then finds them
// loaded. Made before any other thread: it sets the locale and Xlib's
// locking first, as a threaded program must.
class PlatformPreload {
public:
    PlatformPreload();
    ~PlatformPreload();
    PlatformPreload(const PlatformPreload&) = delete;
    PlatformPreload& operator=(const PlatformPreload&) = delete;

private:
    void* m_plugin = nullptr;
    std::thread m_thread;
};

} // namespace platform::qt
