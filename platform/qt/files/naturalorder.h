#pragma once

// The listing's order lives with the interface, where the file system's
// doubles use it too; these names keep it reachable where the listing is
// built.

#include "platform/naturalorder.h"

namespace platform::qt {

using platform::appendNaturalKey;
using platform::naturalCompare;
using platform::naturalLess;
using platform::sortNaturally;

} // namespace platform::qt
