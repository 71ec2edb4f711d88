#pragma once

#include "platform/controls.h"
#include "platform/view.h"

#include <functional>
#include <memory>
#include <string_view>

namespace platform {

// The application's delegate: the runner wires the layout's outlets and
// actions to it and tells it of launch and termination.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    // Once, before the process exits (Quit, or the main window closed).
    virtual void applicationWillTerminate() = 0;

    // An outlet of the layout, by its name. Unknown names are ignored.
    virtual void connectOutlet(std::string_view name, View* view) = 0;
    virtual void connectOutlet(std::string_view name, Checkbox* checkbox) = 0;
    virtual void connectOutlet(std::string_view name, Window* window) = 0;
    virtual void connectOutlet(std::string_view /*name*/, Button* /*button*/) {}
    virtual void connectOutlet(std::string_view /*name*/, Label* /*label*/) {}
    // An action of the layout, by its name, with the control that sent it.
    // Besides the layout's own, the window sends "cancelOperation" (with no
    // sender) when Esc is pressed in it and nothing in it took the key.
    virtual void performAction(std::string_view action, Control* sender) = 0;
};

struct ApplicationParts {
    // Makes the view that the layout places under the given outlet name,
    // with the frame the layout gives it.
    std::function<std::unique_ptr<View>(std::string_view outlet, const Rect& frame)> makeView;
    std::function<std::unique_ptr<ApplicationDelegate>()> makeDelegate;
};

// Loads the main window layout, creates and wires its objects, calls
// applicationDidFinishLaunching(), runs the event loop on this (the main)
// thread until the application quits, calls applicationWillTerminate(), and
// returns the exit status.
int applicationMain(int argc, char** argv, const ApplicationParts& parts);

} // namespace platform
