// The main window as the runner builds it from the real layout: its
// controls, the outlets and actions the delegate receives, quitting, and a
// whole show with the real controller and view.

#include "app/appdelegate.h"
#include "platform/fake/fakeplatform.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/mainwindowassembly.h"
#include "platform/qt/ui/qtcontrols.h"
#include "platform/qt/ui/viewwidget.h"
#include "slideshow/imagepain.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using platform::qt::MainWindowAssembly;

namespace {

// Records what the runner hands the delegate.
class RecordingDelegate : public platform::ApplicationDelegate {
public:
    struct Action {
        std::string name;
        platform::Control* sender;
    };

    void applicationDidFinishLaunching() override { ++launches; }
    void applicationWillTerminate() override { ++terminations; }
    void connectOutlet(std::string_view name, platform::View* view) override {
        views[std::string(name)] = view;
    }
    void connectOutlet(std::string_view name, platform::Checkbox* checkbox) override {
        checkboxes[std::string(name)] = checkbox;
    }
    void connectOutlet(std::string_view name, platform::Window* window) override {
        windows[std::string(name)] = window;
    }
    void performAction(std::string_view action, platform::Control* sender) override {
        actions.push_back({std::string(action), sender});
    }
    bool hasOutlet(std::string_view name) const override {
        return unknown.count(std::string(name)) == 0;
    }
    bool hasAction(std::string_view action) const override {
        return unknown.count(std::string(action)) == 0;
    }

    std::set<std::string> unknown; // outlet and action names it disowns
    int launches = 0;
    int terminations = 0;
    std::map<std::string, platform::View*> views;
    std::map<std::string, platform::Checkbox*> checkboxes;
    std::map<std::string, platform::Window*> windows;
    std::vector<Action> actions;
};

// A window wired to a recording delegate, with plain views.
struct RecordedWindow {
    explicit RecordedWindow(std::set<std::string> unknown = {}) {
        platform::ApplicationParts parts;
        parts.makeView = [this](std::string_view outlet, const platform::Rect& frame) {
            madeViews.emplace_back(outlet, frame);
            return std::make_unique<platform::View>(frame);
        };
        parts.makeDelegate = [this, unknown] {
            auto made = std::make_unique<RecordingDelegate>();
            made->unknown = unknown;
            delegate = made.get();
            return made;
        };
        assembly = std::make_unique<MainWindowAssembly>(parts);
    }

    template <typename T> T* find(const char* name) const {
        return assembly->window().findChild<T*>(QLatin1String(name));
    }

    RecordingDelegate* delegate = nullptr;
    std::vector<std::pair<std::string, platform::Rect>> madeViews;
    std::unique_ptr<MainWindowAssembly> assembly;
};

// The services of a show that the test steers: the chooser answers as
// scripted, the clock moves only when told, and the log is kept; the pointer,
// full screen, images and files are real.
class SteeredServices {
public:
    enum class Walks { InPlayAll, OffTheMainThread };
    explicit SteeredServices(Walks walks = Walks::InPlayAll) {
        platform::Services steered = platform::services();
        steered.choosers = &choosers;
        steered.timers = &timers;
        steered.log = &log;
        // In Play All, it returns with the show started.
        if (walks == Walks::InPlayAll) {
            steered.background = nullptr;
        }
        m_previous = platform::installServices(steered);
    }
    ~SteeredServices() { platform::installServices(m_previous); }
    SteeredServices(const SteeredServices&) = delete;
    SteeredServices& operator=(const SteeredServices&) = delete;

    platform::fake::FakeChooserFactory choosers;
    platform::fake::FakeTimerService timers;
    platform::fake::RecordingLog log;

private:
    platform::Services m_previous;
};

// A tree that takes a while to walk: the platform's test hook makes every
// folder listing slow, as on a network share. The hook is read when the real
// services are made, so this comes first.
class SlowTree {
public:
    static constexpr int kFolders = 16;
    static constexpr int kListDelayMs = 100;

