#pragma once

// The desktop's media controls: the media keys, the player in the top bar
// and on the lock screen, a phone's remote. What the program shows them and
// what they ask of it, free of any toolkit and of the bus they talk over.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class PlaybackStatus { Stopped, Playing, Paused };

// What the controls show. Anyone at the keyboard sees it, the lock screen
// included: it never holds a path or a picture of the user's.
struct MediaState {
    PlaybackStatus status = PlaybackStatus::Stopped;
    // The track that sounds; an empty id when there is none. The id names
    // the track for the controls alone, as a D-Bus object path of the
    // program's own.
    std::string trackId;
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    // 0 when not known.
    std::int64_t lengthUs = 0;
    // 0 to 1, the window's volume.
    double volume = 1.0;
    bool canPlay = false;
    bool canPause = false;
    bool canGoNext = false;
    bool canGoPrevious = false;

    bool operator==(const MediaState&) const = default;
};

// What the controls ask; on the main thread.
class MediaCommands {
public:
    virtual ~MediaCommands() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void playPause() = 0;
    virtual void stop() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    // 0 to 1; beyond is held to the range.
    virtual void setVolume(double volume) = 0;
    // What has been heard of the track, in microseconds; 0 with none.
    virtual std::int64_t positionUs() const = 0;
};

class MediaControls {
public:
    virtual ~MediaControls() = default;
    // Offers the player to the desktop and sends what it asks to commands,
    // until stop() or the end of the controls. Where the session has none,
    // nothing is offered.
    virtual void start(MediaCommands& commands) = 0;
    // What the controls show from now on; told to the desktop as a change.
    virtual void publish(const MediaState& state) = 0;
    virtual void stop() = 0;
};

} // namespace platform
