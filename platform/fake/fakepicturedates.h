#pragma once

// Dates taken, as the test sets them.

#include "platform/background.h"
#include "platform/picturedates.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform::fake {

// Each path's date as set in dates (0 when not set); it asks progress before
// each one, and stops when cancelled, as the real reader does.
class FakePictureDates : public PictureDates {
public:
    std::vector<std::int64_t> datesTaken(const std::vector<std::string>& paths,
                                         WorkProgress& progress) override;

    std::map<std::string, std::int64_t> dates;
    // Every path whose date was read, in order.
    std::vector<std::string> read;
};

} // namespace platform::fake
