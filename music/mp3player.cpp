#include "music/mp3player.h"

#include "media/fileutil.h"
#include "music/mp3player_testing.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace {

// One playlist for the process, shared by every player: a player that is
// being replaced and its successor work on the same list until the
// successor's set1stMusic gathers a new one.
std::optional<std::vector<std::string>> musicList;
std::int32_t musicIndex = 0;
FileUtil musicFileUtil;
std::function<void(const mp3Player::Track&)> trackObserver;

std::uint64_t musicCount() {
    return musicList ? musicList->size() : 0;
}

void tellTrack(const std::string& path, const platform::TrackTags& tags = {}) {
    if (trackObserver) {
        // A copy: the observer may replace itself.
        const auto observer = trackObserver;
        observer({musicIndex, musicCount(), path, tags});
    }
}

} // namespace

mp3Player::mp3Player() {
    musicFileUtil = FileUtil();
}

bool mp3Player::set1stMusic(const std::vector<std::string>& folderURLs, bool shuffle) {
    std::vector<std::string> list;
    musicFileUtil.GetAllFile(folderURLs, list, FileUtil::kMusic, shuffle);
    return set1stMusicFromList(std::move(list));
}

bool mp3Player::set1stMusicFromList(std::vector<std::string> list) {
    musicList = std::move(list);
    musicIndex = 0;
    if (musicList->empty()) {
        tellTrack({});
        return true;
    }
    const std::string& path = musicList->front();
    platform::logLine("set1stMusic path=%@", {path});
    initWithContentsOfFile(path);
    play();
    tellTrack(path);
    return true;
}

void mp3Player::setTrackObserver(std::function<void(const Track&)> observer) {
    trackObserver = std::move(observer);
}

// Also the end-of-track call. A track that cannot be loaded or played is
// reported as ended by the audio back end, later, from the main loop; so a
// broken track is passed over by the next call here, and a long run of broken
// tracks is a run of separate calls, never a recursion or a loop in here.
void mp3Player::stop() {
    AudioPlayer::stop();
    // Wraps rather than overflows: stop may keep being called after the end.
    musicIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(musicIndex) + 1U);
    if (static_cast<std::uint64_t>(static_cast<std::int64_t>(musicIndex)) < musicCount()) {
        const std::string& path = (*musicList)[static_cast<std::size_t>(musicIndex)];
        platform::logLine("stop path=%@", {path});
        initWithContentsOfFile(path);
        play();
        tellTrack(path);
    } else {
        tellTrack({});
    }
}

void mp3Player::tagsOfTrack(const platform::TrackTags& tags) {
    const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(musicIndex));
    if (musicList && index < musicCount()) {
        tellTrack((*musicList)[static_cast<std::size_t>(musicIndex)], tags);
    }
}

void mp3Player::cancel() {
    if (isPlaying()) {
        stop();
    }
}

void mp3Player::playPrevious() {
    // stop() moves one on from where the index is left.
    musicIndex = std::max<std::int32_t>(musicIndex, 1) - 2;
    stop();
}

bool mp3Player::hasNextTrack() {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(musicIndex) + 1) < musicCount();
}

namespace mp3PlayerTesting {

std::int32_t currentMusicIndex() {
    return musicIndex;
}

void setMusicIndex(std::int32_t index) {
    musicIndex = index;
}

} // namespace mp3PlayerTesting