    SlowTree() {
        qputenv("FOLDERSHOW_TEST_LIST_DELAY_MS", QByteArray::number(kListDelayMs));
        for (int i = 0; i < kFolders; ++i) {
            const QString folder = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
            QDir(root.path()).mkpath(folder);
            QImage image(32, 24, QImage::Format_RGB32);
            image.fill(Qt::darkRed);
            image.save(root.filePath(folder + QStringLiteral("/p.png")));
        }
    }
    ~SlowTree() { qunsetenv("FOLDERSHOW_TEST_LIST_DELAY_MS"); }
    SlowTree(const SlowTree&) = delete;
    SlowTree& operator=(const SlowTree&) = delete;

    std::string path() const { return QFile::encodeName(root.path()).toStdString(); }

    QTemporaryDir root;
};

// The real controller and view in the real window.
struct RealWindow {
    RealWindow() {
        platform::ApplicationParts parts;
        parts.makeView = [](std::string_view, const platform::Rect& frame) {
            return std::unique_ptr<platform::View>(ImagePain::initWithFrame(frame));
        };
        parts.makeDelegate = [] { return std::make_unique<AppDelegate>(); };
        assembly = std::make_unique<MainWindowAssembly>(parts);
    }

    template <typename T> T* find(const char* name) const {
        return assembly->window().findChild<T*>(QLatin1String(name));
    }
    QString stage() const { return find<QLabel>("stageText")->text(); }
    bool walking() const {
        return static_cast<AppDelegate&>(assembly->delegate()).isLookingForFiles();
    }

