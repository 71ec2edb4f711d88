/*
 * Picks values by position, stopping at the last; with none scripted, drawn stays unchanged.
 */
#include "platform/fake/fakerandom.h"

#include <algorithm>

namespace platform::fake {

std::uint32_t ScriptedRandom::next() {
    if (values.empty()) {
        return 0;
    }
    const std::size_t i = std::min(drawn, values.size() - 1);
    ++drawn;
    return values[i];
}

} // namespace platform::fake
