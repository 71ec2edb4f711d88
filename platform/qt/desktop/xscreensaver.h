#pragma once

// The X server's own screen saver, for desktops without an inhibit service.

#include <QObject>
#include <QPointer>

#include <memory>

namespace platform::qt {

// The X server's own screen saver, and with it the display's power saving,
// held off for one X client through the MIT-SCREEN-SAVER extension
// (XScreenSaverSuspend). The server drops a client's hold when its
// connection closes, so a program that dies leaves the saver working.
class XScreenSaver {
public:
    // display is an Xlib Display* that stays open while this object lives.
    explicit XScreenSaver(void* display);
    // Resumes the saver if this object suspended it.
    ~XScreenSaver();
    XScreenSaver(const XScreenSaver&) = delete;
    XScreenSaver& operator=(const XScreenSaver&) = delete;

    // The running application's own X connection; none when it does not run
    // on X (Wayland, offscreen) or no application exists yet.
    static std::unique_ptr<XScreenSaver> ofApplication();

    // False when the server lacks the extension's suspend request (1.1).
    bool available() const { return m_available; }
    void suspend(bool suspended);
    bool isSuspended() const { return m_suspended; }

private:
    // The connection is usable: for the application's connection, only while
    // the application that owns it exists.
    bool connected() const;

    void* m_display = nullptr;
    bool m_ofApplication = false;
    QPointer<QObject> m_application;
    bool m_available = false;
    bool m_suspended = false;
};

} // namespace platform::qt
