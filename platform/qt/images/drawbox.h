#pragma once

// The boxes pictures are decoded for: a hint's drawing size in whole device
// pixels, and the screen's for a slide loaded without one.

#include "platform/geometry.h"

#include <QSize>

namespace platform::qt {

// A drawing size as whole pixels, at least 1 by 1 and at most a million a side.
QSize boxOf(Size size);

// The device pixels of the primary screen: the size a slide loaded with no
// hint is most likely drawn at. Empty without a screen.
QSize screenBox();

} // namespace platform::qt
