#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// A modal chooser panel.
class FolderChooser {
public:
    static constexpr int kCancel = 0;
    static constexpr int kOK = 1;

    virtual ~FolderChooser() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setCanChooseDirectories(bool can) = 0;
    virtual void setAllowsMultipleSelection(bool allows) = 0;
    // Runs the panel until the user closes it: kOK or kCancel.
    virtual int runModal() = 0;
    // After kOK: the chosen items as absolute paths, in the panel's order.
    virtual std::vector<std::string> urls() const = 0;
};

class FolderChooserFactory {
public:
    virtual ~FolderChooserFactory() = default;
    virtual std::unique_ptr<FolderChooser> openPanel() = 0;
};

} // namespace platform
