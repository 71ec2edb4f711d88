#pragma once

// A fade to silence on interleaved 16-bit samples, as they go to the sink.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::qt {

// A straight ramp from full to silence over a number of frames, begun with
// the first samples given after it is asked, then silence for good: sample by
// sample, so that it has no steps, whatever the size of the buffers and
// wherever tracks change within them. Asked from one thread, applied on
// another (a stream's); each side its own.
class FadeRamp {
public:
    // Fades over frames from the next samples applied; 0 silences at once.
    // Asked again while fading or faded, it changes nothing.
    void ask(std::int64_t frames) { m_asked.store(frames < 0 ? 0 : frames); }
    // Whether samples given now are changed: a fade asked since the last
    // samples begins here. On the applying side.
    bool active();
    // Applies the ramp to frames of channels interleaved samples.
    void apply(std::int16_t* samples, std::size_t frames, int channels);

private:
    std::atomic<std::int64_t> m_asked{-1};
    bool m_fading = false;
    std::int64_t m_length = 0;
    std::int64_t m_done = 0;
};

} // namespace platform::qt
