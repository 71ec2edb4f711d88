#pragma once

// What the format libraries tell of a file's metadata, for the date a
// picture was taken. Run in the confined decoder only: the file is hostile.

#include <cstdint>
#include <vector>

namespace platform::formats {

// The EXIF block of a HEIF or AVIF file's primary picture, from its TIFF
// header on; empty when there is none or the file does not parse. Reads the
// file at fd (size bytes long) through the library, never past its end.
std::vector<unsigned char> heifExif(int fd, std::uint64_t size);

// When a camera RAW file says it was taken, as LibRaw reads it: seconds of the
// camera's wall clock since 1970 as if that clock ran on UTC (the process's
// zone is UTC; see prepareDateReading), or 0 when the file says nothing.
std::int64_t rawTimestamp(int fd, std::uint64_t size);

// Before the lockdown: the zone that rawTimestamp relies on, set once.
void prepareDateReading();

} // namespace platform::formats
