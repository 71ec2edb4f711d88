#pragma once

// The order names are listed and shown in: a file manager's natural order.

#include "platform/filesystem.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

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

// Appends to out a key for name whose plain byte order against another
// name's key (as std::string_view compares) is the order above, except that
// names told apart only by letter case or leading zeros get equal keys:
// naturalCompare decides between those. Made once a name, keys sort a
// folder in about half the time that naturalCompare alone takes.
void appendNaturalKey(std::string& out, std::string_view name);

// Puts a folder's entries in the order above, by keys made once a name.
void sortNaturally(std::vector<FolderEntry>& entries);

} // namespace platform
