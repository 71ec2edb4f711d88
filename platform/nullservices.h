#pragma once

// What stands in for a service that was not installed: each does nothing,
// and answers as an empty world would (nothing exists, nothing plays, nothing
// is chosen), so that the logic never has to ask whether a service is there.

#include "platform/services.h"

namespace platform {

// One null object for each service, alive for the whole process.
const Services& nullServices();

} // namespace platform
