#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class WorkProgress;

// When pictures were taken, for showing them in that order.
class PictureDates {
public:
    virtual ~PictureDates() = default;

    // From a worker thread: for each path, in order, when its picture was
    // taken, in seconds since 1970 UTC: the date its metadata gives (EXIF
    // DateTimeOriginal, the camera's clock taken as local time unless the
    // file gives the clock's offset), else the file's modification time, else
    // 0. Tells progress how many are done as it goes; once progress says it
    // is cancelled it stops within a few files and returns the shorter list.
    virtual std::vector<std::int64_t> datesTaken(const std::vector<std::string>& paths,
                                                 WorkProgress& progress) = 0;
};

} // namespace platform
