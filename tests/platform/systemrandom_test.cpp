// The operating system's generator: uniform over all 32 bits.

#include "platform/qt/runtime/systemrandom.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <unordered_set>

using platform::qt::SystemRandom;

TEST(SystemRandom, SetsEveryBitHalfTheTime) {
    SystemRandom random;
    constexpr int kDraws = 100000;
    std::array<int, 32> ones{};
    for (int i = 0; i < kDraws; ++i) {
        const std::uint32_t v = random.next();
        for (int bit = 0; bit < 32; ++bit) {
            ones[bit] += (v >> bit) & 1u;
        }
    }
    // 2% either side is more than ten standard deviations.
    for (int bit = 0; bit < 32; ++bit) {
        EXPECT_NEAR(ones[bit], kDraws / 2, kDraws / 50) << "bit " << bit;
    }
}

TEST(SystemRandom, RepeatsAlmostNothingAndDiffersBetweenSources) {
    SystemRandom random;
    std::unordered_set<std::uint32_t> seen;
    for (int i = 0; i < 10000; ++i) {
        seen.insert(random.next());
    }
    // About one repeat in a hundred runs is what chance allows.
    EXPECT_GE(seen.size(), 9990u);

    SystemRandom other;
    int same = 0;
    for (int i = 0; i < 8; ++i) {
        same += random.next() == other.next();
    }
    EXPECT_LT(same, 2);
}
