#pragma once

// What a slide says at its foot, and where.

#include "platform/geometry.h"
#include "platform/showoptions.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The band at the foot of the view that carries the caption: its height
// follows the screen's, so that the letters read from across a room on a
// projector and do not shout on a laptop.
struct CaptionLayout {
    platform::Rect band;   // in the view, y up: its bottom edge
    double textHeight = 0; // of the letters, in points
};
CaptionLayout captionLayout(const platform::Rect& bounds);

// When a picture was taken, in seconds since the epoch, or none when that is
// not known. The caption asks this first, and falls back to the file's
// modification time.
using CaptionDateSource = std::function<std::optional<std::int64_t>(const std::string& path)>;
// Replaces the source of dates taken; an empty one knows none.
void setCaptionDateSource(CaptionDateSource source);
// The date a caption shows for path: taken, else last changed; none when
// neither is known.
std::optional<std::int64_t> captionDate(const std::string& path);

// The caption's text for path, as bytes (a name need not be UTF-8); empty
// for none.
std::string captionText(platform::Caption caption, const std::string& path);
