// Opening a picture file only when it is a regular file.

#include "platform/qt/images/filestamp.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::qt {

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

FileDescriptor openRegularFile(const std::string& path, FileStamp* stamp) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    *stamp = FileStamp::of(info);
    return fd;
}

} // namespace platform::qt
