#include "media/fileutil.h"

#include "platform/background.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "platform/services.h"

#include <algorithm>
#include <utility>

namespace {

std::string_view typeFor(std::int32_t fileType) {
    if (fileType == FileUtil::kImages) {
        return platform::kTypeImage;
    }
    return fileType == FileUtil::kAllAudio ? platform::kTypeAudio : platform::kTypeMp3;
}

// One folder on the current way down, with the next of its entries to visit.
struct Frame {
    std::string path;
    platform::FolderListing listing;
    std::size_t next = 0;
};

enum class Found { Folder, File, Nothing };

// The listing usually knows whether an entry is a folder; only links and
// file systems that do not say need a look at the entry itself.
Found whatIsAt(platform::FileSystem& files, const platform::FolderEntry& entry,
               const std::string& fullPath) {
    switch (entry.kind) {
    case platform::EntryKind::Folder:
        return Found::Folder;
    case platform::EntryKind::NotFolder:
        return Found::File;
    case platform::EntryKind::Unknown:
        break;
    }
    bool isFolder = false;
    if (!files.fileExists(fullPath, &isFolder)) {
        return Found::Nothing;
    }
    return isFolder ? Found::Folder : Found::File;
}

// The folders among a frame's entries, which the walk is now bound to list:
// the file system may read them while the walk goes through the files. Not
// the first entry: the walk asks for that one at once, and handing it over
// from another thread would only add to its wait.
void announceSubfolders(platform::FileSystem& files, const Frame& frame) {
    std::vector<std::string> folders;
    const std::vector<platform::FolderEntry>& entries = frame.listing.entries;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].kind == platform::EntryKind::Folder) {
            folders.push_back(platform::appendPathComponent(frame.path, entries[i].name));
        }
    }
    if (!folders.empty()) {
        files.willList(folders);
    }
}

} // namespace

void FileUtil::GetAllFile(const std::vector<std::string>& folderURLs,
                          std::vector<std::string>& fileList, std::int32_t fileType, bool shuffle) {
    const std::string_view type = typeFor(fileType);
    for (std::size_t i = 0; i < folderURLs.size(); ++i) {
        const std::string& path = folderURLs[i];
        platform::logLine("GetAllJpg dir: %@", {path});
        gather(path, fileList, type, nullptr);
    }
    if (shuffle && !fileList.empty()) {
        shuffleInPlace(fileList);
    }
}

bool FileUtil::GetAllFile(const std::vector<std::string>& folderURLs,
                          std::vector<std::string>& fileList, std::int32_t fileType, bool shuffle,
                          platform::WorkProgress& progress) {
    const std::string_view type = typeFor(fileType);
    for (std::size_t i = 0; i < folderURLs.size(); ++i) {
        if (progress.isCancelled()) {
            return false;
        }
        const std::string& path = folderURLs[i];
        platform::logLine("GetAllJpg dir: %@", {path});
        if (!gather(path, fileList, type, &progress)) {
            return false;
        }
    }
    if (shuffle && !fileList.empty()) {
        shuffleInPlace(fileList);
    }
    return true;
}

void FileUtil::GetAllFileSub(const std::string& path, std::vector<std::string>& fileList,
                             std::int32_t fileType) {
    gather(path, fileList, typeFor(fileType), nullptr);
}

// Depth first, pre-order, with an explicit stack instead of recursion so that
// a very deep tree cannot exhaust the thread's stack. The stack doubles as the
// list of ancestors: a folder reached again through a link while it is still
// being walked would repeat forever, so it is passed over. Folders reached
// twice on different ways down are walked each time.
bool FileUtil::gather(const std::string& path, std::vector<std::string>& fileList,
                      std::string_view type, platform::WorkProgress* progress) {
    platform::FileSystem* files = platform::services().files;
    std::vector<Frame> stack;
    stack.push_back({path, files->listFolder(path), 0});
    announceSubfolders(*files, stack.back());
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.listing.entries.size()) {
            stack.pop_back();
            continue;
        }
        // Asked at every entry: one folder may hold a hundred thousand.
        if (progress && progress->isCancelled()) {
            files->walkStopped();
            return false;
        }
        const platform::FolderEntry& entry = top.listing.entries[top.next++];
        std::string fullPath = platform::appendPathComponent(top.path, entry.name);

        const Found found = whatIsAt(*files, entry, fullPath);
        if (found == Found::Folder) {
            platform::FolderListing listing = files->listFolder(fullPath);
            if (!listing.readable) {
                continue;
            }
            const bool onTheWayDown =
                std::any_of(stack.begin(), stack.end(),
                            [&](const Frame& frame) { return frame.listing.id == listing.id; });
            if (!onTheWayDown) {
                stack.push_back({std::move(fullPath), std::move(listing), 0});
                announceSubfolders(*files, stack.back());
            }
            continue;
        }
        // A link that leads nowhere has no type; do not judge it by its name.
        if (found == Found::Nothing) {
            continue;
        }
        if (files->typeConformsTo(files->typeOfFile(fullPath), type)) {
            fileList.push_back(std::move(fullPath));
            if (progress) {
                progress->report(static_cast<std::int64_t>(fileList.size()));
            }
        }
    }
    return true;
}

// Each position is exchanged with one drawn from the whole list, not from the
// rest of it: this is the order the show has always had, uneven as it is.
void FileUtil::shuffleInPlace(std::vector<std::string>& fileList) {
    platform::RandomSource* random = platform::services().random;
    for (std::size_t i = 0; i < fileList.size(); ++i) {
        const std::uint32_t r = random->next();
        const auto n = static_cast<std::uint64_t>(fileList.size());
        const std::uint64_t j = r % n;
        if (static_cast<std::uint32_t>(j) != static_cast<std::uint32_t>(i)) {
            std::swap(fileList[i], fileList[static_cast<std::size_t>(j)]);
        }
    }
}
