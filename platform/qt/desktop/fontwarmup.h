#pragma once

#include "platform/qt/desktop/warmup.h"

namespace platform::qt {

// Reads the font configuration on a thread of its own while Qt connects to
// the display, and then, once the application object is up, fills Qt's font
// database and looks up the application font's fallbacks: the first text the
// window measures would otherwise pay for all of it before the window is up
// (some sixty configuration files and a cache a folder, then a list of every
// installed font). Each step takes Qt's or fontconfig's own lock.
WarmUp warmUpFonts();

} // namespace platform::qt
