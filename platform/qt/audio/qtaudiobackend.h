#pragma once

// The sound output the player plays through.

#include "platform/audiooutput.h"

#include <memory>

namespace platform::qt {

// Sound through GStreamer to the default
// output device. Needs a QCoreApplication and its event loop on the main
// thread: the end of every track is told from there.
class QtAudioBackend : public AudioBackend {
public:
    QtAudioBackend();
    ~QtAudioBackend() override;
    QtAudioBackend(const QtAudioBackend&) = delete;
    QtAudioBackend& operator=(const QtAudioBackend&) = delete;

    std::unique_ptr<AudioOutput> createOutput(AudioOutputListener& listener) override;
    void setVolume(double volume) override;
    void setReplayGain(ReplayGain mode) override;

    // Holds the sound of outputs that fade out, from their halt or their end
    // until the fade has been heard. Its end, at the process's end, waits for
    // the fades still sounding: quitting fades the music rather than cutting
    // it.
    class FadingSounds;

private:
    std::unique_ptr<FadingSounds> m_fading;
};

} // namespace platform::qt
