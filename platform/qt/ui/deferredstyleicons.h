#pragma once

class QStyle;

namespace platform::qt {

// The desktop's style, with the menu bar's overflow arrows read only when
// one is first drawn. Every QMenuBar asks its style for that icon when it is
// made; reading it probes Qt's image-format and icon-engine plugins, which
// costs the window about 2 ms before it is up, for an arrow that shows only
// when the menus do not fit. Everything else is the desktop's style itself.
// For QApplication::setStyle(), which takes it over.
QStyle* desktopStyleWithDeferredIcons();

} // namespace platform::qt
