#pragma once

#include "platform/audiooutput.h"
#include "platform/controls.h"
#include "platform/showoptions.h"
#include "platform/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the command line asked for. Every folder in it exists and can be read
// when the delegate receives it.
struct LaunchOptions {
    std::vector<std::string> pictureFolders; // empty: none given
    std::vector<std::string> musicFolders;   // empty: none given
    std::optional<bool> shufflePictures;     // unset: as the launch leaves it
    std::optional<bool> shuffleMusic;
    bool play = false;                    // start the show once the window is up
    std::optional<int> volume;            // 0 to 100, for this run only; unset: as remembered
    std::optional<ReplayGain> replayGain; // unset: off
    // How the show runs, for this run only: what the window remembers stays.
    ShowOptionOverrides show;
    std::optional<bool> allAudio; // unset: as the window remembers it
};

// The application's delegate: the runner wires the layout's outlets and
// actions to it and tells it of launch and termination.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    // Once, before the process exits (Quit, or the main window closed).
    virtual void applicationWillTerminate() = 0;

    // What the command line asked for, once the window is up and the event
    // loop runs. Not called when the command line holds no options and no
    // folders.
    virtual void applicationOpenOptions(const LaunchOptions& options) { (void)options; }

    // Whether the delegate has an outlet, or an action, of that name. The
    // runner asks at start for every outlet and action the layout names, and
    // names each one the delegate does not know on standard error, one line
    // each, so that a misspelt name in the layout does not go unwired in
    // silence. A delegate that does not say is taken to know every name.
    virtual bool hasOutlet(std::string_view /*name*/) const { return true; }
    virtual bool hasAction(std::string_view /*action*/) const { return true; }

    // An outlet of the layout, by its name. Unknown names are ignored.
    virtual void connectOutlet(std::string_view name, View* view) = 0;
    virtual void connectOutlet(std::string_view name, Checkbox* checkbox) = 0;
    virtual void connectOutlet(std::string_view name, Window* window) = 0;
    virtual void connectOutlet(std::string_view /*name*/, Button* /*button*/) {}
    virtual void connectOutlet(std::string_view /*name*/, Label* /*label*/) {}
    virtual void connectOutlet(std::string_view /*name*/, Slider* /*slider*/) {}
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

// Reads the command line (help, version and its errors need no display),
// checks that a display can be reached, then loads the main window layout, creates and wires its
// objects, calls applicationDidFinishLaunching(), runs the event loop on this (the main) thread
// until the application quits, calls applicationWillTerminate(), and returns the exit status: 2 for
// a command line that cannot be followed, 1 when there is no display. TERM and INT quit as the Quit
// command does.
int applicationMain(int argc, char** argv, const ApplicationParts& parts);

} // namespace platform
