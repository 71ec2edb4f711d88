#include "platform/image.h"

#include "platform/services.h"

namespace platform {

Image Image::initWithContentsOfFile(const std::string& path) {
    ImageLoader* loader = services().images;
    return loader ? loader->load(path) : Image();
}

} // namespace platform
