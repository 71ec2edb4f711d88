#pragma once

#include "platform/audioplayer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Plays every MP3 file under the chosen music folders, one track after
// another, reloading itself for each track.
class mp3Player : public platform::AudioPlayer {
public:
    mp3Player();

    // Builds the playlist and starts its first track. Returns true.
    bool set1stMusic(const std::vector<std::string>& folderURLs, bool shuffle);
    // What set1stMusic does once the folders are walked: the list, already
    // gathered (and shuffled when asked), becomes the playlist and its first
    // track starts. Returns true.
    bool set1stMusicFromList(std::vector<std::string> list);

    // Where the playlist stands, told whenever a track starts and when the
    // list is over. index counts from 0; path is "" once no track is left.
    struct Track {
        std::int32_t index = 0;
        std::uint64_t count = 0;
        std::string path;
        // What the track says about itself, once the back end has read it;
        // told again when it has.
        platform::TrackTags tags;
    };
    // One observer for the process, as the playlist is; empty for none.
    static void setTrackObserver(std::function<void(const Track&)> observer);
    // Halts the current track and goes on to the next one.
    void stop() override;
    // When something is playing, runs stop(); otherwise does nothing.
    void cancel();
    // Goes back to the track before the current one (the first starts
    // again), as stop() goes on to the next.
    void playPrevious();
    // Whether the playlist holds a track after the current one.
    static bool hasNextTrack();

protected:
    void tagsOfTrack(const platform::TrackTags& tags) override;
};
