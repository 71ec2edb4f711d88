#pragma once

// A random source that gives what the test scripted.

#include "platform/randomsource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::fake {

// Gives the scripted values in turn, then repeats the last one (0 if none).
class ScriptedRandom : public RandomSource {
public:
    ScriptedRandom() = default;
    explicit ScriptedRandom(std::vector<std::uint32_t> values) : values(std::move(values)) {}
    std::uint32_t next() override;
    std::vector<std::uint32_t> values;
    std::size_t drawn = 0;
};

} // namespace platform::fake
