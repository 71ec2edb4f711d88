#pragma once

// The main window, its delegate and views, built and wired together.

#include "platform/application.h"

#include <QObject>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QAction;
class QKeyEvent;
class QMainWindow;

namespace platform::qt {

class ViewWidget;

// The main window made from its layout, with the application's delegate and
// views made from the parts and wired to it: outlets by name, actions by the
// name each control carries; a name the delegate does not know is named on
// standard error. Owns all of it; needs a QApplication.
class MainWindowAssembly : public QObject {
public:
    // The window's title and size in its layout: the window is up with them
    // from the start, before its contents are built from the layout.
    static constexpr const char* kLayoutTitle = "foldershow";
    struct Size {
        int width;
        int height;
    };
    static constexpr Size kLayoutSize{720, 480};

    // Puts the window up, then builds and wires its contents.
    explicit MainWindowAssembly(const ApplicationParts& parts);
    ~MainWindowAssembly() override;
    MainWindowAssembly(const MainWindowAssembly&) = delete;
    MainWindowAssembly& operator=(const MainWindowAssembly&) = delete;

    QMainWindow& window() const { return *m_window; }
    ApplicationDelegate& delegate() const { return *m_delegate; }
    // The view made for an outlet of the layout and the widget that shows
    // it; null for a name the layout has no view under.
    View* view(std::string_view outlet) const;
    ViewWidget* viewWidget(std::string_view outlet) const;
    QAction& quitAction() const { return *m_quit; }

    // Tells the delegate that the application has launched. Once; later
    // calls do nothing.
    void launch();
    // launch(), then the event loop until the application quits, then the
    // delegate's termination. Returns the loop's exit status.
    int run();
    // Tells the delegate that the application terminates. Once.
    void terminate();
    void retireWindows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ViewSlot {
        std::string outlet;
        std::unique_ptr<View> view;
        ViewWidget* widget = nullptr;
    };

    void putWindowUp();
    void showContents();
    void putUpAgainIfGrown();
    void placeViews(const ApplicationParts& parts);
    void connectOutlets();
    void checkOutlet(const std::string& name);
    static void reportUnknown(const char* what, const std::string& name);
    void connectActions();
    void setUpQuit();
    Control* controlFor(QAbstractButton* button);
    void quit();
    // Esc and Return that nothing in the window took. True when used.
    bool windowKey(const QKeyEvent& event);
    // After a show the keyboard focus is on a control again, visibly.
    void refocusAfterShow();

    std::unique_ptr<ApplicationDelegate> m_delegate;
    std::unique_ptr<QMainWindow> m_window;
    std::vector<ViewSlot> m_views;
    std::vector<std::pair<QAbstractButton*, std::unique_ptr<Control>>> m_controls;
    std::vector<std::unique_ptr<Label>> m_labels;
    std::vector<std::unique_ptr<Slider>> m_sliders;
    std::unique_ptr<Window> m_windowOutlet;
    QAction* m_quit = nullptr;
    bool m_launched = false;
    // The delegate has been told of the launch.
    bool m_launchedUp = false;
    bool m_terminated = false;
    bool m_quitting = false;
};

} // namespace platform::qt
