// The X server's screen saver held off for this client.

#include "platform/qt/desktop/xscreensaver.h"

#include <QGuiApplication>

// Xlib's macros (None, Bool, Status...) clash with Qt's names: after Qt.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace platform::qt {

XScreenSaver::XScreenSaver(void* display) : m_display(display) {
    auto* x = static_cast<Display*>(m_display);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    m_available = x && XScreenSaverQueryExtension(x, &eventBase, &errorBase) &&
                  XScreenSaverQueryVersion(x, &major, &minor) &&
                  (major > 1 || (major == 1 && minor >= 1));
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
    XScreenSaverSuspend(x, suspended ? True : False);
    XFlush(x);
    m_suspended = suspended;
}

} // namespace platform::qt
