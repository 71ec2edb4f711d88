#pragma once

#include <dlfcn.h>

namespace platform::qt {

// A function of a library opened with dlopen, into a pointer of its type;
// null when the library lacks it.
template <typename Function> void findSymbol(void* library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(::dlsym(library, name));
}

} // namespace platform::qt
