#pragma once

#include <cstdint>

namespace platform::qt {

// The playing time of the MPEG audio layer III data in the open regular file
// fd, in milliseconds, from its frame headers alone (the frame count of a
// Xing, Info or VBRI header, or else the size and bit rate of the first
// frame); 0 when the file holds no such frames. Reads a few kilobytes with
// pread, so the file offset is left alone.
std::int64_t mp3DurationMs(int fd);

} // namespace platform::qt
