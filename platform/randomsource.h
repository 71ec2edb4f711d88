#pragma once

#include <cstdint>

namespace platform {

// Uniformly distributed 32-bit values.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::uint32_t next() = 0;
};

} // namespace platform
