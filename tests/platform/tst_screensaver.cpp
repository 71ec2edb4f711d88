#include "platform/qt/qtscreensaver.h"

#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

#include <memory>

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

private:
    void publish(const QString& path);

    QProcess m_bus;
    std::unique_ptr<QDBusConnection> m_desktop;
    std::unique_ptr<FakeScreenSaverService> m_service;
    QString m_path;
};

void TestScreenSaver::initTestCase() {
    // A private session bus: the saver under test must not reach the real
    // desktop of whoever runs the tests.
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

QTEST_GUILESS_MAIN(TestScreenSaver)
#include "tst_screensaver.moc"
