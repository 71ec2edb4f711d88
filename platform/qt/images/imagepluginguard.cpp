// Qt's image-format plugins kept out of the application process.

#include "platform/qt/images/imagepluginguard.h"

#include <atomic>
#include <dlfcn.h>
#include <string_view>

namespace {

std::atomic<bool> refusing{false};

bool refused(const char* file) {
    if (!file || !refusing.load(std::memory_order_relaxed)) {
        return false;
    }
    const std::string_view path(file);
    return path.find("/imageformats/") != std::string_view::npos &&
           path.find("/libqsvg.so") == std::string_view::npos;
}

} // namespace

// Qt loads its plugins through dlopen(); this definition in the program comes
// before the C library's, which it calls for everything it lets through. A
// plugin refused is one that failed to load: Qt carries on without it.
extern "C" void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const Open open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
    if (refused(file) || !open) {
        return nullptr;
    }
    return open(file, mode);
}

namespace platform::qt {

void refuseImagePlugins() {
    refusing = true;
}

} // namespace platform::qt
