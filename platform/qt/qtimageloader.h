#pragma once

#include "platform/image.h"

namespace platform::qt {

// Placeholder until implemented.
class QtImageLoader : public ImageLoader {
public:
    Image load(const std::string&) override { return {}; }
};

} // namespace platform::qt
