/*
 * Makes raw tag bytes fit to show: tagText() walks the text one character at a time, asks
 * sequenceAt() whether a valid UTF-8 sequence starts there, and copies, replaces or drops it. The
 * size limit applies while copying, the trimming comes last.
 */
#include "platform/tracktags.h"

#include <algorithm>

namespace platform {

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF,
// or cut short).
std::size_t sequenceAt(const std::string& text, std::size_t i) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the
    // comparisons below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    // 0xc0 and 0xc1 could only begin overlong forms, so two-byte sequences need no later check for
    // these.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0u) != 0x80u) {
            return 0;
        }
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    if (overlong || surrogate || code > 0x10ffff) {
        return 0;
    }
    return length;
}

} // namespace

std::string tagText(const std::string& text) {
    static constexpr char kReplacement[] = "\xef\xbf\xbd";
    constexpr std::size_t kReplacementBytes = sizeof kReplacement - 1;
    std::string out;
    out.reserve(std::min(text.size(), TrackTags::kMaxTextBytes));
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceAt(text, i);
        const auto lead = static_cast<unsigned char>(text[i]);
        const char* from = kReplacement;
        std::size_t bytes = kReplacementBytes;
        if (length == 1 && (lead < 0x20 || lead == 0x7f)) {
            // Tabs, new lines and the like would break the status line.
            from = " ";
            bytes = lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
        } else if (length > 0) {
            from = text.data() + i;
            bytes = length;
        }
        // An invalid byte is stepped over alone, so a cut-off E2 82 becomes two replacement
        // characters, and a valid character right after it is kept.
        i += std::max<std::size_t>(length, 1);
        // Checked before the append, so a character is never split. Spaces trimmed below still
        // count towards the limit.
        if (out.size() + bytes > TrackTags::kMaxTextBytes) {
            break;
        }
        out.append(from, bytes);
    }
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = out.find_last_not_of(' ');
    // Looking for spaces alone is enough for tabs and line ends too, as the loop has turned them
    // into spaces.
    return out.substr(first, last - first + 1);
}

} // namespace platform
