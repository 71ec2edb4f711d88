#pragma once

// What a track says about itself, as the confined sound decoder read it from
// the file: free of any toolkit, for the window's status and the desktop's
// media controls alike.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct TrackTags {
    // The longest text kept of any one tag, in bytes: a tag frame may claim
    // megabytes, and a status line shows a few dozen characters.
    static constexpr std::size_t kMaxTextBytes = 256;

    // Valid UTF-8, at most kMaxTextBytes each; empty when the file does not
    // say.
    std::string title;
    std::string artist;
    std::string album;
    // The length of the decoded sound, in milliseconds; 0 when not known.
    std::int64_t durationMs = 0;

    bool empty() const { return title.empty() && artist.empty() && album.empty(); }
};

// text made fit for a tag: invalid UTF-8 sequences and control characters
// replaced by U+FFFD or dropped, cut to at most kMaxTextBytes on a character
// boundary, and trimmed of surrounding white space.
std::string tagText(const std::string& text);

} // namespace platform
