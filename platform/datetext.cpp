#include "platform/datetext.h"

#include <array>
#include <ctime>

namespace platform {

// Year first, as digits alone: the same on every desktop, whatever its
// language, and it sorts as it reads.
std::string localDateText(std::int64_t secondsSinceEpoch) {
    const auto moment = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    if (!::localtime_r(&moment, &local)) {
        return {};
    }
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &local);
    return {text.data(), length};
}

} // namespace platform
