// The ReplayGain level of a track, and its application to samples.

#include "platform/qt/audio/replaygain.h"

#include <algorithm>
#include <cmath>

namespace platform::qt {

double gainFactor(ReplayGain mode, const GainTags& tags) {
    const bool album =
        mode == ReplayGain::Album ? tags.albumGain.has_value() : !tags.trackGain.has_value();
    const std::optional<double> gain = album ? tags.albumGain : tags.trackGain;
    if (!gain || !std::isfinite(*gain) || std::abs(*gain) > 60) {
        return 1.0;
    }
    double factor = std::pow(10.0, *gain / 20);
    const std::optional<double> peak = album ? tags.albumPeak : tags.trackPeak;
    if (peak && *peak > 0 && std::isfinite(*peak)) {
        factor = std::min(factor, 1.0 / std::min(*peak, 1.0));
    }
    return factor;
}

void applyGain(std::int16_t* samples, std::size_t count, double factor) {
    if (factor == 1.0) {
        return;
    }
    // rglimiter's knee: above half of full scale the sound is bent by tanh
    // towards full scale, never past it.
    constexpr double kKnee = 0.5;
    for (std::size_t i = 0; i < count; ++i) {
        double value = samples[i] / 32768.0 * factor;
        if (factor > 1.0 && std::abs(value) > kKnee) {
            const double over = std::tanh((std::abs(value) - kKnee) / (1 - kKnee)) * (1 - kKnee);
            value = std::copysign(kKnee + over, value);
        }
        samples[i] = static_cast<std::int16_t>(std::clamp(value * 32768.0, -32768.0, 32767.0));
    }
}

} // namespace platform::qt
