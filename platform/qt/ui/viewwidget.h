#pragma once

// A platform view inside a Qt window.

#include "platform/view.h"

#include <QAction>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

namespace platform::qt {

// Shows a platform::View inside a Qt window: paints through its drawRect(),
// feeds it mouse and key input, and carries it to full screen and back.
// The view must outlive the widget.
class ViewWidget : public QWidget, public platform::ViewHost {
    Q_OBJECT
public:
    explicit ViewWidget(platform::View& view, QWidget* parent = nullptr);
    ~ViewWidget() override;

    platform::View& view() const { return m_view; }

    // platform::ViewHost
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    void display() override;
    platform::Rect bounds() const override;
    bool enterFullScreenMode() override;
    platform::Rect fullScreenBounds() const override;
    void exitFullScreenMode() override;
    bool isInFullScreenMode() const override { return m_fullScreen; }
    bool makeFirstResponder() override;
    void requestFrame() override;
    void cancelFrame() override { m_frameTimer.stop(); }

    // The time between two refreshes of the display the view is on.
    std::chrono::nanoseconds framePeriod() const;
    void setFullScreenScreen(const std::string& screen) override { m_screenChoice = screen; }
    std::vector<std::string> screenNames() const override;

protected:
    // Paints the frame asked for, at its refresh, and puts it on screen.
    virtual void showFrame();
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    platform::MouseEvent mouseEvent(const QMouseEvent& event, int clickCount) const;
    QScreen* screenForFullScreen() const;
    void borrowShortcuts(QWidget* window);
    void returnShortcuts();

    platform::View& m_view;
    bool m_fullScreen = false;
    std::string m_screenChoice; // empty: the main screen
    // Where the view lives in its window while it fills the screen: its
    // parent, and a stand-in holding its place in the parent's layout.
    QPointer<QWidget> m_home;
    QPointer<QWidget> m_placeholder;
    QRect m_homeGeometry;
    // The main window's shortcuts, lent to the view while it is a window of
    // its own.
    QList<QPointer<QAction>> m_borrowedActions;
    // Frames come on a grid of refreshes from the first one asked for; one
    // that runs late gives up the refreshes it missed rather than piling up.
    QTimer m_frameTimer;
    std::chrono::steady_clock::time_point m_frameDue;
    bool m_inFrame = false;
};

} // namespace platform::qt
