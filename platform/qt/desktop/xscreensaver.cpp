// The X server's screen saver held off for this client.

#include "platform/qt/desktop/xscreensaver.h"

#include "platform/qt/desktop/librarysymbol.h"

#include <QGuiApplication>

// Xlib's macros (None, Bool, Status...) clash with Qt's names: after Qt.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <dlfcn.h>

namespace platform::qt {

namespace {

// The extension's library, loaded when a screen saver is first held off
// rather than with the program: the window does not need it to come up.
struct Extension {
    decltype(&::XScreenSaverQueryExtension) queryExtension = nullptr;
    decltype(&::XScreenSaverQueryVersion) queryVersion = nullptr;
    decltype(&::XScreenSaverSuspend) suspend = nullptr;

    bool loaded() const { return queryExtension && queryVersion && suspend; }
};

const Extension& extension() {
    static const Extension loaded = [] {
        Extension found;
        // Kept loaded to the end.
        if (void* library = ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL)) {
            findSymbol(library, "XScreenSaverQueryExtension", found.queryExtension);
            findSymbol(library, "XScreenSaverQueryVersion", found.queryVersion);
            findSymbol(library, "XScreenSaverSuspend", found.suspend);
        }
        return found;
    }();
    return loaded;
}

} // namespace

XScreenSaver::XScreenSaver(void* display) : m_display(display) {
    auto* x = static_cast<Display*>(m_display);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    const Extension& xss = extension();
    m_available = x && xss.loaded() && xss.queryExtension(x, &eventBase, &errorBase) &&
                  xss.queryVersion(x, &major, &minor) && (major > 1 || (major == 1 && minor >= 1));
}

XScreenSaver::~XScreenSaver() {
    if (m_suspended && connected()) {
        suspend(false);
    }
}

std::unique_ptr<XScreenSaver> XScreenSaver::ofApplication() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) {
        return nullptr;
    }
    auto saver = std::make_unique<XScreenSaver>(x11->display());
    saver->m_ofApplication = true;
    saver->m_application = app;
    return saver;
}

bool XScreenSaver::connected() const {
    return m_display && (!m_ofApplication || m_application);
}

void XScreenSaver::suspend(bool suspended) {
    if (!m_available || suspended == m_suspended || !connected()) {
        return;
    }
    auto* x = static_cast<Display*>(m_display);
    // Suspensions are counted per client; this object asks at most once.
    extension().suspend(x, suspended ? True : False);
    XFlush(x);
    m_suspended = suspended;
}

} // namespace platform::qt
