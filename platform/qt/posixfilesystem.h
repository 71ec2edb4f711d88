#pragma once

#include "platform/filesystem.h"

namespace platform::qt {

// Placeholder until implemented.
class PosixFileSystem : public FileSystem {
public:
    FolderListing listFolder(const std::string&) override { return {}; }
    bool fileExists(const std::string&, bool*) override { return false; }
    std::string typeOfFile(const std::string&) override { return {}; }
    bool typeConformsTo(const std::string&, std::string_view) override { return false; }
};

} // namespace platform::qt
