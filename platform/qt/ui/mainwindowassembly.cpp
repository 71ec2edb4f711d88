// The main window built from its layout and wired to the delegate by name.

#include "platform/qt/ui/mainwindowassembly.h"

#include "platform/qt/ui/afterfirstpaint.h"

#include "platform/qt/ui/qtcontrols.h"
#include "platform/qt/ui/viewwidget.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <cstdio>

namespace platform::qt {

MainWindowAssembly::MainWindowAssembly(const ApplicationParts& parts)
    : m_delegate(parts.makeDelegate()), m_window(std::make_unique<QMainWindow>()) {
    putWindowUp();
    Ui::MainWindow layout;
    layout.setupUi(m_window.get());
    showContents();
    placeViews(parts);
    putUpAgainIfGrown();
    connectOutlets();
    connectActions();
    setUpQuit();
    m_window->installEventFilter(this);
}

MainWindowAssembly::~MainWindowAssembly() {
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    // The delegate refers to the controls and views without owning them, so
    // it goes first; then the window, whose view widgets let go of their
    // views as they go; the views last.
    m_delegate.reset();
    m_window.reset();
    m_controls.clear();
    m_labels.clear();
    m_sliders.clear();
    m_windowOutlet.reset();
    m_views.clear();
}

View* MainWindowAssembly::view(std::string_view outlet) const {
    for (const ViewSlot& slot : m_views) {
        if (slot.outlet == outlet) {
            return slot.view.get();
        }
    }
    return nullptr;
}

ViewWidget* MainWindowAssembly::viewWidget(std::string_view outlet) const {
    for (const ViewSlot& slot : m_views) {
        if (slot.outlet == outlet) {
            return slot.widget;
        }
    }
    return nullptr;
}

// The window goes up first, still empty, with its layout's title and size,
// and its contents are built while the window manager maps it: mapping takes
// the window manager a few milliseconds, and so does building the contents
// (the first of their properties starts the accessibility bridge, which asks
// the session bus; then the fonts and the layouts). Nothing is painted before
// the event loop runs, by when both are done.
void MainWindowAssembly::putWindowUp() {
    m_window->setWindowTitle(QString::fromUtf8(kLayoutTitle));
    m_window->resize(kLayoutSize.width, kLayoutSize.height);
    m_window->show();
}

// What the layout put straight into a window that is already up waits to be
// shown, and a layout leaves out what is hidden: shown here, as showing the
// window would have, before anything is laid out. What the layout hid on
// purpose stays hidden.
void MainWindowAssembly::showContents() {
    const QList<QWidget*> children = m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (!child->isWindow() && child->isHidden() &&
            !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            child->show();
        }
    }
}

// Fonts larger than the layout was drawn for make it need more room than the
// window went up with: the window has grown since the window manager placed
// it, and is put up again, to be placed as a window of its size.
void MainWindowAssembly::putUpAgainIfGrown() {
    if (m_window->width() <= kLayoutSize.width && m_window->height() <= kLayoutSize.height) {
        return;
    }
    m_window->hide();
    m_window->show();
}

namespace {

// Gives every widget its place at the window's size before the event loop
// runs: a layout built or changed lays out its widgets only when the loop
// comes to its request, so the layouts are run from the window down.
void layOut(QWidget& widget) {
    if (QLayout* layout = widget.layout()) {
        layout->activate();
    }
    for (QObject* child : widget.children()) {
        auto* inner = qobject_cast<QWidget*>(child);
        if (inner && !inner->isWindow()) {
            layOut(*inner);
        }
    }
}

} // namespace

// A widget marked "view" in the layout holds the place of a platform view:
// the view is made with the frame the layout gives the stand-in, and its
// widget takes the stand-in's place, name and size constraints.
void MainWindowAssembly::placeViews(const ApplicationParts& parts) {
    layOut(*m_window);
    const QList<QWidget*> widgets = m_window->findChildren<QWidget*>();
    for (QWidget* standIn : widgets) {
        if (!standIn->property("view").toBool()) {
            continue;
        }
        const std::string outlet = standIn->objectName().toStdString();
        QWidget* parent = standIn->parentWidget();
        const QRect at = standIn->geometry();
        // Frames count y upwards from the bottom of the parent.
        const double parentHeight = parent ? parent->height() : at.height();
        const Rect frame{double(at.x()), parentHeight - at.y() - at.height(), double(at.width()),
                         double(at.height())};
        std::unique_ptr<View> view = parts.makeView ? parts.makeView(outlet, frame) : nullptr;
        if (!view) {
            continue;
        }
        auto* widget = new ViewWidget(*view);
        widget->setObjectName(standIn->objectName());
        widget->setSizePolicy(standIn->sizePolicy());
        widget->setMinimumSize(standIn->minimumSize());
        widget->setMaximumSize(standIn->maximumSize());
        widget->setAccessibleName(standIn->accessibleName());
        widget->setToolTip(standIn->toolTip());
        QLayout* holder = parent ? parent->layout() : nullptr;
        QLayoutItem* replaced = holder ? holder->replaceWidget(standIn, widget) : nullptr;
        if (replaced) {
            delete replaced;
            // The layout was laid out above, with the stand-in: replacing an
            // item does not tell it to lay out again, and nothing else may
            // before the event loop runs.
            holder->invalidate();
        } else {
            widget->setParent(parent);
            widget->setGeometry(at);
        }
        // Shown or hidden as the stand-in was: the window is already up.
        widget->setVisible(!standIn->isHidden());
        delete standIn;
        m_views.push_back({outlet, std::move(view), widget});
    }
}

