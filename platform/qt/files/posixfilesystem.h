#pragma once

// The real file system: folders, file existence and file types for the walk.

#include "platform/filesystem.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::qt {

class FileTypes;
class ReadAhead;

// Folders through the POSIX calls (folderlisting.h), file types through the
// desktop's MIME database, judged by file name alone (filetypes.h). Safe to
// call from any thread. Folders named by willList() are read ahead on a work
// lane a few wide (none on a single core; readahead.h).
//
// Test hook: FOLDERSHOW_TEST_LIST_DELAY_MS=N (read once, at construction)
// makes every listFolder() take N ms longer, as on a slow network share, so
// that tests can watch a long walk.
class PosixFileSystem : public FileSystem {
public:
    PosixFileSystem();
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    FolderListing listFolder(const std::string& path) override;
    void willList(const std::vector<std::string>& folders) override;
    void walkStopped() override;
    bool fileExists(const std::string& path, bool* isFolder) override;
    std::string typeOfFile(const std::string& path) override;
    std::optional<std::int64_t> modificationTime(const std::string& path) override;
    bool typeConformsTo(const std::string& type, std::string_view identifier) override;

private:
    std::unique_ptr<FileTypes> m_types;
    std::unique_ptr<ReadAhead> m_readAhead;
    int m_testListDelayMs = 0;
};

} // namespace platform::qt
