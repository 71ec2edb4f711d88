/*
 * Sizes the caption band from the view's height and builds its text from the path's last component
 * and a date looked up anew at each call.
 */
#include "slideshow/slidecaption.h"

#include "platform/datetext.h"
#include "platform/services.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

CaptionDateSource dateTaken;

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

CaptionLayout captionLayout(const platform::Rect& bounds) {
    // A thirtieth of the height: 36 points on 1080 lines, never below what a
    // small window still reads nor above what a huge screen needs.
    const double text = std::clamp(std::round(bounds.height / 30), 12.0, 120.0);
    // At height 1080 the text is 36 and the band 65; at height 20 they are 12 and 20, the cap
    // keeping the room left above the band from going negative in drawRect.
    const double band = std::min(bounds.height, std::round(text * 1.8));
    return {{bounds.x, bounds.y, bounds.width, band}, text};
}

void setCaptionDateSource(CaptionDateSource source) {
    dateTaken = std::move(source);
}

std::optional<std::int64_t> captionDate(const std::string& path) {
    // An empty std::function throws when called, hence the test.
    if (dateTaken) {
        if (const std::optional<std::int64_t> taken = dateTaken(path)) {
            return taken;
        }
    }
    return platform::services().files->modificationTime(path);
}

std::string captionText(platform::Caption caption, const std::string& path) {
    const bool name = caption == platform::Caption::Name || caption == platform::Caption::Both;
    const bool date = caption == platform::Caption::Date || caption == platform::Caption::Both;
    std::string text = name ? fileName(path) : std::string();
    if (date) {
        if (const std::optional<std::int64_t> when = captionDate(path)) {
            const std::string shown = platform::localDateText(*when);
            // The separator needs text on both sides, so a lone name or date carries no stray dot.
            text += (text.empty() || shown.empty() ? "" : "  \u00b7  ") + shown;
        }
    }
    return text;
}
