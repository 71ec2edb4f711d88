/*
 * Passes each playback call straight to the one output made at construction, and turns that
 * output's notices back into virtual calls a subclass can override.
 */
#include "platform/audioplayer.h"

#include "platform/services.h"

namespace platform {

// The audio service must be in place before a player is constructed, since the output is made
// here.
AudioPlayer::AudioPlayer() : m_output(services().audio->createOutput(*this)) {}

AudioPlayer::~AudioPlayer() = default;

bool AudioPlayer::initWithContentsOfFile(const std::string& path) {
    return m_output->load(path);
}

void AudioPlayer::play() {
    m_output->play();
}

void AudioPlayer::stop() {
    m_output->halt();
}

void AudioPlayer::fadeOut() {
    m_output->fadeOut();
}

void AudioPlayer::pause() {
    m_output->pause();
}

void AudioPlayer::resume() {
    m_output->resume();
}

bool AudioPlayer::isPaused() const {
    return m_output->isPaused();
}

TrackTags AudioPlayer::trackTags() const {
    return m_output->trackTags();
}

std::int64_t AudioPlayer::positionMs() const {
    return m_output->positionMs();
}

bool AudioPlayer::isPlaying() const {
    return m_output->isPlaying();
}

// The call is virtual: in mp3Player it reaches the override, which loads the next track from
// inside the notice.
void AudioPlayer::trackEnded() {
    stop();
}

void AudioPlayer::tagsRead(const TrackTags& tags) {
    tagsOfTrack(tags);
}

} // namespace platform
