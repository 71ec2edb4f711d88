/*
 * Sorts paths by what follows their last slash and falls back on the whole path when those names
 * compare equal, so "b/img2.png" comes before "a/img10.png".
 */
#include "media/nameorder.h"

#include "platform/naturalorder.h"

#include <algorithm>
#include <string_view>

namespace {

// The view points into path's own characters, so it must not outlive that string.
std::string_view fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
}

} // namespace

void sortByFileName(std::vector<std::string>& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        const int byName = platform::naturalCompare(fileName(a), fileName(b));
        return byName != 0 ? byName < 0 : platform::naturalLess(a, b);
    });
}
