#pragma once

// The folder panels.

#include "platform/folderchooser.h"

namespace platform::qt {

// Panels are Qt's own file dialog rather than the desktop's: only Qt's lets
// a person choose several folders at once, and it looks the same everywhere.
class QtFolderChooserFactory : public FolderChooserFactory {
public:
    std::unique_ptr<FolderChooser> openPanel() override;
};

} // namespace platform::qt
