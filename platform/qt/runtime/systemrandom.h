#pragma once

// The random source behind the shuffles.

#include "platform/randomsource.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform::qt {

// Values from the kernel's generator, fetched a block at a time so that a
// shuffle of a long list costs a handful of system calls, not one per entry.
class SystemRandom : public RandomSource {
public:
    std::uint32_t next() override;

private:
    void refill();

    std::mutex m_mutex;
    std::array<std::uint8_t, 256> m_buffer{};
    std::size_t m_used = m_buffer.size();
};

} // namespace platform::qt
