// The real chooser panel, driven as a person would drive it: the dialog that
// opens is found, folders are typed or picked in it, and Choose or Cancel is
// pressed.

#include "platform/qt/ui/qtfolderchooser.h"

#include "platform/fake/fakeplatform.h"
#include "platform/services.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

using Paths = std::vector<std::string>;

namespace {

// Counted from before the panel opens, so the time the script takes is part of it. It ends only a
// dialog that is still open after its script has run.
constexpr int kDialogTimeoutMs = 10000;

// Runs a panel while the script acts on its dialog. A dialog that the script
// leaves open (a failed check) is cancelled, so the test always comes back.
int runScripted(platform::FolderChooser& panel, std::function<void(QFileDialog&)> script) {
    const QDeadlineTimer deadline(kDialogTimeoutMs);
    QTimer poll;
    poll.setInterval(10);
    bool scripted = false;
    // runModal() does not return until the dialog closes, so the script has to run from a timer
    // that fires inside the dialog's own event loop.
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // Null until the dialog is up, and null for a modal widget of another kind; such a tick
        // does nothing and the next one looks again.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog && !scripted) {
            // Set before the script starts, so ticks that come while the dialog stays open do not
            // run it a second time.
            scripted = true;
            script(*dialog);
        } else if (dialog && deadline.hasExpired()) {
            dialog->reject();
        }
    });
    poll.start();
    return panel.runModal();
}

// The first button at any depth whose text matches exactly; a mnemonic such as "&Choose" would not
// match "Choose". Gives null when there is none, so callers check before clicking.
QPushButton* buttonTitled(QFileDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// The factory is gone when this returns, so the panel is used without it.
std::unique_ptr<platform::FolderChooser> folderPanel(const std::string& title) {
    platform::qt::QtFolderChooserFactory factory;
    std::unique_ptr<platform::FolderChooser> panel = factory.openPanel();
    panel->setTitle(title);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    return panel;
}

} // namespace

// The tests share one temporary folder holding three subfolders made up front. The test that picks
// rows waits for exactly three, so a folder added for good before it would make it fail.
class TestFolderChooser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void typedFoldersComeBackInOrderAsBytes_data();
    void typedFoldersComeBackInOrderAsBytes();
    void severalRowsPickedInTheView();
    void cancelKeepsNothing();
    void eachPanelOpensWhereItWasLastLeft();

private:
    std::string folder(const std::string& name) const { return m_root + "/" + name; }

    QTemporaryDir m_dir;
    // The path of m_dir as file-system bytes, empty until initTestCase() has run.
    std::string m_root;
};

void TestFolderChooser::initTestCase() {
    // The dialog keeps its history in the user's settings.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_root = QFile::encodeName(m_dir.path()).toStdString();
    for (const char* name : {"alpha", "beta gamma", "delta"}) {
        QCOMPARE(::mkdir(folder(name).c_str(), 0755), 0);
    }
}

void TestFolderChooser::typedFoldersComeBackInOrderAsBytes_data() {
    QTest::addColumn<Paths>("typed");

    // "alpha" sorts before "delta", so a panel that answered in listing order would fail this row.
    QTest::newRow("two, not in listing order") << Paths{"delta", "alpha"};
    QTest::newRow("a name with a space") << Paths{"beta gamma", "alpha"};
    QTest::newRow("one folder") << Paths{"beta gamma"};
}

