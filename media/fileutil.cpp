#include "media/fileutil.h"

void FileUtil::GetAllFile(const std::vector<std::string>& /*folderURLs*/,
                          std::vector<std::string>& /*fileList*/, std::int32_t /*fileType*/,
                          bool /*shuffle*/) {}

void FileUtil::GetAllFileSub(const std::string& /*path*/, std::vector<std::string>& /*fileList*/,
                             std::int32_t /*fileType*/) {}
