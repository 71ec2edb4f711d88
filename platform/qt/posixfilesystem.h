#pragma once

#include "platform/filesystem.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform::qt {

// Folders through the POSIX calls, file types through the desktop's MIME
// database (shared-mime-info), judged by file name alone. Safe to call from
// any thread.
class PosixFileSystem : public FileSystem {
public:
    PosixFileSystem();
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    FolderListing listFolder(const std::string& path) override;
    bool fileExists(const std::string& path, bool* isFolder) override;
    std::string typeOfFile(const std::string& path) override;
    bool typeConformsTo(const std::string& type, std::string_view identifier) override;

private:
    struct TypeCache;
    std::unique_ptr<TypeCache> m_types;
};

} // namespace platform::qt
