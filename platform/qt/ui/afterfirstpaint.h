#pragma once

#include <functional>

class QWidget;

namespace platform::qt {

// Work that the window does not need in order to appear (the window icon at
// every size, the session bus) waits until the main window has been painted
// for the first time, so that the window is up, with its contents, as soon
// as the toolkit can put it there. Main thread only.

// Runs work from the event loop once the window watched has painted its
// first frame, or at once (from the event loop) when it already has. Should
// no frame come (a window manager that never maps it), the work runs after
// a second all the same.
void afterFirstPaint(std::function<void()> work);

// The window whose first frame releases the work, once it has been shown and
// before the event loop goes on; without one, the work waits for the second
// to pass.
void watchFirstPaint(QWidget& window);

} // namespace platform::qt
