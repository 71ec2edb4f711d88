#include "platform/application.h"

namespace platform {

int applicationMain(int /*argc*/, char** /*argv*/, const ApplicationParts& /*parts*/) { return 0; }

} // namespace platform
