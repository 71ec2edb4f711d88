#pragma once

// The open file the decoder is handed, and what tells whether a file is still
// the one a prepared slide was made from.

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace platform::qt {

// An open descriptor, closed with its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// What tells a file apart from itself at another moment. Rewriting a file in
// place changes its times (and usually its size); replacing it changes its
// inode. Two writes within one tick of the kernel's coarse clock, leaving the
// size as it was, would go unseen.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    static FileStamp of(const struct stat& info) {
        return {static_cast<std::uint64_t>(info.st_dev),
                static_cast<std::uint64_t>(info.st_ino),
                static_cast<std::int64_t>(info.st_size),
                static_cast<std::int64_t>(info.st_mtim.tv_sec),
                static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                static_cast<std::int64_t>(info.st_ctim.tv_sec),
                static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
    }

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Opens path for reading only when it is a regular file: a FIFO, socket or
// device would block, fail or have side effects. The first look keeps such
// files from being opened at all; the second, on the open descriptor, is the
// one that counts, since the descriptor is what gets read.
FileDescriptor openRegularFile(const std::string& path, FileStamp* stamp);

} // namespace platform::qt
