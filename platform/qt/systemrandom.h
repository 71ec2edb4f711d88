#pragma once

#include "platform/randomsource.h"

namespace platform::qt {

// Placeholder until implemented.
class SystemRandom : public RandomSource {
public:
    std::uint32_t next() override { return 0; }
};

} // namespace platform::qt