    std::unique_ptr<MainWindowAssembly> assembly;
};

// Measures how late a 5 ms timer on the main thread comes: the longest time
// the main thread did not answer.
class Heartbeat {
public:
    Heartbeat() {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// What this process writes to standard error while it lives: the lines the
// wiring reports, here.
class StandardErrorCapture {
public:
    StandardErrorCapture() {
        std::fflush(stderr);
        if (m_file.open()) {
            m_saved = ::dup(2);
            ::dup2(m_file.handle(), 2);
        }
    }
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    bool capturing() const { return m_saved >= 0; }
    // Ends the capture; the lines that start with prefix.
    QStringList linesStartingWith(const QString& prefix) {
        restore();
        m_file.seek(0);
        QStringList lines;
        for (const QByteArray& line : m_file.readAll().split('\n')) {
            if (line.startsWith(prefix.toUtf8())) {
                lines << QString::fromUtf8(line);
            }
        }
        return lines;
    }

private:
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

bool pointerShown() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return !cursor || cursor->shape() != Qt::BlankCursor;
}

} // namespace

class TestApplication : public QObject {
    Q_OBJECT

private slots:
    void controlsOfTheLayout_data();
    void controlsOfTheLayout();
    void outletsReachTheDelegate();
    void unknownNamesAreReportedAtStart_data();
    void unknownNamesAreReportedAtStart();
    void clicksSendActions_data();
    void clicksSendActions();
    void stateSetInCodeSendsNothing();
    void quitting_data();
    void quitting();
    void playAllRunsTheShowFullScreen();
    void launchHidingTheViewEndsNoShow();
    void walkLeavesTheWindowFreeAndSaysHowFarItGot();
    void escapeCancelsTheWalkAndReturnStartsAgain();
    void keysOfTheWindow_data();
    void keysOfTheWindow();
    void controlsFitAtTheMinimumSize();
    void labelsShowNamesAsTheyAre();
};

void TestApplication::unknownNamesAreReportedAtStart_data() {
    QTest::addColumn<bool>("realDelegate");
    QTest::addColumn<QStringList>("disowned");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the shipped layout and delegate") << true << QStringList() << QStringList();
    QTest::newRow("an outlet and an action unknown")
        << false << QStringList{"btnPlayAll", "PlayAll"}
        << QStringList{"foldershow: the layout's outlet \"btnPlayAll\" is not the application's",
                       "foldershow: the layout's action \"PlayAll\" is not the application's"};
}

// A name in the layout that the delegate does not know is named once on
// standard error as the window is built; the shipped layout has none.
void TestApplication::unknownNamesAreReportedAtStart() {
    QFETCH(bool, realDelegate);
    QFETCH(QStringList, disowned);
    QFETCH(QStringList, expected);
    StandardErrorCapture capture;
    QVERIFY(capture.capturing());
    if (realDelegate) {
        RealWindow window;
    } else {
        std::set<std::string> unknown;
        for (const QString& name : disowned) {
            unknown.insert(name.toStdString());
        }
        RecordedWindow window(unknown);
    }
    QStringList reported = capture.linesStartingWith("foldershow: the layout's");
    reported.sort();
    expected.sort();
    QCOMPARE(reported, expected);
}

void TestApplication::controlsOfTheLayout_data() {
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("action");

    QTest::newRow("pictures") << "btnSelectImage"
                              << "QPushButton"
                              << "Choose Pictures…"
                              << "SelectImage";
    QTest::newRow("music") << "btnSelectMusic"
                           << "QPushButton"
                           << "Choose Music…"
                           << "SelectMusic";
    QTest::newRow("shuffle pictures") << "chkShuffleImg"
                                      << "QCheckBox"
                                      << "Shuffle pictures"
                                      << "onCheckShuffleImg";
    QTest::newRow("shuffle music") << "chkShuffleMusic"
                                   << "QCheckBox"
                                   << "Shuffle music"
                                   << "onCheckShuffleMusic";
    QTest::newRow("all audio") << "chkAllAudio"
                               << "QCheckBox"
                               << "All audio formats"
                               << "onCheckAllAudio";
    QTest::newRow("play") << "btnPlayAll"
                          << "QPushButton"
                          << "Play All"
                          << "PlayAll";
}

void TestApplication::controlsOfTheLayout() {
    QFETCH(QString, objectName);
    QFETCH(QString, className);
    QFETCH(QString, title);
    QFETCH(QString, action);

    RecordedWindow built;
    QMainWindow& window = built.assembly->window();
    QCOMPARE(window.objectName(), QStringLiteral("window"));
    QCOMPARE(window.windowTitle(), QStringLiteral("foldershow"));
    QVERIFY(window.width() >= 640 && window.height() >= 400);

    auto* button = built.find<QAbstractButton>(objectName.toLatin1().constData());
    QVERIFY(button);
    QCOMPARE(button->metaObject()->className(), className.toLatin1());
    QCOMPARE(button->text(), title);
    // Tools that act for a person find the control by this name.
    QCOMPARE(button->accessibleName(), title);
    QCOMPARE(button->property("action").toString(), action);
}

void TestApplication::outletsReachTheDelegate() {
    RecordedWindow built;
    RecordingDelegate& delegate = *built.delegate;
    QMainWindow& window = built.assembly->window();

    QCOMPARE(delegate.windows.size(), std::size_t(1));
    QVERIFY(delegate.windows.count("window"));
    QCOMPARE(delegate.windows["window"]->title(), std::string("foldershow"));

    QCOMPARE(delegate.checkboxes.size(), std::size_t(3));
    QCOMPARE(delegate.checkboxes["chkShuffleImg"]->title(), std::string("Shuffle pictures"));
    QCOMPARE(delegate.checkboxes["chkShuffleMusic"]->title(), std::string("Shuffle music"));
    QCOMPARE(delegate.checkboxes["chkAllAudio"]->title(), std::string("All audio formats"));

    // The view is made once, for its outlet, with the size its place has in
    // the layout, and shown by a widget that took that place.
    QCOMPARE(built.madeViews.size(), std::size_t(1));
    QCOMPARE(built.madeViews[0].first, std::string("ImgPain"));
    const platform::Rect frame = built.madeViews[0].second;
    QVERIFY(frame.width > 100 && frame.width < window.width());
    QVERIFY(frame.height > 100 && frame.height < window.height());
    QCOMPARE(delegate.views.size(), std::size_t(1));
    platform::View* view = delegate.views["ImgPain"];
    QVERIFY(view);
    QCOMPARE(view, built.assembly->view("ImgPain"));
    auto* widget = built.find<platform::qt::ViewWidget>("ImgPain");
    QVERIFY(widget);
    QCOMPARE(widget, built.assembly->viewWidget("ImgPain"));
    QCOMPARE(view->host(), static_cast<platform::ViewHost*>(widget));
    QCOMPARE(window.findChildren<QWidget*>(QStringLiteral("ImgPain")).size(), 1);

    // The window is up from the start, at its layout's title and size (the
    // window manager maps it while the contents are built), and so are its
    // contents; launch comes once, after the wiring.
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QString::fromUtf8(MainWindowAssembly::kLayoutTitle));
    QCOMPARE(window.size(),
             QSize(MainWindowAssembly::kLayoutSize.width, MainWindowAssembly::kLayoutSize.height));
    QVERIFY(window.centralWidget() && window.centralWidget()->isVisible());
    QVERIFY(window.menuBar()->isVisible());
    QCOMPARE(delegate.launches, 0);
    built.assembly->launch();
    built.assembly->launch();
    QCOMPARE(delegate.launches, 1);
    QVERIFY(window.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The frame was the view's size in the window as it is shown.
    QCOMPARE(QSize(int(frame.width), int(frame.height)), widget->size());
    QCOMPARE(delegate.terminations, 0);
}

void TestApplication::clicksSendActions_data() {
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("action");

    QTest::newRow("pictures") << "btnSelectImage"
                              << "SelectImage";
    QTest::newRow("music") << "btnSelectMusic"
                           << "SelectMusic";
    QTest::newRow("play") << "btnPlayAll"
                          << "PlayAll";
    QTest::newRow("shuffle pictures") << "chkShuffleImg"
                                      << "onCheckShuffleImg";
    QTest::newRow("shuffle music") << "chkShuffleMusic"
                                   << "onCheckShuffleMusic";
    QTest::newRow("all audio") << "chkAllAudio"
                               << "onCheckAllAudio";
}

void TestApplication::clicksSendActions() {
    QFETCH(QString, objectName);
    QFETCH(QString, action);

    RecordedWindow built;
    built.assembly->launch();
    QVERIFY(QTest::qWaitForWindowExposed(&built.assembly->window()));
    auto* button = built.find<QAbstractButton>(objectName.toLatin1().constData());
    QVERIFY(button);

    QTest::mouseClick(button, Qt::LeftButton);

    const std::vector<RecordingDelegate::Action>& sent = built.delegate->actions;
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(sent[0].name), action);
    QVERIFY(sent[0].sender);
    QCOMPARE(QString::fromStdString(sent[0].sender->title()), button->text());
    if (qobject_cast<QCheckBox*>(button)) {
        // The sender of a box's action is its outlet, already showing the
        // state the click gave it.
        auto* outlet = built.delegate->checkboxes[objectName.toStdString()];
        QCOMPARE(sent[0].sender, static_cast<platform::Control*>(outlet));
        QCOMPARE(outlet->state(), platform::Checkbox::kOn);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(outlet->state(), platform::Checkbox::kOff);
        // A screen reader's Toggle changes the state without a click; it is
        // the person's change all the same.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible && accessible->actionInterface());
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(sent.size(), std::size_t(3));
        QCOMPARE(outlet->state(), platform::Checkbox::kOn);
        QCOMPARE(sent[2].sender, static_cast<platform::Control*>(outlet));
    }
}

void TestApplication::stateSetInCodeSendsNothing() {
    RecordedWindow built;
    built.assembly->launch();
    for (const char* name : {"chkShuffleImg", "chkShuffleMusic"}) {
        platform::Checkbox* outlet = built.delegate->checkboxes[name];
        auto* box = built.find<QCheckBox>(name);
        QVERIFY(outlet && box);
        for (int state : {platform::Checkbox::kOn, platform::Checkbox::kOn,
                          platform::Checkbox::kOff, platform::Checkbox::kOn}) {
            outlet->setState(state);
            QCOMPARE(box->isChecked(), state == platform::Checkbox::kOn);
            QCOMPARE(outlet->state(), state);
        }
    }
    QVERIFY(built.delegate->actions.empty());
}

void TestApplication::quitting_data() {
    QTest::addColumn<std::function<void(MainWindowAssembly&)>>("quit");

    QTest::newRow("Ctrl+Q") << std::function<void(MainWindowAssembly&)>(
        [](MainWindowAssembly& assembly) {
            QTest::keyClick(&assembly.window(), Qt::Key_Q, Qt::ControlModifier);
        });
    QTest::newRow("File, Quit") << std::function<void(MainWindowAssembly&)>(
        [](MainWindowAssembly& assembly) {
            QMenuBar* bar = assembly.window().menuBar();
            QAction* file = bar->actions().value(0);
            QVERIFY(file && file->menu());
            QCOMPARE(file->menu()->actions().value(0), &assembly.quitAction());
            file->menu()->actions().value(0)->trigger();
        });
    // Also while another window of the application (the full-screen view is
    // one) stays open.
    QTest::newRow("closing the window") << std::function<void(MainWindowAssembly&)>(
        [](MainWindowAssembly& assembly) { assembly.window().close(); });
}

void TestApplication::quitting() {
    QFETCH(std::function<void(MainWindowAssembly&)>, quit);

    QWidget otherWindow;
    otherWindow.show();
    RecordedWindow built;
    MainWindowAssembly& assembly = *built.assembly;

    int launchesBeforeQuit = -1;
    QTimer::singleShot(0, &assembly, [&] {
        launchesBeforeQuit = built.delegate->launches;
        QVERIFY(QTest::qWaitForWindowActive(&assembly.window()));
        quit(assembly);
    });
    // A quit that does not work leaves the loop with another status.
    QTimer::singleShot(10000, &assembly, [] { QCoreApplication::exit(99); });

    const int status = assembly.run();

    QCOMPARE(status, 0);
    QCOMPARE(launchesBeforeQuit, 1);
    QCOMPARE(built.delegate->launches, 1);
    QCOMPARE(built.delegate->terminations, 1);
    assembly.terminate();
    QCOMPARE(built.delegate->terminations, 1);
}

// The real controller and view on the real window: the show goes full
// screen with the pointer hidden, a click pauses and another resumes, and
// after the last slide the window is back.
void TestApplication::playAllRunsTheShowFullScreen() {
    QTemporaryDir pictures;
    QVERIFY(pictures.isValid());
    for (const char* name : {"one.png", "two.png", "three.png"}) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(pictures.filePath(QLatin1String(name))));
    }

    const platform::qt::RealServices real;
    SteeredServices steered;
    steered.choosers.answers.push_back(
        {platform::FolderChooser::kOK, {QFile::encodeName(pictures.path()).toStdString()}});

    platform::ApplicationParts parts;
    parts.makeView = [](std::string_view, const platform::Rect& frame) {
        return std::unique_ptr<platform::View>(ImagePain::initWithFrame(frame));
    };
    parts.makeDelegate = [] { return std::make_unique<AppDelegate>(); };
    MainWindowAssembly assembly(parts);
    QMainWindow& window = assembly.window();
    auto* view = dynamic_cast<ImagePain*>(assembly.view("ImgPain"));
    platform::qt::ViewWidget* widget = assembly.viewWidget("ImgPain");
    QVERIFY(view && widget);
    auto* shufflePictures = window.findChild<QCheckBox*>(QStringLiteral("chkShuffleImg"));
    auto* shuffleMusic = window.findChild<QCheckBox*>(QStringLiteral("chkShuffleMusic"));
    QVERIFY(!shufflePictures->isChecked() && !shuffleMusic->isChecked());

    assembly.launch();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(shufflePictures->isChecked() && shuffleMusic->isChecked());
    QVERIFY(widget->isHidden());
    QVERIFY(steered.log.lines.empty());

    QTest::mouseClick(shufflePictures, Qt::LeftButton);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnSelectImage")),
                      Qt::LeftButton);
    QCOMPARE(steered.choosers.panels.size(), std::size_t(1));
    QCOMPARE(steered.choosers.panels[0].title, std::string("Choose Pictures"));

    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnPlayAll")), Qt::LeftButton);
    QVERIFY(view->isInFullScreenMode());
    QVERIFY(widget->isWindow());
    QTRY_VERIFY(widget->isVisible() && widget->isFullScreen());
    QCOMPARE(widget->geometry(), widget->screen()->geometry());
    QVERIFY(!pointerShown());

    const QPoint middle = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, {}, middle);
    QVERIFY(pointerShown());
    // Paused: time passes and the show stays on its slide, full screen.
    steered.timers.advance(5.0);
    QVERIFY(widget->isFullScreen());
    QTest::mouseClick(widget, Qt::LeftButton, {}, middle);
    QVERIFY(!pointerShown());

    // Quit stays at hand while the show covers the main window.
    QSignalSpy quits(&assembly.quitAction(), &QAction::triggered);
    QTest::keyClick(widget, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quits.size(), 1);

    steered.timers.advance(3.0);
    QVERIFY(!view->isInFullScreenMode());
    QVERIFY(widget->isHidden());
    QVERIFY(!widget->isWindow());
    QCOMPARE(widget->parentWidget()->objectName(), QStringLiteral("stage"));
    QVERIFY(pointerShown());
    QVERIFY(window.isVisible());

    // The controller's and the show's own lines, in order; painting and
    // focus are left out.
    const std::vector<std::string> expected{"onCheckShuffleImg:NSOffstate",
                                            "true: 1",
                                            "GetAllJpg dir: " +
                                                QFile::encodeName(pictures.path()).toStdString(),
                                            "Mouse is pressed",
                                            "timer invalidate",
                                            "Mouse is released",
                                            "Mouse is pressed",
                                            "timer fire",
                                            "Mouse is released"};
    std::vector<std::string> seen;
    std::copy_if(steered.log.lines.begin(), steered.log.lines.end(), std::back_inserter(seen),
                 [](const std::string& line) {
                     return line.rfind("drawRect", 0) != 0 &&
                            line.find("FirstResponder") == std::string::npos;
                 });
    QCOMPARE(seen, expected);
}

