// The main window as the runner builds it from the real layout: its
// controls, the outlets and actions the delegate receives, quitting, and a
// whole show with the real controller and view.

#include "app/appdelegate.h"
#include "platform/fake/fakeplatform.h"
#include "platform/qt/mainwindowassembly.h"
#include "platform/qt/qtcontrols.h"
#include "platform/qt/realservices.h"
#include "platform/qt/viewwidget.h"
#include "slideshow/imagepain.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

    int launches = 0;
    int terminations = 0;
    std::map<std::string, platform::View*> views;
    std::map<std::string, platform::Checkbox*> checkboxes;
    std::map<std::string, platform::Window*> windows;
    std::vector<Action> actions;
};

// A window wired to a recording delegate, with plain views.
struct RecordedWindow {
    RecordedWindow() {
        platform::ApplicationParts parts;
        parts.makeView = [this](std::string_view outlet, const platform::Rect& frame) {
            madeViews.emplace_back(outlet, frame);
            return std::make_unique<platform::View>(frame);
        };
        parts.makeDelegate = [this] {
            auto made = std::make_unique<RecordingDelegate>();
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
    SteeredServices() {
        platform::Services steered = platform::services();
        steered.choosers = &choosers;
        steered.timers = &timers;
        steered.log = &log;
        // The walks run inside Play All, so that it returns with the show
        // started; the walk off the main thread has a test of its own.
        steered.background = nullptr;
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
    void clicksSendActions_data();
    void clicksSendActions();
    void stateSetInCodeSendsNothing();
    void quitting_data();
    void quitting();
    void playAllRunsTheShowFullScreen();
};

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

    QCOMPARE(delegate.checkboxes.size(), std::size_t(2));
    QCOMPARE(delegate.checkboxes["chkShuffleImg"]->title(), std::string("Shuffle pictures"));
    QCOMPARE(delegate.checkboxes["chkShuffleMusic"]->title(), std::string("Shuffle music"));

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

    // Launch comes once, after the wiring, and shows the window.
    QCOMPARE(delegate.launches, 0);
    QVERIFY(!window.isVisible());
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

    RecordedWindow built;
    MainWindowAssembly& assembly = *built.assembly;
    QWidget otherWindow;
    otherWindow.show();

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

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
