#pragma once

#include <string_view>

namespace platform::qt {

// The order a file manager shows names in. Runs of digits compare by their
// value (img2 before img10); other bytes compare with ASCII letters folded to
// lower case and everything else, UTF-8 included, as unsigned bytes. Names
// equal under that rule are told apart first by the length of their digit
// runs (img1 before img01), then by plain byte order, so the order is total
// and a listing comes out the same on every run.
//
// Three-way: negative, zero (only for identical names) or positive.
int naturalCompare(std::string_view a, std::string_view b);

inline bool naturalLess(std::string_view a, std::string_view b) {
    return naturalCompare(a, b) < 0;
}

} // namespace platform::qt
