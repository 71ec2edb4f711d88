#pragma once

#include "platform/application.h"
#include "platform/controls.h"

class ImagePain;

// The application's controller: owns the user's choices and starts the music
// and the show.
class AppDelegate : public platform::ApplicationDelegate {
public:
    AppDelegate() = default;
    // Drops the current player: its sound must not outlive the controller.
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Outlets.
    ImagePain* ImgPain() const { return m_imgPain; }
    void setImgPain(ImagePain* view) { m_imgPain = view; }
    platform::Checkbox* chkShuffleImg() const { return m_chkShuffleImg; }
    void setChkShuffleImg(platform::Checkbox* box) { m_chkShuffleImg = box; }
    platform::Checkbox* chkShuffleMusic() const { return m_chkShuffleMusic; }
    void setChkShuffleMusic(platform::Checkbox* box) { m_chkShuffleMusic = box; }
    platform::Window* window() const { return m_window; }
    void setWindow(platform::Window* window) { m_window = window; }

    // Actions.
    void SelectImage(platform::Control* sender);
    void SelectMusic(platform::Control* sender);
    void PlayAll(platform::Control* sender);
    void onCheckShuffleImg(platform::Control* sender);
    void onCheckShuffleMusic(platform::Control* sender);

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    void applicationOpenOptions(const platform::LaunchOptions& options) override;
    void connectOutlet(std::string_view name, platform::View* view) override;
    void connectOutlet(std::string_view name, platform::Checkbox* checkbox) override;
    void connectOutlet(std::string_view name, platform::Window* window) override;
    void performAction(std::string_view action, platform::Control* sender) override;

private:
    ImagePain* m_imgPain = nullptr;
    platform::Checkbox* m_chkShuffleImg = nullptr;
    platform::Checkbox* m_chkShuffleMusic = nullptr;
    platform::Window* m_window = nullptr;
};
