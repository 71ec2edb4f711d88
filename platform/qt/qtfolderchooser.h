/*
 * Supplies a folder chooser factory whose inline openPanel() yields null, which callers must test
 * for before using the panel.
 */
#pragma once

#include "platform/folderchooser.h"

namespace platform::qt {

// Placeholder until implemented.
class QtFolderChooserFactory : public FolderChooserFactory {
public:
    std::unique_ptr<FolderChooser> openPanel() override { return nullptr; }
};

} // namespace platform::qt
