#pragma once

#include "platform/audioplayer.h"

#include <string>
#include <vector>

// Plays every MP3 file under the chosen music folders, one track after
// another, reloading itself for each track.
class mp3Player : public platform::AudioPlayer {
public:
    mp3Player();

    // Builds the playlist and starts its first track. Returns true.
    bool set1stMusic(const std::vector<std::string>& folderURLs, bool shuffle);
    // Halts the current track and goes on to the next one.
    void stop() override;
    // When something is playing, runs stop(); otherwise does nothing.
    void cancel();
};
