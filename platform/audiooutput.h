#pragma once

#include <memory>
#include <string>

namespace platform {

// Told by an AudioOutput when its track is over.
class AudioOutputListener {
public:
    virtual ~AudioOutputListener() = default;
    // The loaded track played to its end, or could not be loaded or played.
    // Always delivered later on the main thread, never from inside load() or
    // play(), and never after the output is destroyed.
    virtual void trackEnded() = 0;
};

// The sound back end of one AudioPlayer.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Loads one file, replacing what was loaded; false when it cannot be
    // opened (the listener then hears trackEnded() once play() is asked).
    virtual bool load(const std::string& path) = 0;
    virtual void play() = 0;
    // Halts the sound; no trackEnded() follows for the halted track.
    virtual void halt() = 0;
    virtual bool isPlaying() const = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual std::unique_ptr<AudioOutput> createOutput(AudioOutputListener& listener) = 0;
};

} // namespace platform
