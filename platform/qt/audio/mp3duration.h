#pragma once

// An MP3's playing time, counted from the frames it really holds.

#include <cstdint>

namespace platform::qt {

// The playing time of the MPEG audio layer III data in the open regular file
// fd, in milliseconds, by counting the frames it really holds: a Xing, Info or
// VBRI header only says what the encoder once wrote, and a file cut short or
// mangled afterwards still carries the old claim (twenty minutes over one
// second of audio). Frames are taken only where a valid successor (or the end
// of the audio) follows, so stray sync bytes in other data do not count; 0
// when the file holds no such frames. Reads with pread, so the file offset is
// left alone.
std::int64_t mp3DurationMs(int fd);

} // namespace platform::qt