// The view, on screen as the window is built, is hidden by the launch: that
// is no show ending, after which the focus would be put back with its ring.
void TestApplication::launchHidingTheViewEndsNoShow() {
    RealWindow built;
    QMainWindow& window = built.assembly->window();
    auto* view = built.find<QWidget>("ImgPain");
    QVERIFY(view && view->isVisible());
    // The window manager may have made the window active already.
    auto* choosePictures = built.find<QPushButton>("btnSelectImage");
    choosePictures->setFocus(Qt::ActiveWindowFocusReason);
    built.assembly->launch();
    QVERIFY(view->isHidden());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QVERIFY(!window.testAttribute(Qt::WA_KeyboardFocusChange));
    QCOMPARE(window.focusWidget(), choosePictures);
}

// Play All on a slow tree: the window keeps answering while the walk lists
// folder after folder, says how many pictures it has found so far, and keeps
// its choices locked until the show starts; after the show the keyboard focus
// is back on Play All, with its ring drawn.
void TestApplication::walkLeavesTheWindowFreeAndSaysHowFarItGot() {
    const SlowTree tree;
    const platform::qt::RealServices real;
    SteeredServices steered(SteeredServices::Walks::OffTheMainThread);
    steered.choosers.answers.push_back({platform::FolderChooser::kOK, {tree.path()}});
    RealWindow built;
    QMainWindow& window = built.assembly->window();
    built.assembly->launch();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* playAll = built.find<QPushButton>("btnPlayAll");
    auto* choosePictures = built.find<QPushButton>("btnSelectImage");
    auto* cancel = built.find<QPushButton>("btnCancel");
    QVERIFY(!playAll->isEnabled());
    QVERIFY(cancel->isHidden());
    QTest::mouseClick(choosePictures, Qt::LeftButton);
    QVERIFY(playAll->isEnabled());
    QCOMPARE(built.find<QLabel>("lblImgFolders")->text(), QFileInfo(tree.root.path()).fileName());
    QCOMPARE(window.focusWidget(), playAll);

    const Heartbeat heartbeat;
    QElapsedTimer walk;
    walk.start();
    QTest::mouseClick(playAll, Qt::LeftButton);
    QVERIFY(built.walking());
    QVERIFY(!playAll->isEnabled() && !choosePictures->isEnabled());
    QVERIFY(cancel->isVisible());
    QVERIFY(built.stage().startsWith(QStringLiteral("Looking for pictures… ")));
    // A second press while it walks changes nothing.
    QTest::mouseClick(playAll, Qt::LeftButton);
    playAll->click();

    QStringList seen;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (seen.isEmpty() || seen.back() != built.stage()) {
                seen.append(built.stage());
            }
            return !built.walking();
        }(),
        60000);
    const qint64 walked = walk.elapsed();
    qInfo("walk of %d slow folders: %lld ms; longest main-thread gap %lld ms; texts %s",
          SlowTree::kFolders + 1, walked, heartbeat.longestGapMs(),
          qPrintable(seen.join(QStringLiteral(" | "))));
    // The walk itself takes its folders' time; the main thread is never
    // held for anything like it.
    QVERIFY(walked >= (SlowTree::kFolders + 1) * SlowTree::kListDelayMs);
    QVERIFY2(heartbeat.longestGapMs() < walked / 2, "the main thread was held during the walk");
    // The count grows as the walk goes, a few times a second.
    std::vector<int> counts;
    for (const QString& text : seen) {
        if (text.startsWith(QStringLiteral("Looking for pictures… "))) {
            counts.push_back(text.section(u' ', 3, 3).toInt());
        }
    }
    QVERIFY2(counts.size() >= 3, qPrintable(seen.join(QStringLiteral(" | "))));
    QVERIFY(std::is_sorted(counts.begin(), counts.end()));
    QVERIFY(counts.back() > counts.front());

    QTRY_VERIFY(built.assembly->viewWidget("ImgPain")->isFullScreen());
    QCOMPARE(countOf(steered.log.lines, "GetAllJpg dir: " + tree.path()), 1);
    QCOMPARE(built.stage(), QStringLiteral("Found 16 pictures."));
    QVERIFY(cancel->isHidden() && playAll->isEnabled() && choosePictures->isEnabled());

    steered.timers.advance(SlowTree::kFolders + 1.0);
    QVERIFY(built.assembly->viewWidget("ImgPain")->isHidden());
    QTRY_COMPARE(window.focusWidget(), playAll);
    QVERIFY(window.testAttribute(Qt::WA_KeyboardFocusChange));
    QTRY_VERIFY(playAll->hasFocus());
    // The ring is drawn: the button looks different without the focus.
    const QImage ringed = playAll->grab().toImage();
    playAll->clearFocus();
    QVERIFY(ringed != playAll->grab().toImage());
}

