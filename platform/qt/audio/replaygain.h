#pragma once

// How a track's ReplayGain tags set the level it is played at.

#include "platform/audiooutput.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::qt {

// What one track's ReplayGain tags say, as far as they say it.
struct GainTags {
    std::optional<double> trackGain; // dB
    std::optional<double> trackPeak; // linear, 1 is full scale
    std::optional<double> albumGain;
    std::optional<double> albumPeak;
};

// The factor a track is played at: its album's gain in album mode (its own
// where the album has none), its own in track mode (the album's where it has
// none), none without tags; never so much that its peak would clip.
double gainFactor(ReplayGain mode, const GainTags& tags);

// Scales interleaved 16-bit samples by factor; a raised sound goes through
// the same soft limiter as GStreamer's rglimiter (above half of full scale),
// so that a track without a peak tag does not clip.
void applyGain(std::int16_t* samples, std::size_t count, double factor);

} // namespace platform::qt
