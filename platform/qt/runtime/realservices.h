#pragma once

// The real services, installed for as long as they live.

#include "platform/services.h"

#include <memory>

namespace platform::qt {

// Owns the real services and installs them for its lifetime. Made by
// applicationMain() once a QApplication exists; tests of the platform make
// one too.
class RealServices {
public:
    RealServices();
    ~RealServices();
    RealServices(const RealServices&) = delete;
    RealServices& operator=(const RealServices&) = delete;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    Services m_previous;
};

} // namespace platform::qt
