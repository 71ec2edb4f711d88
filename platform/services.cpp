#include "platform/services.h"

namespace platform {

namespace {
Services g_services;
}

const Services& services() { return g_services; }

Services installServices(const Services& next) {
    Services previous = g_services;
    g_services = next;
    return previous;
}

} // namespace platform