// Esc in the window stops the walk with nothing started; Return presses
// Play All again, and that walk runs to its show.
void TestApplication::escapeCancelsTheWalkAndReturnStartsAgain() {
    const SlowTree tree;
    const platform::qt::RealServices real;
    SteeredServices steered(SteeredServices::Walks::OffTheMainThread);
    steered.choosers.answers.push_back({platform::FolderChooser::kOK, {tree.path()}});
    RealWindow built;
    QMainWindow& window = built.assembly->window();
    built.assembly->launch();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(built.find<QPushButton>("btnSelectImage"), Qt::LeftButton);
    QTest::mouseClick(built.find<QPushButton>("btnPlayAll"), Qt::LeftButton);
    // Well into the walk: it has found pictures.
    QTRY_VERIFY_WITH_TIMEOUT(built.stage().startsWith(QStringLiteral("Looking for pictures… ")) &&
                                 !built.stage().endsWith(QStringLiteral(" 0 found")),
                             30000);

    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!built.walking());
    QCOMPARE(built.stage(), QStringLiteral("Cancelled: nothing was started."));
    QVERIFY(built.find<QPushButton>("btnCancel")->isHidden());
    QVERIFY(built.find<QPushButton>("btnSelectImage")->isEnabled());

    // Return with the focus on a switch: not a button's key, so Play All's.
    built.find<QCheckBox>("chkShuffleImg")->setFocus();
    QTest::keyClick(&window, Qt::Key_Return);
    QVERIFY(built.walking());
    QTRY_VERIFY_WITH_TIMEOUT(built.assembly->viewWidget("ImgPain")->isFullScreen(), 60000);
    // Two walks began; one show, from the second.
    QCOMPARE(countOf(steered.log.lines, "GetAllJpg dir: " + tree.path()), 2);
    // The view's focus, and so its line, comes with an event after full screen.
    QTRY_COMPARE(countOf(steered.log.lines, "becomeFirstResponder"), 1);
}

