#pragma once

// A moment as a person reads it on a slide.

#include <cstdint>
#include <string>

namespace platform {

// Seconds since the epoch as the local date and time, "2026-12-25 14:03";
// empty when the moment cannot be shown.
std::string localDateText(std::int64_t secondsSinceEpoch);

} // namespace platform
