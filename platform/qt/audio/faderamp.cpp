// The fade-out's ramp on the samples.

#include "platform/qt/audio/faderamp.h"

#include <cstring>

namespace platform::qt {

// Swapping -1 back in takes each request once; one that arrives during or after a fade is consumed
// and dropped, so the ramp's length and progress stay as they were.
bool FadeRamp::active() {
    const std::int64_t asked = m_asked.exchange(-1);
    if (asked >= 0 && !m_fading) {
        m_fading = true;
        m_length = asked;
        m_done = 0;
    }
    return m_fading;
}

void FadeRamp::apply(std::int16_t* samples, std::size_t frames, int channels) {
    if (!active() || channels <= 0 || frames == 0) {
        return;
    }
    const auto perFrame = static_cast<std::size_t>(channels);
    // A length of 0 ends here on the first call, before the division below.
    if (m_done >= m_length) {
        std::memset(samples, 0, frames * perFrame * sizeof(std::int16_t));
        return;
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const std::int64_t done = m_done++;
        // With a length of 4 the gains run 1, 0.75, 0.5, 0.25, then 0 for the rest of the buffer.
        const double gain = done >= m_length
                                ? 0.0
                                : 1.0 - static_cast<double>(done) / static_cast<double>(m_length);
        for (std::size_t channel = 0; channel < perFrame; ++channel) {
            std::int16_t& sample = samples[frame * perFrame + channel];
            sample = static_cast<std::int16_t>(static_cast<double>(sample) * gain);
        }
    }
}

} // namespace platform::qt
