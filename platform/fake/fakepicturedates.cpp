/*
 * Looks up each path's date in turn, logging the path and reporting how many are done.
 */
#include "platform/fake/fakepicturedates.h"

namespace platform::fake {

std::vector<std::int64_t> FakePictureDates::datesTaken(const std::vector<std::string>& paths,
                                                       WorkProgress& progress) {
    std::vector<std::int64_t> out;
    for (const std::string& path : paths) {
        if (progress.isCancelled()) {
            // On cancelling, the dates found so far are returned, still matching the first paths
            // by position.
            break;
        }
        read.push_back(path);
        const auto it = dates.find(path);
        out.push_back(it == dates.end() ? 0 : it->second);
        progress.report(static_cast<std::int64_t>(out.size()));
    }
    return out;
}

} // namespace platform::fake
