#include "platform/audioplayer.h"

#include "platform/services.h"

namespace platform {

AudioPlayer::AudioPlayer() {
    if (AudioBackend* backend = services().audio) {
        m_output = backend->createOutput(*this);
    }
}

AudioPlayer::~AudioPlayer() = default;

bool AudioPlayer::initWithContentsOfFile(const std::string& path) {
    return m_output && m_output->load(path);
}

void AudioPlayer::play() {
    if (m_output) {
        m_output->play();
    }
}

void AudioPlayer::stop() {
    if (m_output) {
        m_output->halt();
    }
}

bool AudioPlayer::isPlaying() const { return m_output && m_output->isPlaying(); }

void AudioPlayer::trackEnded() { stop(); }

} // namespace platform
