#pragma once

#include "platform/audiooutput.h"

#include <memory>
#include <string>

namespace platform {

// An audio player that holds one track at a time. When the track has played
// to its end (or cannot play at all), stop() is called on the main thread, so
// a subclass that overrides stop() can move on to another track.
class AudioPlayer : private AudioOutputListener {
public:
    AudioPlayer();
    ~AudioPlayer() override;
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Loads the file at path into this player, replacing the previous track.
    bool initWithContentsOfFile(const std::string& path);
    void play();
    // Halts the sound.
    virtual void stop();
    bool isPlaying() const;
    // Fades the sound out and keeps this player silent from then on; for a
    // player about to be stopped or dropped.
    void fadeOut();
    // Holds the track still where it is, and goes on from there.
    void pause();
    void resume();
    bool isPaused() const;
    TrackTags trackTags() const;
    std::int64_t positionMs() const;

protected:
    // What the loaded track says about itself, when the back end reads it.
    virtual void tagsOfTrack(const TrackTags& tags) { (void)tags; }

private:
    void trackEnded() override;
    void tagsRead(const TrackTags& tags) override;

    std::unique_ptr<AudioOutput> m_output;
};

} // namespace platform
