#pragma once

#include "platform/showoptions.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The window's one place for how shows run: a modal dialog.
class ShowOptionsChooser {
public:
    virtual ~ShowOptionsChooser() = default;
    // Shows current and lets the user change it until OK (the options as
    // set) or Cancel (nothing). screens: the screens there are, the main one
    // first, as ViewHost::screenNames() lists them.
    virtual std::optional<ShowOptions> choose(const ShowOptions& current,
                                              const std::vector<std::string>& screens) = 0;
};

} // namespace platform
