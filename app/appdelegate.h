#pragma once

#include "music/mp3player.h"
#include "platform/application.h"
#include "platform/controls.h"

#include <optional>

#include <string>
#include <vector>

class ImagePain;

// The application's controller: owns the user's choices and starts the music
// and the show.
class AppDelegate : public platform::ApplicationDelegate {
public:
    enum class Folders { Pictures, Music };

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
    void onCheckAllAudio(platform::Control* sender);
    // Stops the walk of a Play All under way; what that Play All started
    // stops with it.
    void CancelWalk(platform::Control* sender);
    // Silences the music.
    void StopMusic(platform::Control* sender);
    // Esc in the window: cancels a walk, or else stops the music.
    void cancelOperation(platform::Control* sender);
    // The volume control was moved: the music's volume, remembered.
    void onChangeVolume(platform::Control* sender);
    // Opens the show options dialog; its OK sets the options of the next
    // shows and remembers them.
    void ChooseShowOptions(platform::Control* sender);

    // The music's volume, 0 to 100.
    int volume() const;
    // Sets the volume, shows it on the control, and remembers it when the
    // user chose it (not for a command line's, which holds for its run).
    void setVolume(int percent, bool remember);

    // What the desktop's media controls steer: the current player, the
    // track it plays (none once the list is over or the music stopped), and
    // the show.
    mp3Player* player() const;
    std::optional<mp3Player::Track> nowPlayingTrack() const;
    ImagePain* show() const;

    // How shows run as the window sets them: remembered for the next run.
    // What the command line gave holds over them for this run.
    void setChosenShowOptions(const platform::ShowOptions& options);
    static platform::ShowOptions chosenShowOptions();

    // From Play All until the walks of its folders are over (or cancelled).
    bool isLookingForFiles() const;

    // Replaces the chosen folders of one kind, as a chooser's OK does, and
    // shows them under their chooser.
    void setChosenFolders(Folders which, std::vector<std::string> urls);

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    void applicationOpenOptions(const platform::LaunchOptions& options) override;
    bool hasOutlet(std::string_view name) const override;
    bool hasAction(std::string_view action) const override;
    void connectOutlet(std::string_view name, platform::View* view) override;
    void connectOutlet(std::string_view name, platform::Checkbox* checkbox) override;
    void connectOutlet(std::string_view name, platform::Window* window) override;
    void connectOutlet(std::string_view name, platform::Button* button) override;
    void connectOutlet(std::string_view name, platform::Label* label) override;
    void connectOutlet(std::string_view name, platform::Slider* slider) override;
    void performAction(std::string_view action, platform::Control* sender) override;

private:
    // Dates: the pictures found, their dates read to put them in order.
    enum class Walk { Music, Pictures, Dates };
    void chooseFolders(Folders which);
    void startWalk(Walk walk);
    // sort: into the order they were taken; else the dates are for the captions.
    void startDateReading(std::vector<std::string> list, bool sort);
    void walked(Walk walk, std::vector<std::string> list);
    // Brings the controls and the texts of the window up to date.
    void refresh();

    ImagePain* m_imgPain = nullptr;
    platform::Checkbox* m_chkShuffleImg = nullptr;
    platform::Checkbox* m_chkShuffleMusic = nullptr;
    platform::Checkbox* m_chkAllAudio = nullptr;
    platform::Window* m_window = nullptr;
    platform::Button* m_btnSelectImage = nullptr;
    platform::Button* m_btnSelectMusic = nullptr;
    platform::Button* m_btnPlayAll = nullptr;
    platform::Button* m_btnStopMusic = nullptr;
    platform::Button* m_btnCancel = nullptr;
    platform::Label* m_lblImgFolders = nullptr;
    platform::Label* m_lblMusicFolders = nullptr;
    platform::Label* m_stageText = nullptr;
    platform::Slider* m_sldVolume = nullptr;
};
