/*
 * Passes the path to the process's loader and returns its result unchanged.
 */
#include "platform/image.h"

#include "platform/services.h"

namespace platform {

Image Image::initWithContentsOfFile(const std::string& path) {
    return services().images->load(path);
}

} // namespace platform
