/*
 * Puts paths in order of date, smallest value first, after asking the dates service for the whole
 * list at once. The answer is matched by position, dates[i] belonging to list[i], and all later
 * steps rest on that. A cancelled lookup, or one of the wrong length, returns false before the
 * list or the map is touched. Without sort, the map can still be filled while the list keeps its
 * order.
 */
#include "media/dateorder.h"

#include "platform/background.h"
#include "platform/naturalorder.h"
#include "platform/services.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>

namespace {

std::string_view fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
}

} // namespace

bool orderByDateTaken(std::vector<std::string>& list, platform::WorkProgress& progress, bool sort,
                      std::map<std::string, std::int64_t>* taken) {
    const std::vector<std::int64_t> dates = platform::services().dates->datesTaken(list, progress);
    if (progress.isCancelled() || dates.size() != list.size()) {
        return false;
    }
    if (taken) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            (*taken)[list[i]] = dates[i];
        }
    }
    if (!sort) {
        return true;
    }
    // Positions are sorted instead of paths, so each date stays with its path: dates 30, 10, 20
    // give the order 1, 2, 0.
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (dates[a] != dates[b]) {
            return dates[a] < dates[b];
        }
        // Equal dates fall to the file name, whatever the folder; only equal names are settled by
        // the whole path.
        if (const int byName = platform::naturalCompare(fileName(list[a]), fileName(list[b]))) {
            return byName < 0;
        }
        return platform::naturalCompare(list[a], list[b]) < 0;
    });
    std::vector<std::string> sorted;
    sorted.reserve(list.size());
    for (const std::size_t i : order) {
        // Each position occurs once in order, so no string is moved from twice.
        sorted.push_back(std::move(list[i]));
    }
    list = std::move(sorted);
    return true;
}
