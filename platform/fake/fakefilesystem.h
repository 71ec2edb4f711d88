#pragma once

// A folder tree in memory, with links and unreadable folders, that keeps the
// file system's promises: listings in natural order, a folder reached through
// a link known by the same identity, a missing or unreadable folder listed as
// not readable.

#include "platform/filesystem.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fake {

// Paths are absolute. Types go by the lower-cased suffix: .jpg, .jpeg, .png,
// .gif, .tif, .tiff, .webp, .svg, .bmp are images, .mp3 is MPEG audio, .ogg,
// .flac, .wav are other audio, anything else is unknown.
class FakeFileSystem : public FileSystem {
public:
    // Adds a file, and every folder above it.
    void addFile(const std::string& path);
    void addFolder(const std::string& path);
    // A symbolic link at path (its folders made) to target, relative to the
    // link's folder unless it starts with "/"; the target need not exist.
    void addLink(const std::string& path, const std::string& target);
    // The folder can no longer be listed (it still exists).
    void lock(const std::string& path);
    void remove(const std::string& path);

    FolderListing listFolder(const std::string& path) override;
    bool fileExists(const std::string& path, bool* isFolder) override;
    std::string typeOfFile(const std::string& path) override;
    bool typeConformsTo(const std::string& type, std::string_view identifier) override;
    std::optional<std::int64_t> modificationTime(const std::string& path) override {
        const auto found = modificationTimes.find(path);
        return found == modificationTimes.end() ? std::nullopt
                                                : std::optional<std::int64_t>(found->second);
    }

    std::map<std::string, std::int64_t> modificationTimes; // by path; none for the others

    std::vector<std::string> listed; // every listFolder() call, in order

private:
    struct Node {
        enum class Kind { Folder, File, Link } kind = Kind::File;
        std::set<std::string> children; // names; listings sort them
        std::string target;             // of a link
        std::uint64_t inode = 0;
        bool locked = false;
    };
    Node& make(const std::string& path, Node::Kind kind);
    // The node path leads to, through links on the way (and at its end when
    // followLast): its own path, or none when it leads nowhere.
    std::optional<std::string> resolve(const std::string& path, bool followLast,
                                       int depth = 0) const;

    std::map<std::string, Node> m_nodes;
    std::uint64_t m_nextInode = 1;
};

} // namespace platform::fake
