#pragma once

#include "platform/filesystem.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::qt {

// Folders through the POSIX calls, file types through the desktop's MIME
// database (shared-mime-info), judged by file name alone. Safe to call from
// any thread. Folders named by willList() are read ahead on a few threads of
// its own (none on a single core), which end soon after the walk.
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
    bool typeConformsTo(const std::string& type, std::string_view identifier) override;

private:
    struct TypeCache;
    class ReadAhead;
    std::unique_ptr<TypeCache> m_types;
    std::unique_ptr<ReadAhead> m_readAhead;
    int m_testListDelayMs = 0;
};

} // namespace platform::qt
