#pragma once

// What a tree looks like on disk, to prove that something only read it:
// every entry's relative path, type, mode, owner, size, modification and
// status-change times to the nanosecond, link targets and a hash of every
// file's content. Access times are left out: reading is allowed to set them.

#include <map>
#include <string>

namespace corpus {

struct EntryState {
    std::string description; // everything above but the path, as one line

    friend bool operator==(const EntryState&, const EntryState&) = default;
};

using TreeSnapshot = std::map<std::string, EntryState>; // by relative path

TreeSnapshot snapshotTree(const std::string& root);

// The differences, one line each ("" when equal).
std::string differences(const TreeSnapshot& before, const TreeSnapshot& after);

} // namespace corpus
