#include "music/mp3player.h"

mp3Player::mp3Player() = default;

bool mp3Player::set1stMusic(const std::vector<std::string>& /*folderURLs*/, bool /*shuffle*/) {
    return true;
}

void mp3Player::stop() { AudioPlayer::stop(); }

void mp3Player::cancel() {}
