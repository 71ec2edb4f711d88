#include "platform/qt/desktop/qtscreensaver.h"
#include "platform/qt/desktop/xscreensaver.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/prctl.h>

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

// A client of the test's own X server that watches its screen saver.
class SaverWatch {
public:
    explicit SaverWatch(const QByteArray& display) : m_display(XOpenDisplay(display.constData())) {}
    ~SaverWatch() {
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }
    SaverWatch(const SaverWatch&) = delete;
    SaverWatch& operator=(const SaverWatch&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    Display* display() const { return m_display; }
    // The saver comes on after this many seconds without input.
    void setTimeout(int seconds) {
        XSetScreenSaver(m_display, seconds, 0, DefaultBlanking, DefaultExposures);
        XSync(m_display, 0);
    }
    // Input, as far as the saver can tell: it goes off and counts afresh.
    void reset() {
        XResetScreenSaver(m_display);
        XSync(m_display, 0);
    }
    bool isOn() const { return query().state == ScreenSaverOn; }
    unsigned long idleMs() const { return query().idle; }

private:
    XScreenSaverInfo query() const {
        XScreenSaverInfo info{};
        XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), &info);
        return info;
    }

    Display* m_display;
};

} // namespace

#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Always
#undef Unsorted
#undef CursorShape
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef FontChange

// The desktop's side of the inhibit interface, on a bus of the test's own.
class FakeScreenSaverService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        inhibits.append(application + QLatin1Char('|') + reason);
        return ++lastCookie;
    }
    void UnInhibit(uint cookie) { uninhibited.append(cookie); }

public:
    QStringList inhibits;
    QList<uint> uninhibited;
    uint lastCookie = 40;
};

class TestScreenSaver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void holdsAndReleasesOnEitherPath_data();
    void holdsAndReleasesOnEitherPath();
    void releaseBeforeTheCookieStillReleases();
    void withoutTheServiceDoesNothing();
    void withoutTheServiceHoldsTheFallback();
    void withTheServiceLeavesTheFallbackAlone();
    void releaseBeforeTheServiceIsFoundHoldsNothing();
    void xScreenSaverStaysOffWhileSuspended();
    void xScreenSaverOnlyOnX();

private:
    void publish(const QString& path);
    // Records each call to the fallback: 1 for a hold, 0 for a release.
    platform::qt::QtScreenSaver::Fallback recorder(std::vector<int>& calls) {
        return [&calls](bool hold) { calls.push_back(hold ? 1 : 0); };
    }

    QProcess m_bus;
    std::unique_ptr<QDBusConnection> m_desktop;
    std::unique_ptr<FakeScreenSaverService> m_service;
    QString m_path;
};

void TestScreenSaver::initTestCase() {
    // A private session bus: the saver under test must not reach the real
    // desktop of whoever runs the tests.
    // It goes down with this process, even when the test is killed.
    m_bus.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    QVERIFY2(m_bus.waitForStarted(5000), "dbus-daemon (package dbus) is needed");
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 5000);
    const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    m_desktop = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address, QStringLiteral("fake-desktop")));
    QVERIFY(m_desktop->isConnected());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void TestScreenSaver::cleanupTestCase() {
    m_desktop.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop"));
    m_bus.terminate();
    m_bus.waitForFinished(5000);
}

