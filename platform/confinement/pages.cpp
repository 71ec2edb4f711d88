#include "platform/confinement/pages.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::confinement {

namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool releasable = false; // a file, mapped without write access
    long anonymousKb = 0;    // its pages this process has changed
    long residentKb = 0;
};

void release(const Mapping& mapping) {
    // A page changed by this process (relocations, in a mapping made
    // read-only after) exists nowhere else: such a mapping is kept whole.
    if (mapping.releasable && mapping.anonymousKb == 0 && mapping.residentKb > 0) {
        // The mapping's address as the kernel lists it: a number to begin with.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        ::madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start,
                  MADV_DONTNEED);
    }
}

// Whether the file at path is among those let go of: one of which, and not
// one of those kept.
bool isLetGo(std::string_view path, std::initializer_list<std::string_view> kept, Mapped which) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (which == Mapped::LibrariesOnly && name.find(".so") == std::string_view::npos) {
        return false;
    }
    for (const std::string_view start : kept) {
        if (name.starts_with(start)) {
            return false;
        }
    }
    return true;
}

// The lines of a descriptor from its start, one at a time, with no
// allocation: read() and lseek() are all it needs, which a locked-down
// helper still has.
class Lines {
public:
    explicit Lines(int fd) : m_fd(fd) { m_ok = ::lseek(fd, 0, SEEK_SET) == 0; }

    // The next line, its newline replaced by '\0'; nullptr at the end. A
    // line longer than the buffer comes cut in pieces.
    const char* next() {
        if (m_start > 0 && m_start < m_end) {
            std::memmove(m_buffer, m_buffer + m_start, m_end - m_start);
        }
        m_end -= std::min(m_start, m_end);
        m_start = 0;
        for (;;) {
            if (auto* newline = static_cast<char*>(std::memchr(m_buffer, '\n', m_end))) {
                *newline = '\0';
                m_start = std::size_t(newline - m_buffer) + 1;
                return m_buffer;
            }
            if (m_end == sizeof m_buffer - 1 || (!m_ok && m_end > 0)) {
                m_buffer[m_end] = '\0';
                m_start = m_end;
                return m_buffer;
            }
            if (!m_ok) {
                return nullptr;
            }
            const ssize_t got = ::read(m_fd, m_buffer + m_end, sizeof m_buffer - 1 - m_end);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                m_ok = false;
            } else {
                m_end += std::size_t(got);
            }
        }
    }

private:
    int m_fd;
    bool m_ok = false;
    char m_buffer[16384] = {};
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

} // namespace

int openOwnMappings() {
    return ::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
}

void releaseStartUpPages(std::initializer_list<std::string_view> kept, int mappings, Mapped which) {
    const int fd = mappings >= 0 ? mappings : openOwnMappings();
    if (fd < 0) {
        return;
    }
    Lines lines(fd);
    Mapping mapping;
    while (const char* line = lines.next()) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %*s %*s %*s %n", &start, &end, perms,
                        &pathAt) == 3 &&
            pathAt > 0) {
            release(mapping);
            const char* path = line + pathAt;
            mapping =
                Mapping{start, end,
                        perms[1] != 'w' && path[0] == '/' &&
                            std::strstr(path, "(deleted)") == nullptr && isLetGo(path, kept, which),
                        0, 0};
            continue;
        }
        long kb = 0;
        if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) {
            mapping.anonymousKb = kb;
        } else if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) {
            mapping.residentKb = kb;
        }
    }
    release(mapping);
    if (mappings < 0) {
        ::close(fd);
    }
}

} // namespace platform::confinement
