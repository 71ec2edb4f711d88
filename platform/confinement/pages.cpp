#include "platform/confinement/pages.h"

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

} // namespace

int openOwnMappings() {
    return ::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
}

void releaseStartUpPages(std::initializer_list<std::string_view> kept, int mappings, Mapped which) {
    // A list given is taken over, and read again from its start.
    std::FILE* smaps =
        mappings >= 0 ? ::fdopen(mappings, "r") : std::fopen("/proc/self/smaps", "re");
    if (!smaps) {
        if (mappings >= 0) {
            ::close(mappings);
        }
        return;
    }
    std::rewind(smaps);
    Mapping mapping;
    char line[4096];
    while (std::fgets(line, sizeof line, smaps)) {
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
    std::fclose(smaps);
}

} // namespace platform::confinement
