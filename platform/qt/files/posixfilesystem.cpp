// The real file system, put together from its parts: listings (with the
// read-ahead when the machine has cores to spare) and file types.

#include "platform/qt/files/posixfilesystem.h"

#include "platform/qt/files/filetypes.h"
#include "platform/qt/files/folderlisting.h"
#include "platform/qt/files/readahead.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace platform::qt {

// Serves a folder walk from the disk. willList() hands the folders a walk is about to list to the
// read-ahead, and listFolder() takes the finished listing from there or, failing that, reads the
// folder itself, so having no read-ahead costs time, not results. The read-ahead keeps listings
// per thread, so the thread that names folders must also list them and call walkStopped().
PosixFileSystem::PosixFileSystem() : m_types(std::make_unique<FileTypes>()) {
    if (const std::size_t readers = readAheadReaders(); readers > 0) {
        m_readAhead = std::make_unique<ReadAhead>(readers);
    }
    if (const char* delay = std::getenv("FOLDERSHOW_TEST_LIST_DELAY_MS")) {
        // atoi gives 0 for text that is not a number, so that means no delay; 90000 becomes 60000.
        m_testListDelayMs = std::clamp(std::atoi(delay), 0, 60000);
    }
}

PosixFileSystem::~PosixFileSystem() = default;

FolderListing PosixFileSystem::listFolder(const std::string& path) {
    if (m_testListDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_testListDelayMs));
    }
    if (m_readAhead) {
        // Waits when the folder is being read at this moment; comes back empty when no reader has
        // begun it.
        if (std::optional<FolderListing> ready = m_readAhead->take(path)) {
            return std::move(*ready);
        }
    }
    return readFolder(path);
}

void PosixFileSystem::willList(const std::vector<std::string>& folders) {
    if (m_readAhead && !folders.empty()) {
        m_readAhead->expect(folders);
    }
}

void PosixFileSystem::walkStopped() {
    if (m_readAhead) {
        m_readAhead->abandon();
    }
}

bool PosixFileSystem::fileExists(const std::string& path, bool* isFolder) {
    struct stat info {};
    // stat follows symbolic links: a link to a folder counts as a folder, a dangling link as
    // missing.
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (isFolder) {
        *isFolder = exists && S_ISDIR(info.st_mode);
    }
    return exists;
}

std::optional<std::int64_t> PosixFileSystem::modificationTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // Whole seconds: two changes within one second look the same.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

std::string PosixFileSystem::typeOfFile(const std::string& path) {
    return m_types->typeOfFile(path);
}

bool PosixFileSystem::typeConformsTo(const std::string& type, std::string_view identifier) {
    return m_types->typeConformsTo(type, identifier);
}

} // namespace platform::qt
