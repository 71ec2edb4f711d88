// A view's widget: painting, input, full screen.

#include "platform/qt/ui/viewwidget.h"

#include "platform/qt/ui/afterfirstpaint.h"
#include "platform/qt/ui/screens.h"

#include "platform/qt/ui/qtgraphicscontext.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace platform::qt {

ViewWidget::ViewWidget(platform::View& view, QWidget* parent) : QWidget(parent), m_view(view) {
    // drawRect() paints every pixel; anything Qt painted first would only
    // flicker through between slides.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    m_view.attachHost(this);
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { showFrame(); });
    // Once the window is up, long before any show: see warmUpText(). Done
    // earlier, it would hold the window's first frame back.
    afterFirstPaint([] { QtGraphicsContext::warmUpText(); });
}

ViewWidget::~ViewWidget() {
    if (m_view.host() == this) {
        m_view.attachHost(nullptr);
    }
    delete m_placeholder.data();
}

void ViewWidget::setHidden(bool hidden) {
    QWidget::setHidden(hidden);
}

// Before the window is first shown no widget is visible, so visibility would
// say "hidden" for a view nobody hid; the explicit state is what the caller set.
bool ViewWidget::isHidden() const {
    return QWidget::isHidden();
}

void ViewWidget::display() {
    repaint();
}

platform::Rect ViewWidget::bounds() const {
    return {0, 0, double(width()), double(height())};
}

std::vector<std::string> ViewWidget::screenNames() const {
    return platform::qt::screenNames();
}

// A screen chosen by name or number that has gone since falls back to the
// main screen rather than leaving the show nowhere.
QScreen* ViewWidget::screenForFullScreen() const {
    if (!m_screenChoice.empty()) {
        if (QScreen* chosen = screenNamed(m_screenChoice)) {
            return chosen;
        }
    }
    if (QWindow* focus = QGuiApplication::focusWindow()) {
        if (QScreen* screen = focus->screen()) {
            return screen;
        }
    }
    if (QScreen* own = screen()) {
        return own;
    }
    return QGuiApplication::primaryScreen();
}

platform::Rect ViewWidget::fullScreenBounds() const {
    if (m_fullScreen) {
        return bounds();
    }
    const QScreen* target = screenForFullScreen();
    return target ? platform::Rect{0, 0, double(target->geometry().width()),
                                   double(target->geometry().height())}
                  : bounds();
}

bool ViewWidget::enterFullScreenMode() {
    if (m_fullScreen) {
        return true;
    }
    QScreen* target = screenForFullScreen();
    if (!target) {
        return false;
    }
    m_home = parentWidget();
    m_homeGeometry = geometry();
    if (m_home) {
        // The stand-in keeps the window's layout as it was, so the view comes
        // back to the same slot at the same size.
        auto* placeholder = new QWidget(m_home);
        placeholder->setSizePolicy(sizePolicy());
        placeholder->setMinimumSize(minimumSize());
        placeholder->setMaximumSize(maximumSize());
        placeholder->setGeometry(m_homeGeometry);
        QLayout* layout = m_home->layout();
        QLayoutItem* replaced = layout ? layout->replaceWidget(this, placeholder) : nullptr;
        delete replaced;
        placeholder->setVisible(!QWidget::isHidden());
        m_placeholder = placeholder;
        // A window of its own, still owned by the main window so that it
        // goes away with it.
        QWidget* window = m_home->window();
        setParent(window, Qt::Window);
        borrowShortcuts(window);
    }
    setScreen(target);
    // Without a window manager the window takes the full-screen state but
    // keeps its old size unless it already has the screen's geometry.
    setGeometry(target->geometry());
    showFullScreen();
    raise();
    activateWindow();
    m_fullScreen = true;
    return true;
}

void ViewWidget::exitFullScreenMode() {
    if (!m_fullScreen) {
        return;
    }
    m_fullScreen = false;
    const bool hidden = QWidget::isHidden();
    if (!m_home) {
        // The view was a window of its own to begin with.
        showNormal();
        setGeometry(m_homeGeometry);
        setVisible(!hidden);
        return;
    }
    hide();
    returnShortcuts();
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    // Flags given explicitly: the plain overload does nothing when the parent
    // stays the same, and the main window itself is the usual home.
    setParent(m_home, windowFlags() & ~Qt::WindowType_Mask);
    QLayout* layout = m_home->layout();
    QLayoutItem* stoodIn =
        layout && m_placeholder ? layout->replaceWidget(m_placeholder, this) : nullptr;
    if (stoodIn) {
        delete stoodIn;
    } else {
        // Not laid out: it was placed by hand.
        setGeometry(m_homeGeometry);
    }
    delete m_placeholder.data();
    setVisible(!hidden);
    if (QWidget* window = m_home->window()) {
        window->raise();
        window->activateWindow();
    }
}

// A shortcut of the main window (Quit) works only while one of the widgets
// it belongs to is in the active window; the full-screen view is a window of
// its own and takes those shortcuts along.
void ViewWidget::borrowShortcuts(QWidget* window) {
    const QList<QAction*> mine = actions();
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->shortcutContext() == Qt::WindowShortcut && !action->shortcuts().isEmpty() &&
            !mine.contains(action)) {
            addAction(action);
            m_borrowedActions.append(action);
        }
    }
}

