/*
 * Joins the player and the show into one state for the desktop's media controls, and turns the
 * controls' commands back into calls on the player, the show or the controller. The player and the
 * show are asked of m_app afresh each time, and either may be null. After acting, a command goes
 * through update(), which compares the new state with the last one published and stays silent when
 * they are equal.
 */
#include "app/mediaremote.h"

#include "app/appdelegate.h"
#include "music/mp3player.h"
#include "platform/services.h"
#include "platform/tracktags.h"
#include "slideshow/imagepain.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The name a person gives the file, without its folders: the folders say
// more about the user than the lock screen should.
std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

platform::MediaState MediaRemote::state() const {
    platform::MediaState state;
    state.volume = m_app.volume() / 100.0;
    mp3Player* player = m_app.player();
    const std::optional<mp3Player::Track> track = m_app.nowPlayingTrack();
    ImagePain* show = m_app.show();
    const bool showRuns = show && show->isShowRunning();
    if (player && track) {
        state.status = player->isPaused() ? platform::PlaybackStatus::Paused
                                          : platform::PlaybackStatus::Playing;
        state.trackId = "/io/github/foldershow/track/" + std::to_string(track->index);
        // The tags the sound decoder read, else what the output knows (its
        // length at least).
        platform::TrackTags tags = track->tags;
        // With no title, artist or album the whole set is replaced; when only the length is
        // missing, it alone is borrowed and the names already read stay.
        if (tags.title.empty() && tags.artist.empty() && tags.album.empty()) {
            tags = player->trackTags();
        } else if (tags.durationMs <= 0) {
            tags.durationMs = player->trackTags().durationMs;
        }
        state.title = platform::tagText(tags.title.empty() ? fileName(track->path) : tags.title);
        if (!tags.artist.empty()) {
            state.artists = {platform::tagText(tags.artist)};
        }
        state.album = platform::tagText(tags.album);
        // Microseconds from milliseconds: 215000 ms becomes 215000000. An unknown length, zero or
        // negative, is told as 0.
        state.lengthUs = tags.durationMs > 0 ? tags.durationMs * 1000 : 0;
        state.canGoNext = mp3Player::hasNextTrack();
        state.canGoPrevious = true;
    } else if (showRuns) {
        state.status = show->isShowPaused() ? platform::PlaybackStatus::Paused
                                            : platform::PlaybackStatus::Playing;
        state.canGoNext = show->hasNextSlide();
        state.canGoPrevious = show->hasPreviousSlide();
    }
    state.canPlay = state.status != platform::PlaybackStatus::Stopped;
    state.canPause = state.canPlay;
    return state;
}

void MediaRemote::update() {
    const platform::MediaState now = state();
    // m_told starts as a default state, so without m_toldOnce a first state equal to it would
    // never be published.
    if (m_toldOnce && now == m_told) {
        return;
    }
    m_told = now;
    m_toldOnce = true;
    platform::services().media->publish(now);
}

void MediaRemote::pause() {
    mp3Player* player = m_app.player();
    if (player && m_app.nowPlayingTrack() && !player->isPaused()) {
        player->pause();
    }
    if (ImagePain* show = m_app.show()) {
        show->pauseShow();
    }
    update();
}

void MediaRemote::play() {
    mp3Player* player = m_app.player();
    if (player && player->isPaused()) {
        player->resume();
    }
    if (ImagePain* show = m_app.show()) {
        show->resumeShow();
    }
    update();
}

void MediaRemote::playPause() {
    // While a track is current its status decides for both: music paused beside a running show
    // counts as paused, so play() resumes the two together.
    if (state().status == platform::PlaybackStatus::Playing) {
        pause();
    } else {
        play();
    }
}

void MediaRemote::stop() {
    if (m_app.player() && m_app.nowPlayingTrack()) {
        m_app.StopMusic(nullptr);
    }
    update();
}

void MediaRemote::next() {
    mp3Player* player = m_app.player();
    if (player && m_app.nowPlayingTrack()) {
        // On the last track the command changes nothing: the music plays on, and the show is not
        // moved in its place.
        if (mp3Player::hasNextTrack()) {
            player->stop();
        }
    } else if (ImagePain* show = m_app.show()) {
        show->nextSlide();
    }
    update();
}

void MediaRemote::previous() {
    mp3Player* player = m_app.player();
    if (player && m_app.nowPlayingTrack()) {
        player->playPrevious();
    } else if (ImagePain* show = m_app.show()) {
        show->previousSlide();
    }
    update();
}

void MediaRemote::setVolume(double volume) {
    // clamp lets NaN through, since comparisons with it are false, and lround has no defined
    // result for it.
    if (std::isnan(volume)) {
        return;
    }
    // Out of range values go to the nearer end, the rest to the nearest percent: 1.7 gives 100,
    // 0.456 gives 46. It counts as the user's choice, hence remembered.
    m_app.setVolume(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100)), true);
    update();
}

std::int64_t MediaRemote::positionUs() const {
    mp3Player* player = m_app.player();
    if (!player || !m_app.nowPlayingTrack()) {
        return 0;
    }
    const std::int64_t ms = player->positionMs();
    return ms > 0 ? ms * 1000 : 0;
}
