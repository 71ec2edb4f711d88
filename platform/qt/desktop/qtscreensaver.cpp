// The screensaver held off over the session bus, or the X server's own.

#include "platform/qt/desktop/qtscreensaver.h"

#include "platform/qt/desktop/xscreensaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace platform::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
// Desktops register one path or the other, some both.
const QString kPaths[] = {QStringLiteral("/org/freedesktop/ScreenSaver"),
                          QStringLiteral("/ScreenSaver")};

} // namespace

struct QtScreenSaver::State {
    explicit State(Fallback hold) : fallback(std::move(hold)) {}

    // Owns the watchers; replies that arrive after this is gone are dropped.
    QObject context;
    bool wanted = false;
    bool pending = false;
    std::optional<uint> cookie;
    int pathIndex = 0;
    bool warned = false;
    Fallback fallback;
    bool fallbackHeld = false;

    // Only while the desktop's service is missing; every new hold asks the
    // bus again first, as the service may have come since.
    void holdFallback(bool hold) {
        if (hold == fallbackHeld || !fallback) {
            return;
        }
        fallbackHeld = hold;
        fallback(hold);
    }

    void requestInhibit(int path) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            holdFallback(true);
            return;
        }
        pending = true;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPaths[path], kInterface,
                                                           QStringLiteral("Inhibit"));
        call << QStringLiteral("foldershow") << QStringLiteral("Slideshow running");
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context,
                         [this, path](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             onInhibitReply(path, *finished);
                         });
    }

    void onInhibitReply(int path, const QDBusPendingCallWatcher& call) {
        pending = false;
        const QDBusPendingReply<uint> reply = call;
        if (reply.isError()) {
            const QDBusError::ErrorType type = reply.error().type();
            const bool wrongPath = type == QDBusError::UnknownObject ||
                                   type == QDBusError::UnknownMethod ||
                                   type == QDBusError::UnknownInterface;
            if (wrongPath && path + 1 < int(std::size(kPaths))) {
                if (wanted) {
                    requestInhibit(path + 1);
                }
                return;
            }
            // A desktop without the service is normal; anything else is
            // worth one line.
            if (type != QDBusError::ServiceUnknown && !warned) {
                warned = true;
                qWarning("screensaver inhibit failed: %s", qPrintable(reply.error().message()));
            }
            if (wanted) {
                holdFallback(true);
            }
            return;
        }
        if (wanted) {
            cookie = reply.value();
            pathIndex = path;
        } else {
            // Released while the request was on its way.
            requestUnInhibit(path, reply.value());
        }
    }

    static void requestUnInhibit(int path, uint value) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPaths[path], kInterface,
                                                           QStringLiteral("UnInhibit"));
        call << value;
        bus.send(call); // the answer carries nothing we need
    }
};

namespace {

// Made at the first hold that needs it: by then the application exists.
QtScreenSaver::Fallback xScreenSaverOfTheApplication() {
    return [saver = std::shared_ptr<XScreenSaver>(), asked = false](bool hold) mutable {
        if (!asked) {
            asked = true;
            saver = XScreenSaver::ofApplication();
        }
        if (saver) {
            saver->suspend(hold);
        }
    };
}

} // namespace

QtScreenSaver::QtScreenSaver() : QtScreenSaver(xScreenSaverOfTheApplication()) {}

QtScreenSaver::QtScreenSaver(Fallback fallback)
    : m_state(std::make_unique<State>(std::move(fallback))) {}

QtScreenSaver::~QtScreenSaver() {
    if (m_state->cookie) {
        State::requestUnInhibit(m_state->pathIndex, *m_state->cookie);
    }
    m_state->holdFallback(false);
}

void QtScreenSaver::inhibit() {
    if (m_state->wanted) {
        return;
    }
    m_state->wanted = true;
    // A request still on its way will be kept when it arrives.
    if (!m_state->cookie && !m_state->pending) {
        m_state->requestInhibit(0);
    }
}

void QtScreenSaver::release() {
    if (!m_state->wanted) {
        return;
    }
    m_state->wanted = false;
    if (m_state->cookie) {
        State::requestUnInhibit(m_state->pathIndex, *m_state->cookie);
        m_state->cookie.reset();
    }
    m_state->holdFallback(false);
}

bool QtScreenSaver::isInhibited() const {
    return m_state->wanted;
}

} // namespace platform::qt
