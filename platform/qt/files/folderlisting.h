#pragma once

// Reading one folder's entries through the POSIX calls, in natural order:
// what listFolder() answers, whether the walk reads the folder itself or the
// read-ahead read it for it.

#include "platform/filesystem.h"

#include <string>

namespace platform::qt {

// The entries of the folder at path, read now, without "." and "..".
FolderListing readFolder(const std::string& path);

} // namespace platform::qt
