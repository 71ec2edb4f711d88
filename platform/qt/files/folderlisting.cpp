// One folder's entries through opendir/readdir, without following a FIFO.

#include "platform/qt/files/folderlisting.h"

#include "platform/qt/files/naturalorder.h"

#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::qt {

FolderListing readFolder(const std::string& path) {
    FolderListing listing;
    // O_NONBLOCK: a FIFO reached under a folder's name must not hold the walk.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return listing;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return listing;
    }
    // From here the stream owns fd and closedir() closes both; only when fdopendir() fails is fd
    // still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return listing;
    }
    // Set only after open, fstat and fdopendir have all succeeded, so an empty folder can be told
    // from one that could not be opened.
    listing.readable = true;
    listing.entries.reserve(64);
    // Device and inode name the folder whatever path led to it; taken from the open descriptor,
    // they belong to the very folder being read.
    listing.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only the exact names "." and ".." are skipped: "..." and ".hidden" stay.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        EntryKind kind = EntryKind::NotFolder;
        if (entry->d_type == DT_DIR) {
            kind = EntryKind::Folder;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            kind = EntryKind::Unknown;
        }
        listing.entries.push_back({name, kind});
    }
    ::closedir(dir);
    sortNaturally(listing.entries);
    return listing;
}

} // namespace platform::qt