// A name in the layout that the delegate does not know would leave its
// control or view unwired without a word: each is named, once, at start.
void MainWindowAssembly::reportUnknown(const char* what, const std::string& name) {
    const std::string line = std::string("foldershow: the layout's ") + what + " \"" + name +
                             "\" is not the application's\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void MainWindowAssembly::checkOutlet(const std::string& name) {
    if (!m_delegate->hasOutlet(name)) {
        reportUnknown("outlet", name);
    }
}

void MainWindowAssembly::connectOutlets() {
    m_windowOutlet = std::make_unique<QtWindow>(m_window.get());
    const std::string windowName = m_window->objectName().toStdString();
    checkOutlet(windowName);
    m_delegate->connectOutlet(windowName, m_windowOutlet.get());
    const QList<QCheckBox*> boxes = m_window->findChildren<QCheckBox*>();
    for (QCheckBox* box : boxes) {
        if (auto* checkbox = dynamic_cast<Checkbox*>(controlFor(box))) {
            const std::string name = box->objectName().toStdString();
            checkOutlet(name);
            m_delegate->connectOutlet(name, checkbox);
        }
    }
    const QList<QPushButton*> buttons = m_window->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (auto* outlet = dynamic_cast<Button*>(controlFor(button))) {
            const std::string name = button->objectName().toStdString();
            checkOutlet(name);
            m_delegate->connectOutlet(name, outlet);
        }
    }
    const QList<QLabel*> labels = m_window->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        if (label->objectName().isEmpty()) {
            continue;
        }
        m_labels.push_back(std::make_unique<QtLabel>(label));
        const std::string name = label->objectName().toStdString();
        checkOutlet(name);
        m_delegate->connectOutlet(name, m_labels.back().get());
    }
    // A slider is an outlet, and its action follows its value, moved by the
    // mouse, the keyboard or an assistive tool.
    const QList<QSlider*> sliders = m_window->findChildren<QSlider*>();
    for (QSlider* slider : sliders) {
        m_sliders.push_back(std::make_unique<QtSlider>(slider));
        Slider* outlet = m_sliders.back().get();
        const std::string name = slider->objectName().toStdString();
        checkOutlet(name);
        m_delegate->connectOutlet(name, outlet);
        const QString action = slider->property("action").toString();
        if (action.isEmpty()) {
            continue;
        }
        if (!m_delegate->hasAction(action.toStdString())) {
            reportUnknown("action", action.toStdString());
        }
        connect(slider, &QSlider::valueChanged, this, [this, name = action.toStdString(), outlet] {
            if (m_delegate) {
                m_delegate->performAction(name, outlet);
            }
        });
    }
    for (const ViewSlot& slot : m_views) {
        checkOutlet(slot.outlet);
        m_delegate->connectOutlet(slot.outlet, slot.view.get());
        // A widget hidden is a show over (or not begun).
        slot.widget->installEventFilter(this);
    }
}

// A button's action is its click; a box's is a change of its state, made by
// a click, by the keyboard, or by an assistive tool's Toggle (which does not
// click). A state set from code comes with its signals blocked.
void MainWindowAssembly::connectActions() {
    const QList<QAbstractButton*> buttons = m_window->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        const QString action = button->property("action").toString();
        if (action.isEmpty()) {
            continue;
        }
        if (!m_delegate->hasAction(action.toStdString())) {
            reportUnknown("action", action.toStdString());
        }
        Control* sender = controlFor(button);
        const auto send = [this, name = action.toStdString(), sender] {
            if (m_delegate) {
                m_delegate->performAction(name, sender);
            }
        };
        if (qobject_cast<QCheckBox*>(button)) {
            connect(button, &QAbstractButton::toggled, this, send);
        } else {
            connect(button, &QAbstractButton::clicked, this, send);
        }
    }
}

// One control object per widget, so that the outlet and the sender of an
// action are the same object to the delegate.
Control* MainWindowAssembly::controlFor(QAbstractButton* button) {
    for (const auto& [widget, control] : m_controls) {
        if (widget == button) {
            return control.get();
        }
    }
    std::unique_ptr<Control> control;
    if (auto* box = qobject_cast<QCheckBox*>(button)) {
        control = std::make_unique<QtCheckbox>(box);
    } else {
        control = std::make_unique<QtButton>(button);
    }
    m_controls.emplace_back(button, std::move(control));
    return m_controls.back().second.get();
}

