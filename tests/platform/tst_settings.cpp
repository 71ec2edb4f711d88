// What is kept between runs, in the real settings file: where it lives, and
// paths that come back byte for byte whatever bytes they hold.

#include "platform/qt/desktop/qtsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

using platform::qt::QtSettings;
using Paths = std::vector<std::string>;

Q_DECLARE_METATYPE(Paths)

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void livesUnderTheXdgConfigFolder();
    void pathsComeBackAsStored_data();
    void pathsComeBackAsStored();
    void anEmptyListRemovesTheKey();
};

void TestSettings::livesUnderTheXdgConfigFolder() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    {
        QtSettings settings;
        QCOMPARE(settings.fileName(),
                 config.filePath(QStringLiteral("foldershow/foldershow.conf")));
        settings.setPaths("chosen/pictures", {"/p"});
    }
    qputenv("XDG_CONFIG_HOME", saved);
    QFile file(config.filePath(QStringLiteral("foldershow/foldershow.conf")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A person can read and mend the file by hand.
    QCOMPARE(file.readAll(), QByteArray("[chosen]\npictures=/p\n"));
}

void TestSettings::pathsComeBackAsStored_data() {
    QTest::addColumn<Paths>("paths");
    QTest::newRow("one") << Paths{"/home/me/Pictures"};
    QTest::newRow("several, in order") << Paths{"/b", "/a", "/c"};
    // A list in the file is comma-separated; QSettings itself escapes quotes.
    QTest::newRow("commas, spaces, quotes, equals")
        << Paths{"/x/a, b", "/x/\"q\"", "/x/k=v; w", "/x/ lead"};
    QTest::newRow("percent signs and backslashes") << Paths{"/x/100%", "/x/%41", "/x/a\\b"};
    QTest::newRow("not UTF-8") << Paths{"/x/\xff\xfe", "/x/caf\xe9"};
    QTest::newRow("UTF-8 and a newline") << Paths{"/x/caf\xc3\xa9", "/x/two\nlines"};
}

void TestSettings::pathsComeBackAsStored() {
    QFETCH(Paths, paths);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("foldershow.conf"));
    QtSettings(file).setPaths("chosen/music", paths);
    // Read by another instance, as the next run would.
    QCOMPARE(QtSettings(file).paths("chosen/music"), paths);
}

void TestSettings::anEmptyListRemovesTheKey() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("foldershow.conf"));
    QtSettings settings(file);
    QCOMPARE(settings.paths("chosen/pictures"), Paths{});
    settings.setPaths("chosen/pictures", {"/p", "/q"});
    settings.setPaths("chosen/pictures", {});
    QCOMPARE(QtSettings(file).paths("chosen/pictures"), Paths{});
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
