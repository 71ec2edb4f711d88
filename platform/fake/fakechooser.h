#pragma once

// Chooser panels that answer as the test scripted.

#include "platform/folderchooser.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace platform::fake {

struct ChooserAnswer {
    int result = FolderChooser::kCancel;
    std::vector<std::string> paths;
};

// Answers each panel that is opened with the next scripted answer; once the
// script is used up, panels are cancelled.
class FakeChooserFactory : public FolderChooserFactory {
public:
    struct Panel {
        std::string title;
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
        bool ran = false;
    };
    std::unique_ptr<FolderChooser> openPanel() override;
    std::deque<ChooserAnswer> answers;
    std::vector<Panel> panels; // every panel opened, as it was set up
};

} // namespace platform::fake