void TestFolderChooser::typedFoldersComeBackInOrderAsBytes() {
    QFETCH(Paths, typed);

    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.show();
    owner.activateWindow();
    // The dialog is expected to take the active window as its parent, so the owner must be active
    // before the panel opens.
    QVERIFY(QTest::qWaitForWindowActive(&owner));

    std::unique_ptr<platform::FolderChooser> panel = folderPanel("Choose Pictures");
    QString text;
    for (const std::string& name : typed) {
        // Each path is put in quotes, which is how the dialog's name field tells several names
        // apart: "root/beta gamma" "root/alpha". Without them the space inside a name could not be
        // told from the one between names. The space after the last name is trimmed off below.
        text += QStringLiteral("\"%1\" ").arg(QFile::decodeName(folder(name).c_str()));
    }
    // A failed check returns from the lambda alone; the dialog is then cancelled at the deadline
    // and the result compared below is not kOK.
    const int result = runScripted(*panel, [&](QFileDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose Pictures"));
        QCOMPARE(dialog.parentWidget(), &owner);
        QCOMPARE(dialog.fileMode(), QFileDialog::Directory);
        // The views, field and buttons looked up by name or title exist as child widgets only in
        // Qt's own dialog, not in a native one.
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(buttonTitled(dialog, QStringLiteral("Cancel")));
        for (const char* name : {"listView", "treeView"}) {
            auto* view = dialog.findChild<QAbstractItemView*>(QLatin1String(name));
            QVERIFY2(view, name);
            QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
        }
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(field);
        field->setText(text.trimmed());
        QPushButton* choose = buttonTitled(dialog, QStringLiteral("Choose"));
        QVERIFY(choose);
        // A click on a disabled button does nothing, so the test waits until the dialog has taken
        // in the typed text.
        QTRY_VERIFY(choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
    });

    QCOMPARE(result, platform::FolderChooser::kOK);
    Paths expected;
    for (const std::string& name : typed) {
        expected.push_back(folder(name));
    }
    QCOMPARE(panel->urls(), expected);
}

// Ctrl-click adds a row only where the views take more than one row.
void TestFolderChooser::severalRowsPickedInTheView() {
    std::unique_ptr<platform::FolderChooser> panel = folderPanel("Choose Music");
    const int result = runScripted(*panel, [&](QFileDialog& dialog) {
        // The tree is the view on show only in Detail mode, and rows need a place on screen to be
        // clicked.
        dialog.setViewMode(QFileDialog::Detail);
        dialog.setDirectory(m_dir.path());
        auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(tree);
        // The path lookups below need the file system model itself; behind a proxy the cast gives
        // null and the script stops here.
        auto* model = qobject_cast<QFileSystemModel*>(tree->model());
        QVERIFY(model);
        // The model sorts as it loads; a row is found afresh each time.
        const auto rowOf = [&](const char* name) {
            return tree->visualRect(model->index(m_dir.filePath(QLatin1String(name))));
        };
        // The model reads the folder in the background, so rows appear some time after
        // setDirectory().
        QTRY_VERIFY(model->rowCount(tree->rootIndex()) == 3);
        QTRY_VERIFY(rowOf("alpha").isValid() && rowOf("beta gamma").isValid());
        // The plain click selects this row alone and the Ctrl-click adds the other. Clicks go to
        // the viewport, whose coordinates visualRect() uses.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rowOf("beta gamma").center());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          rowOf("alpha").center());
        QPushButton* choose = buttonTitled(dialog, QStringLiteral("Choose"));
        QVERIFY(choose);
        QTRY_VERIFY(choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
    });

    QCOMPARE(result, platform::FolderChooser::kOK);
    // The order is that of picking, not of listing: "beta gamma" was clicked first though "alpha"
    // sorts ahead of it.
    QCOMPARE(panel->urls(), (Paths{folder("beta gamma"), folder("alpha")}));
}

void TestFolderChooser::cancelKeepsNothing() {
    std::unique_ptr<platform::FolderChooser> panel = folderPanel("Choose Music");
    const int result = runScripted(*panel, [&](QFileDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose Music"));
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(field);
        // A valid folder is typed first, so that there is something for Cancel to drop.
        field->setText(QStringLiteral("\"%1\"").arg(m_dir.filePath(QStringLiteral("alpha"))));
        QPushButton* cancel = buttonTitled(dialog, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });

    QCOMPARE(result, platform::FolderChooser::kCancel);
    QVERIFY(panel->urls().empty());
}

void TestFolderChooser::eachPanelOpensWhereItWasLastLeft() {
    platform::fake::FakeSettings settings;
    platform::Services withSettings = platform::services();
    // Only the settings are replaced; the other services stay those already installed.
    withSettings.settings = &settings;
    const platform::Services previous = platform::installServices(withSettings);
    // Returns the folder the dialog showed on opening, read before the script moves it to goTo.
    // With choose set, goTo must hold a folder "alpha".
    const auto openedIn = [](const std::string& title, const QString& goTo, bool choose) {
        QString opened;
        std::unique_ptr<platform::FolderChooser> panel = folderPanel(title);
        runScripted(*panel, [&](QFileDialog& dialog) {
            opened = dialog.directory().absolutePath();
            dialog.setDirectory(goTo);
            if (choose) {
                auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(field);
                // The folder chosen lies inside the one shown, so the later check that "Choose
                // Music" opens in root tells the folder left from the folder picked.
                field->setText(QStringLiteral("\"%1\"").arg(goTo + QStringLiteral("/alpha")));
                QPushButton* button = buttonTitled(dialog, QStringLiteral("Choose"));
                QVERIFY(button);
                QTRY_VERIFY(button->isEnabled());
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                dialog.reject();
            }
        });
        return opened;
    };
    const QString root = m_dir.path();
    const QString alpha = m_dir.filePath(QStringLiteral("alpha"));
    const QString delta = m_dir.filePath(QStringLiteral("delta"));

    openedIn("Choose Pictures", delta, false);
    // Cancelled or not, where the panel was left is where it opens next,
    // whichever panel was open since.
    QCOMPARE(settings.paths("lastOpenedIn/Choose%20Pictures"),
             Paths{QFile::encodeName(delta).toStdString()});
    openedIn("Choose Music", root, true);
    // Each call checks where that title was last left and leaves it somewhere new. With one memory
    // for all titles, this would open in root, where "Choose Music" was just left, and the next
    // call in alpha.
    QCOMPARE(openedIn("Choose Pictures", alpha, false), delta);
    QCOMPARE(openedIn("Choose Music", alpha, false), root);
    QCOMPARE(openedIn("Choose Pictures", root, false), alpha);

    // A folder that has gone since: the panel opens where Qt would have it.
    const QString brief = m_dir.filePath(QStringLiteral("brief"));
    QVERIFY(QDir().mkdir(brief));
    openedIn("Choose Pictures", brief, false);
    QVERIFY(QDir().rmdir(brief));
    const QString fallback = openedIn("Choose Pictures", root, false);
    // Which folder Qt falls back to is left open; it has only to exist and not be the removed one.
    QVERIFY2(fallback != brief && QFileInfo(fallback).isDir(), qPrintable(fallback));
    platform::installServices(previous);
}

// Makes the QApplication that widgets need and runs the test slots in the order they are declared.
QTEST_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
