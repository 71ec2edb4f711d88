#pragma once

// When a picture was taken, read in the confined decoder: the file's
// metadata is as hostile as its pixels.

#include "platform/decoder/protocol.h"

#include <optional>
#include <string_view>

namespace platform::decoder {

// The camera's wall clock when it took the picture (EXIF DateTimeOriginal),
// every field within its range; offsetMinutes (east of UTC) only when the
// file gives it (EXIF OffsetTimeOriginal).
struct DateFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool hasOffset = false;
    int offsetMinutes = 0;
};

// The date the picture at fd was taken, from JPEG, PNG (eXIf), TIFF and the
// camera RAW files built on it, JPEG XL (its Exif box), HEIF and AVIF, and
// the other RAW files LibRaw reads; nothing when the file gives none. Every
// offset the file holds is checked against its size before it is followed,
// and no more than a bounded amount of it is read into memory. fd is read
// with pread, never moved, never closed.
std::optional<DateFields> readDateTaken(int fd, std::string_view mimeType);

// "YYYY:MM:DD HH:MM:SS" as EXIF writes it (dashes between the date's fields
// and a T before the time are taken too); nothing for a blank, zero or
// out-of-range date.
std::optional<DateFields> parseExifDate(std::string_view text);

// The answer to one request about the file at fd.
DateReply answerDateRequest(const DateRequest& request, int fd);

} // namespace platform::decoder
