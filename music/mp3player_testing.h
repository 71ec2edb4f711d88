#pragma once

#include <cstdint>

// The playlist position, for tests alone: nothing else may read or steer it.
namespace mp3PlayerTesting {

std::int32_t currentMusicIndex();
void setMusicIndex(std::int32_t index);

} // namespace mp3PlayerTesting