void TestApplication::keysOfTheWindow_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("action");

    QTest::newRow("Return on a switch") << "chkShuffleMusic" << int(Qt::Key_Return) << "PlayAll";
    QTest::newRow("Enter on a switch") << "chkShuffleImg" << int(Qt::Key_Enter) << "PlayAll";
    QTest::newRow("Return on Play All") << "btnPlayAll" << int(Qt::Key_Return) << "PlayAll";
    QTest::newRow("Return on a chooser")
        << "btnSelectMusic" << int(Qt::Key_Return) << "SelectMusic";
    QTest::newRow("Esc on a switch") << "chkShuffleImg" << int(Qt::Key_Escape) << "cancelOperation";
    QTest::newRow("Esc on a chooser")
        << "btnSelectImage" << int(Qt::Key_Escape) << "cancelOperation";
}

void TestApplication::keysOfTheWindow() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, action);

    RecordedWindow built;
    built.assembly->launch();
    QMainWindow& window = built.assembly->window();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget* target = built.find<QWidget>(focus.toLatin1().constData());
    target->setFocus();
    QCOMPARE(window.focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(built.delegate->actions.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(built.delegate->actions[0].name), action);

    // A Play All that cannot be pressed is not pressed by Return either.
    built.find<QPushButton>("btnPlayAll")->setEnabled(false);
    built.delegate->actions.clear();
    built.find<QWidget>("chkShuffleImg")->setFocus();
    QTest::keyClick(&window, Qt::Key_Return);
    QVERIFY(built.delegate->actions.empty());
}

