#pragma once

// The sound output the player plays through.

#include "platform/audiooutput.h"

#include <memory>

namespace platform::qt {

class SoundDecoderProcess;

// Sound through GStreamer to the default
// output device. Needs a QCoreApplication and its event loop on the main
// thread: the end of every track is told from there.
class QtAudioBackend : public AudioBackend {
public:
    enum class Decoding {
        // GStreamer's playbin in this process, a stream per track or chained.
        InProcess,
        // The sound decoder process, its sound on one long-lived stream.
        Confined,
    };
    // The one the program runs with: Confined, unless
    // FOLDERSHOW_SOUND_IN_PROCESS=1 asks for the other.
    static Decoding defaultDecoding();

    explicit QtAudioBackend(Decoding decoding = defaultDecoding());
    ~QtAudioBackend() override;
    QtAudioBackend(const QtAudioBackend&) = delete;
    QtAudioBackend& operator=(const QtAudioBackend&) = delete;

    std::unique_ptr<AudioOutput> createOutput(AudioOutputListener& listener) override;
    void setVolume(double volume) override;
    void setReplayGain(ReplayGain mode) override;

    // The sound decoder process when decoding is Confined, started on the
    // first call (the first output): a window that plays no music starts
    // none. Null when decoding is InProcess.
    SoundDecoderProcess* soundDecoder();

    // Holds the sound of outputs that fade out, from their halt or their end
    // until the fade has been heard. Its end, at the process's end, waits for
    // the fades still sounding: quitting fades the music rather than cutting
    // it.
    class FadingSounds;

private:
    Decoding m_decoding;
    std::unique_ptr<SoundDecoderProcess> m_decoder;
    std::unique_ptr<FadingSounds> m_fading;
};

} // namespace platform::qt