void ViewWidget::returnShortcuts() {
    for (const QPointer<QAction>& action : std::as_const(m_borrowedActions)) {
        if (action) {
            removeAction(action);
        }
    }
    m_borrowedActions.clear();
}

bool ViewWidget::makeFirstResponder() {
    if (!m_view.acceptsFirstResponder()) {
        return false;
    }
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
    return true;
}

std::chrono::nanoseconds ViewWidget::framePeriod() const {
    const QScreen* on = screen();
    const qreal rate = on ? on->refreshRate() : 0;
    // A screen that gives no rate, or an absurd one, is taken as a common
    // monitor.
    const qreal hertz = rate >= 20 && rate <= 1000 ? rate : 60;
    return std::chrono::nanoseconds(std::llround(1.0e9 / hertz));
}

void ViewWidget::requestFrame() {
    if (m_frameTimer.isActive()) {
        return;
    }
    using std::chrono::steady_clock;
    const steady_clock::time_point now = steady_clock::now();
    const std::chrono::nanoseconds period = framePeriod();
    if (m_inFrame) {
        // The next refresh of the grid still ahead.
        m_frameDue += period;
        if (m_frameDue <= now) {
            m_frameDue += period * ((now - m_frameDue) / period + 1);
        }
    } else {
        m_frameDue = now + period;
    }
    // Timers count whole milliseconds: rounded up, a frame is never early.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_frameDue - now);
    m_frameTimer.start(wait);
}

void ViewWidget::showFrame() {
    m_inFrame = true;
    // Painted and flushed to the display now, not at the event loop's leisure.
    repaint();
    m_inFrame = false;
}

void ViewWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QtGraphicsContext context(painter, height());
    const QRect dirty = event->rect();
    m_view.drawRect(context, {double(dirty.x()), double(height() - dirty.y() - dirty.height()),
                              double(dirty.width()), double(dirty.height())});
}

platform::MouseEvent ViewWidget::mouseEvent(const QMouseEvent& event, int clickCount) const {
    const QPointF at = event.position();
    return {{at.x(), height() - at.y()}, clickCount};
}

void ViewWidget::mousePressEvent(QMouseEvent* event) {
    m_view.mouseDown(mouseEvent(*event, 1));
}

// Qt turns the second press of a double click into this event; the view
// still sees it as a press, as every click pauses or resumes.
void ViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    m_view.mouseDown(mouseEvent(*event, 2));
}

void ViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    m_view.mouseUp(mouseEvent(*event, 1));
}

void ViewWidget::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() != Qt::NoButton) {
        m_view.mouseDragged(mouseEvent(*event, 1));
    }
}

namespace {

// A modifier pressed alone only changes the modifier state; it is not a key
// press for the view.
bool isModifierOnly(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

platform::Key viewKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return platform::Key(int(platform::Key::A) + (key - Qt::Key_A));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return platform::Key(int(platform::Key::F1) + (key - Qt::Key_F1));
    }
    switch (key) {
    case Qt::Key_Escape:
        return platform::Key::Escape;
    case Qt::Key_Return:
    case Qt::Key_Enter: // on the keypad
        return platform::Key::Return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Qt's name for Shift+Tab
        return platform::Key::Tab;
    case Qt::Key_Backspace:
        return platform::Key::Backspace;
    case Qt::Key_Space:
        return platform::Key::Space;
    case Qt::Key_Left:
        return platform::Key::Left;
    case Qt::Key_Right:
        return platform::Key::Right;
    case Qt::Key_Up:
        return platform::Key::Up;
    case Qt::Key_Down:
        return platform::Key::Down;
    case Qt::Key_PageUp:
        return platform::Key::PageUp;
    case Qt::Key_PageDown:
        return platform::Key::PageDown;
    case Qt::Key_Home:
        return platform::Key::Home;
    case Qt::Key_End:
        return platform::Key::End;
    case Qt::Key_Insert:
        return platform::Key::Insert;
    case Qt::Key_Delete:
        return platform::Key::Delete;
    default:
        return platform::Key::Other;
    }
}

// The keypad's own flag is left out: an arrow on the keypad is an arrow.
unsigned viewModifiers(Qt::KeyboardModifiers modifiers) {
    unsigned held = platform::kNoModifier;
    if (modifiers & Qt::ShiftModifier) {
        held |= platform::kShiftModifier;
    }
    if (modifiers & Qt::ControlModifier) {
        held |= platform::kControlModifier;
    }
    if (modifiers & Qt::AltModifier) {
        held |= platform::kAltModifier;
    }
    if (modifiers & Qt::MetaModifier) {
        held |= platform::kMetaModifier;
    }
    return held;
}

} // namespace

// Application shortcuts (Quit) are matched before a key press reaches any
// widget, so taking every key here cannot swallow them.
void ViewWidget::keyPressEvent(QKeyEvent* event) {
    if (isModifierOnly(event->key())) {
        return;
    }
    m_view.keyDown(
        {viewKey(event->key()), viewModifiers(event->modifiers()), event->text().toStdString()});
}

// Qt's own handlers repaint on every focus change; each repaint of a slide
// reads its file again, so focus changes alone do not redraw.
void ViewWidget::focusInEvent(QFocusEvent* /*event*/) {
    m_view.becomeFirstResponder();
}

void ViewWidget::focusOutEvent(QFocusEvent* /*event*/) {}

} // namespace platform::qt