// At its smallest the window still shows every control whole.
void TestApplication::controlsFitAtTheMinimumSize() {
    RecordedWindow built;
    QMainWindow& window = built.assembly->window();
    // Every control the window may show at once.
    built.find<QPushButton>("btnStopMusic")->setVisible(true);
    built.find<QPushButton>("btnCancel")->setVisible(true);
    built.assembly->launch();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(1, 1);
    QTRY_COMPARE(window.size(), window.minimumSize());
    QVERIFY(window.minimumSize().width() > 1);
    const QList<QAbstractButton*> buttons = window.findChildren<QAbstractButton*>();
    QVERIFY(buttons.size() >= 7);
    for (QAbstractButton* button : buttons) {
        QVERIFY2(button->width() >= button->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 wide, needs %3")
                                .arg(button->objectName())
                                .arg(button->width())
                                .arg(button->sizeHint().width())));
    }
}

// Names are shown as they are: not read as markup, and bytes that are not
// UTF-8 shown as replacement characters.
void TestApplication::labelsShowNamesAsTheyAre() {
    QLabel label;
    platform::qt::QtLabel outlet(&label);
    outlet.setStringValue("<b>bold</b> caf\xe9");
    QCOMPARE(label.textFormat(), Qt::PlainText);
    QCOMPARE(label.text(), QStringLiteral("<b>bold</b> caf\uFFFD"));
    QCOMPARE(outlet.stringValue(), std::string("<b>bold</b> caf\xEF\xBF\xBD"));

    outlet.setToolTip("/x/<img src=a>\n/y");
    QCOMPARE(outlet.toolTip(), std::string("/x/<img src=a>\n/y"));
    QVERIFY(label.toolTip().contains(QStringLiteral("/x/&lt;img src=a&gt;<br>/y")));
    QVERIFY(!label.toolTip().contains(QStringLiteral("<img")));
    outlet.setToolTip("");
    QVERIFY(label.toolTip().isEmpty());
}

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
