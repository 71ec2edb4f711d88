#include "platform/qt/desktop/platformwarmup.h"

#include "platform/qt/desktop/librarysymbol.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QString>

#include <X11/Xlib.h>

#include <clocale>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <string_view>

namespace platform::qt {

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The cursor theme's library, as Qt loads it for the window's first cursor.
struct CursorLibrary {
    int (*defaultSize)(Display*) = nullptr;
    char* (*theme)(Display*) = nullptr;
    void* (*loadImages)(const char*, const char*, int) = nullptr;
    void (*destroyImages)(void*) = nullptr;
};

// What Qt's first cursor reads once per display and then from the theme's
// files: the display's cursor settings (a few round trips to the server) and
// the arrow's images, read here and thrown away. The cursor itself is still
// made by Qt.
void warmUpArrowCursor() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    void* library = display ? dlopen("libXcursor.so.1", RTLD_LAZY | RTLD_LOCAL) : nullptr;
    if (!library) {
        return;
    }
    CursorLibrary cursors;
    findSymbol(library, "XcursorGetDefaultSize", cursors.defaultSize);
    findSymbol(library, "XcursorGetTheme", cursors.theme);
    findSymbol(library, "XcursorLibraryLoadImages", cursors.loadImages);
    findSymbol(library, "XcursorImagesDestroy", cursors.destroyImages);
    if (!cursors.defaultSize || !cursors.theme || !cursors.loadImages || !cursors.destroyImages) {
        return;
    }
    const int size = cursors.defaultSize(display);
    if (void* images = cursors.loadImages("left_ptr", cursors.theme(display), size)) {
        cursors.destroyImages(images);
    }
}

} // namespace

PlatformEnvironment PlatformEnvironment::current() {
    return {variable("QT_QPA_PLATFORM"), variable("DISPLAY"), variable("WAYLAND_DISPLAY"),
            variable("QT_PLUGIN_PATH") + variable("QT_QPA_PLATFORM_PLUGIN_PATH")};
}

bool takesXFromQt(const PlatformEnvironment& environment) {
    if (!environment.pluginPaths.empty()) {
        return false;
    }
    if (!environment.qpaPlatform.empty()) {
        // Qt tries a list of platforms in turn, each with its own arguments
        // after a colon: only the first is certain to be loaded.
        const std::string_view asked(environment.qpaPlatform);
        return asked.substr(0, asked.find_first_of(";:")) == "xcb";
    }
    return !environment.display.empty() && environment.wayland.empty();
}

WarmUp warmUpPlatform() {
    std::function<void()> beforeApplication;
    bool onX = false;
    if (takesXFromQt(PlatformEnvironment::current())) {
        // Both as Qt itself does them, only sooner: the locale that Xlib's
        // tables are read for, and Xlib's locks, before a second thread calls
        // into it.
        std::setlocale(LC_ALL, "");
        XInitThreads();
        const std::string plugin = (QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                                    QStringLiteral("/platforms/libqxcb.so"))
                                       .toLocal8Bit()
                                       .toStdString();
        beforeApplication = [plugin] {
            // Opened as Qt's plugin loader opens it, so that Qt's own load
            // finds it; never closed, as Qt never unloads it either.
            dlopen(plugin.c_str(), RTLD_LAZY | RTLD_LOCAL);
            XSupportsLocale();
        };
        onX = true;
    }
    return WarmUp(std::move(beforeApplication), [onX] {
        if (onX) {
            warmUpArrowCursor();
        }
    });
}

WarmUp warmUpSessionBus() {
    return WarmUp(nullptr, [] { QDBusConnection::sessionBus(); });
}

} // namespace platform::qt
