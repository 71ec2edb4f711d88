#pragma once

// Media controls that keep what they were shown, for the test to ask as the
// desktop would.

#include "platform/mediacontrols.h"

#include <vector>

namespace platform::fake {

class FakeMediaControls : public MediaControls {
public:
    void start(MediaCommands& next) override { commands = &next; }
    void publish(const MediaState& state) override { published.push_back(state); }
    void stop() override { commands = nullptr; }

    // What the desktop shows now.
    const MediaState& shown() const {
        static const MediaState none;
        return published.empty() ? none : published.back();
    }

    MediaCommands* commands = nullptr;
    std::vector<MediaState> published;
};

} // namespace platform::fake