// Quit works from any window of the application, the full-screen view
// among them: its shortcut is the application's, not the main window's.
void MainWindowAssembly::setUpQuit() {
    m_quit = m_window->findChild<QAction*>(QStringLiteral("actionQuit"));
    if (!m_quit) {
        m_quit = new QAction(QStringLiteral("&Quit"), m_window.get());
    }
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    const QKeySequence ctrlQ(Qt::CTRL | Qt::Key_Q);
    if (!keys.contains(ctrlQ)) {
        keys.append(ctrlQ);
    }
    m_quit->setShortcuts(keys);
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    // Held by the window itself too, so that the shortcut does not hang on
    // the menu bar being shown.
    m_window->addAction(m_quit);
    connect(m_quit, &QAction::triggered, this, &MainWindowAssembly::quit);
}

void MainWindowAssembly::quit() {
    m_quitting = true;
    QCoreApplication::quit();
}

// With no menu to quit from once the window is gone, closing it quits,
// even while the full-screen view, a window of its own, is still open.
bool MainWindowAssembly::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get() && event->type() == QEvent::Close && !m_quitting) {
        quit();
    }
    // A key reaches the window itself only when the control with the focus
    // did not take it.
    if (watched == m_window.get() && event->type() == QEvent::KeyPress &&
        windowKey(static_cast<const QKeyEvent&>(*event))) {
        event->accept();
        return true;
    }
    // A view that the delegate hides as it launches ends no show.
    if (event->type() == QEvent::Hide && m_launchedUp) {
        for (const ViewSlot& slot : m_views) {
            if (watched == slot.widget) {
                // Once the widget is back in its place and the window active.
                QTimer::singleShot(0, this, [this] { refocusAfterShow(); });
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

namespace {

bool isReturnButton(const QPushButton& button) {
    return button.property("returnKey").toBool();
}

} // namespace

// As in a dialog: Return presses the window's main button and Esc cancels,
// here the walk under way or the music. The main button is not Qt's default
// button: in a main window that only draws it as if it had the focus, so that
// the focus on it could not be seen.
bool MainWindowAssembly::windowKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier) {
        return false;
    }
    if (event.key() == Qt::Key_Escape) {
        if (m_delegate) {
            m_delegate->performAction("cancelOperation", nullptr);
        }
        return true;
    }
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) {
        return false;
    }
    const QList<QPushButton*> buttons = m_window->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (isReturnButton(*button) && button->isVisible() && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

void MainWindowAssembly::refocusAfterShow() {
    if (!m_window || !m_window->isVisible()) {
        return;
    }
    for (const ViewSlot& slot : m_views) {
        // Still (or again) on screen: the show goes on.
        if (slot.widget && !slot.widget->isHidden()) {
            return;
        }
    }
    // The full-screen window, destroyed on its way back into this one, hands
    // the window system's focus straight to this window without telling the
    // widgets: Qt then ignores the window manager's word that this window is
    // active (it already has the focus), and no widget has the keyboard focus
    // in its eyes, so that none draws it.
    if (QGuiApplication::focusWindow() == m_window->windowHandle() &&
        QApplication::activeWindow() != m_window.get()) {
        QApplication::setActiveWindow(m_window.get());
    }
    // Where the show was started from: when the view went, Qt had moved the
    // focus on to whatever came next.
    const QList<QPushButton*> buttons = m_window->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (isReturnButton(*button) && button->isVisible() && button->isEnabled()) {
            focusWithRing(button);
            return;
        }
    }
    QWidget* focus = m_window->focusWidget();
    if (focus && focus->isVisible() && focus->isEnabled() && !qobject_cast<ViewWidget*>(focus)) {
        focusWithRing(focus);
    }
}

void MainWindowAssembly::launch() {
    if (m_launched) {
        return;
    }
    m_launched = true;
    m_delegate->applicationDidFinishLaunching();
    m_launchedUp = true;
    watchFirstPaint(*m_window);
}

int MainWindowAssembly::run() {
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindowAssembly::terminate);
    launch();
    const int status = QApplication::exec();
    terminate();
    retireWindows();
    return status;
}

// Windows leave the screen before they are deleted, and the window system is
// caught up with in between: Qt 6.4's Wayland client answers a frame callback
// on a thread of its own, and a window deleted while that thread is answering
// one takes the whole process down at quit.
void MainWindowAssembly::retireWindows() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->isVisible()) {
            window->hide();
        }
    }
    QGuiApplication::sync();
}

void MainWindowAssembly::terminate() {
    if (m_terminated) {
        return;
    }
    m_terminated = true;
    m_delegate->applicationWillTerminate();
}

} // namespace platform::qt
