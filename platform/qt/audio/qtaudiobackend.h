#pragma once

// The sound output the player plays through.

#include "platform/audiooutput.h"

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
};

} // namespace platform::qt
