/*
 * Builds a map from relative path to a one-line description of each entry found in a directory
 * tree, and compares two such maps as text. snapshotTree records the root, then walk lists each
 * directory, stores what describe says of an entry and recurses into subdirectories. An entry must
 * be stored before its directory is walked, since walk may append to that description.
 */
#include "corpus/treesnapshot.h"

#include "corpus/media.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corpus {

namespace {

std::string contentHash(int dirFd, const char* name) {
    // O_NONBLOCK keeps the open from waiting if the name has become a FIFO since it was examined;
    // O_NOFOLLOW makes it fail on a symbolic link.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return "unreadable";
    }
    const QByteArray content = readAll(fd);
    ::close(fd);
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string describe(int dirFd, const char* name, const struct stat& info) {
    std::ostringstream out;
    // The octal mode carries the type bits too: a regular file with permissions 0644 shows as
    // 100644.
    out << std::oct << info.st_mode << std::dec << " uid " << info.st_uid << " gid " << info.st_gid
        << " size " << info.st_size << " mtime " << info.st_mtim.tv_sec << "."
        << info.st_mtim.tv_nsec << " ctime " << info.st_ctim.tv_sec << "." << info.st_ctim.tv_nsec
        << " links " << info.st_nlink;
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlinkat(dirFd, name, target, sizeof target);
        // readlinkat adds no terminating null, so the length comes from n; a failed read gives an
        // empty target.
        out << " -> " << std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(info.st_mode)) {
        out << " sha256 " << contentHash(dirFd, name);
    }
    return out.str();
}

// Descends by descriptors, never through a link.
void walk(int dirFd, const std::string& relative, TreeSnapshot& out) {
    // A second descriptor, because closedir closes the one given to fdopendir, while dirFd stays
    // the caller's and is still needed for the entries.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        out[relative.empty() ? "." : relative].description += " (not listable)";
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // An entry that cannot be examined, such as one removed since readdir returned it, is left
        // out.
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const std::string path = relative.empty() ? name : relative + "/" + name;
        out[path] = {describe(dirFd, name.c_str(), info)};
        if (S_ISDIR(info.st_mode)) {
            const int below =
                ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0) {
                walk(below, path, out);
                ::close(below);
            }
        }
    }
    ::closedir(dir);
}

} // namespace

TreeSnapshot snapshotTree(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + root);
    }
    TreeSnapshot out;
    struct stat info {};
    ::fstat(fd, &info);
    out["."] = {describe(fd, ".", info)};
    walk(fd, "", out);
    ::close(fd);
    return out;
}

// Reports gone and changed paths first, then new ones, each group in path order. A renamed file
// appears as both gone and new.
std::string differences(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string out;
    for (const auto& [path, state] : before) {
        const auto it = after.find(path);
        if (it == after.end()) {
            out += "gone: " + path + "\n";
        } else if (!(it->second == state)) {
            out += "changed: " + path + "\n  before " + state.description + "\n  after  " +
                   it->second.description + "\n";
        }
    }
    for (const auto& [path, state] : after) {
        if (before.find(path) == before.end()) {
            out += "new: " + path + " " + state.description + "\n";
        }
    }
    return out;
}

} // namespace corpus