void TestScreenSaver::publish(const QString& path) {
    m_service = std::make_unique<FakeScreenSaverService>();
    m_path = path;
    QVERIFY(m_desktop->registerObject(path, m_service.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(m_desktop->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
}

void TestScreenSaver::cleanup() {
    if (m_service) {
        m_desktop->unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        m_desktop->unregisterObject(m_path);
        m_service.reset();
    }
}

void TestScreenSaver::holdsAndReleasesOnEitherPath_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("freedesktop path") << QStringLiteral("/org/freedesktop/ScreenSaver");
    QTest::newRow("short path") << QStringLiteral("/ScreenSaver");
}

void TestScreenSaver::holdsAndReleasesOnEitherPath() {
    QFETCH(QString, path);
    publish(path);
    platform::qt::QtScreenSaver saver;

    saver.inhibit();
    saver.inhibit();
    QVERIFY(saver.isInhibited());
    QTRY_COMPARE(m_service->inhibits, QStringList{"foldershow|Slideshow running"});
    const uint cookie = m_service->lastCookie;

    saver.release();
    saver.release();
    QVERIFY(!saver.isInhibited());
    QTRY_COMPARE(m_service->uninhibited, QList<uint>{cookie});

    // A new hold after the release: its request comes after every earlier
    // message, so once it has arrived no stray second release can follow.
    saver.inhibit();
    QTRY_COMPARE(m_service->inhibits.size(), 2);
    QCOMPARE(m_service->uninhibited, QList<uint>{cookie});
}

void TestScreenSaver::releaseBeforeTheCookieStillReleases() {
    publish(QStringLiteral("/org/freedesktop/ScreenSaver"));
    platform::qt::QtScreenSaver saver;
    // Both before the event loop runs: the cookie is not there yet.
    saver.inhibit();
    saver.release();
    QVERIFY(!saver.isInhibited());
    QTRY_COMPARE(m_service->uninhibited, QList<uint>{m_service->lastCookie});
    QCOMPARE(m_service->inhibits.size(), 1);
}

void TestScreenSaver::withoutTheServiceDoesNothing() {
    platform::qt::QtScreenSaver saver;
    saver.inhibit();
    QVERIFY(saver.isInhibited());
    saver.release();
    QVERIFY(!saver.isInhibited());
    saver.inhibit(); // the failed request may still be on its way
    QVERIFY(saver.isInhibited());
}

void TestScreenSaver::withoutTheServiceHoldsTheFallback() {
    std::vector<int> calls;
    platform::qt::QtScreenSaver saver(recorder(calls));
    saver.inhibit();
    // Only once the bus has said that nobody serves the name.
    QVERIFY(calls.empty());
    QTRY_COMPARE(calls, (std::vector<int>{1}));
    saver.inhibit();
    saver.release();
    QCOMPARE(calls, (std::vector<int>{1, 0}));
    saver.release();

    // The next show asks the bus again, and falls back again.
    saver.inhibit();
    QTRY_COMPARE(calls, (std::vector<int>{1, 0, 1}));
    {
        std::vector<int> gone;
        {
            platform::qt::QtScreenSaver held(recorder(gone));
            held.inhibit();
            QTRY_COMPARE(gone, std::vector<int>{1});
        }
        // Held to the end, it is let go as the saver goes.
        QCOMPARE(gone, (std::vector<int>{1, 0}));
    }
}

void TestScreenSaver::withTheServiceLeavesTheFallbackAlone() {
    publish(QStringLiteral("/ScreenSaver")); // found on the second path tried
    std::vector<int> calls;
    platform::qt::QtScreenSaver saver(recorder(calls));
    saver.inhibit();
    QTRY_COMPARE(m_service->inhibits.size(), 1);
    saver.release();
    QTRY_COMPARE(m_service->uninhibited.size(), 1);
    QVERIFY(calls.empty());
}

void TestScreenSaver::releaseBeforeTheServiceIsFoundHoldsNothing() {
    std::vector<int> calls;
    platform::qt::QtScreenSaver saver(recorder(calls));
    saver.inhibit();
    saver.release();
    // A second saver's failing request goes after the first's, and the bus
    // answers in order: once it has fallen back, the first's answer is in.
    std::vector<int> later;
    platform::qt::QtScreenSaver sentinel(recorder(later));
    sentinel.inhibit();
    QTRY_COMPARE(later, std::vector<int>{1});
    QVERIFY(calls.empty());
    QVERIFY(!saver.isInhibited());
}

void TestScreenSaver::xScreenSaverStaysOffWhileSuspended() {
    // An X server of the test's own, so that the saver of whoever runs the
    // tests is not touched. It goes down with this process, even when the
    // test is killed.
    QProcess xvfb;
    xvfb.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("64x64x24")});
    QVERIFY2(xvfb.waitForStarted(5000), "Xvfb (package xvfb) is needed");
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 15000);
    const QByteArray display = ":" + xvfb.readLine().trimmed();
    auto stopServer = qScopeGuard([&xvfb] {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    });

    SaverWatch watch(display);
    SaverWatch product(display); // the connection the product would use
    QVERIFY(watch.isOpen());
    QVERIFY(product.isOpen());
    watch.setTimeout(1);

    {
        platform::qt::XScreenSaver saver(product.display());
        QVERIFY(saver.available());
        saver.suspend(true);
        saver.suspend(true); // asked once, counted once
        QVERIFY(saver.isSuspended());
        watch.reset();
        // Well past the timeout without input, and still off.
        QTRY_VERIFY_WITH_TIMEOUT(watch.idleMs() >= 2000, 10000);
        QVERIFY(!watch.isOn());

        saver.suspend(false);
        QVERIFY(!saver.isSuspended());
        QTRY_VERIFY_WITH_TIMEOUT(watch.isOn(), 10000);

        watch.reset();
        saver.suspend(true);
        QTRY_VERIFY_WITH_TIMEOUT(watch.idleMs() >= 2000, 10000);
        QVERIFY(!watch.isOn());
    }
    // Gone while suspended: it resumed the saver.
    QTRY_VERIFY_WITH_TIMEOUT(watch.isOn(), 10000);
}

void TestScreenSaver::xScreenSaverOnlyOnX() {
    // The tests run on the offscreen platform, which has no X display.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QVERIFY(!platform::qt::XScreenSaver::ofApplication());
    // The saver falls back to nothing, and says what it was asked.
    platform::qt::QtScreenSaver saver;
    saver.inhibit();
    QVERIFY(saver.isInhibited());
    // Once a later request has been answered, so has this one, and the
    // fallback has found no display.
    std::vector<int> later;
    platform::qt::QtScreenSaver sentinel(recorder(later));
    sentinel.inhibit();
    QTRY_COMPARE(later, std::vector<int>{1});
    saver.release();
    QVERIFY(!saver.isInhibited());
}

// On the offscreen platform whatever the environment says: the test of the
// X screen saver runs an X server of its own.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestScreenSaver test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screensaver.moc"
