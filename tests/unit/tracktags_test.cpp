// Tag texts come from hostile files: what reaches the status line and the
// desktop's media controls is valid UTF-8 of a bounded length.

#include "platform/tracktags.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* what;
    std::string given;
    std::string kept;
};

TEST(TagText, KeepsValidTextAndMendsTheRest) {
    const std::string r = "\xef\xbf\xbd";
    const Case cases[] = {
        {"plain ASCII", "Blue in Green", "Blue in Green"},
        {"UTF-8 kept", "Sigur R\xc3\xb3s \xe2\x80\x93 \xf0\x9f\x8e\xb5",
         "Sigur R\xc3\xb3s \xe2\x80\x93 \xf0\x9f\x8e\xb5"},
        {"Latin-1 byte", "Bj\xf6rk", "Bj" + r + "rk"},
        {"stray continuation", "a\x80z", "a" + r + "z"},
        {"overlong slash", "a\xc0\xafz", "a" + r + r + "z"},
        {"surrogate", "a\xed\xa0\x80z", "a" + r + r + r + "z"},
        {"cut short at the end", "ab\xe2\x80", "ab" + r + r},
        {"controls",
         "a\x01"
         "b\tc\nd\x7f",
         "ab c d"},
        {"surrounding spaces", "  x  ", "x"},
        {"only spaces", "   ", ""},
        {"embedded NUL", std::string("a\0b", 3), "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::tagText(c.given), c.kept) << c.what;
    }
}

TEST(TagText, BoundsTheLengthOnACharacterBoundary) {
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(platform::tagText(huge).size(), platform::TrackTags::kMaxTextBytes);
    // Three-byte characters: the last whole one that fits, never half of it.
    std::string dashes;
    for (int i = 0; i < 200; ++i) {
        dashes += "\xe2\x80\x93";
    }
    const std::string kept = platform::tagText(dashes);
    EXPECT_EQ(kept.size(), platform::TrackTags::kMaxTextBytes / 3 * 3);
    EXPECT_EQ(platform::tagText(kept), kept);
}

} // namespace
