// The fade-out's ramp on interleaved samples: straight, across buffers of
// any size, then silent for good.

#include "platform/qt/audio/faderamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::qt::FadeRamp;

constexpr std::int16_t kFull = 10000;

// Stereo frames at full level, given in buffers of the sizes listed; the
// first channel of each frame as it came out.
std::vector<int> faded(FadeRamp& ramp, const std::vector<std::size_t>& buffers) {
    std::vector<int> out;
    for (const std::size_t frames : buffers) {
        std::vector<std::int16_t> samples(frames * 2, kFull);
        ramp.apply(samples.data(), frames, 2);
        for (std::size_t i = 0; i < frames; ++i) {
            EXPECT_EQ(samples[2 * i], samples[2 * i + 1]) << "both channels alike";
            out.push_back(samples[2 * i]);
        }
    }
    return out;
}

TEST(FadeRamp, LeavesSamplesAloneUntilAsked) {
    FadeRamp ramp;
    for (const int sample : faded(ramp, {7, 100})) {
        EXPECT_EQ(sample, kFull);
    }
}

struct RampCase {
    const char* name;
    std::vector<std::size_t> buffers;
    friend std::ostream& operator<<(std::ostream& out, const RampCase& c) { return out << c.name; }
};

class FadeRampTest : public testing::TestWithParam<RampCase> {};

// Over 100 frames, whatever the buffers: frame k at (1 - k/100) of full,
// then nothing, and later buffers silent too.
TEST_P(FadeRampTest, FallsInAStraightLineThenStaysSilent) {
    FadeRamp ramp;
    ramp.ask(100);
    const std::vector<int> out = faded(ramp, GetParam().buffers);
    ASSERT_EQ(out.size(), 300U);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double want = k < 100 ? kFull * (1.0 - double(k) / 100) : 0;
        EXPECT_LE(std::abs(out[k] - want), 1.0) << "frame " << k;
    }
    // Asked again, the silence holds.
    ramp.ask(100);
    for (const int sample : faded(ramp, {50})) {
        EXPECT_EQ(sample, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, FadeRampTest,
                         testing::Values(RampCase{"one_buffer", {300}},
                                         RampCase{"ragged", {1, 33, 66, 1, 199}},
                                         RampCase{"end_at_a_buffer_edge", {100, 100, 100}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FadeRamp, NoLengthSilencesAtOnce) {
    FadeRamp ramp;
    ramp.ask(0);
    for (const int sample : faded(ramp, {10})) {
        EXPECT_EQ(sample, 0);
    }
}

} // namespace
