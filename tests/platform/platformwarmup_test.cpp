// Which environments have the X platform plugin loaded ahead of Qt: only those
// in which Qt is certain to load that same file itself.

#include "platform/qt/desktop/platformwarmup.h"

#include <gtest/gtest.h>

namespace {

using platform::qt::PlatformEnvironment;
using platform::qt::takesXFromQt;

TEST(PlatformWarmUp, OnlyWhereQtIsCertainToTakeItsOwnXPlugin) {
    struct Case {
        const char* what;
        // Filled by position in the rows below: platform asked for, X display, Wayland display,
        // plugin folder of the user's own.
        PlatformEnvironment environment;
        bool preloaded;
    };
    // A platform asked for by name outranks the displays: "xcb;wayland" gives true despite
    // wayland-0, "wayland;xcb" false despite :0. Matching a prefix is not enough, so "xcbfoo"
    // fails where "xcb:nomitshm" passes. A user's plugin folder turns even "xcb" to false.
    const Case cases[] = {
        {"an X session", {"", ":0", "", ""}, true},
        {"X asked for by name", {"xcb", "", "", ""}, true},
        {"X asked for with its arguments", {"xcb:nomitshm", ":0", "", ""}, true},
        {"X first among others", {"xcb;wayland", ":0", "wayland-0", ""}, true},
        {"a Wayland session with X beside it", {"", ":0", "wayland-0", ""}, false},
        {"Wayland first among others", {"wayland;xcb", ":0", "", ""}, false},
        {"another platform by name", {"offscreen", ":0", "", ""}, false},
        {"a name that only begins like X's", {"xcbfoo", ":0", "", ""}, false},
        {"no display at all", {"", "", "", ""}, false},
        {"plugins of the user's own", {"", ":0", "", "/opt/qt/plugins"}, false},
        {"a platform plugin folder of the user's own", {"xcb", ":0", "", "/opt/platforms"}, false},
    };
    for (const Case& c : cases) {
        // A mismatch does not stop the loop, so the streamed text is what tells which row failed.
        EXPECT_EQ(takesXFromQt(c.environment), c.preloaded) << c.what;
    }
}

} // namespace
