#include "app/appdelegate.h"

#include "music/mp3player.h"
#include "platform/services.h"
#include "slideshow/imagepain.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The user's choices belong to the process, not to one controller.
ImagePain* theImgPain = nullptr; // the window owns the view; it outlives every action
std::unique_ptr<mp3Player> thePlayer;
bool shuffleImg = false;
bool shuffleMusic = false;
std::optional<std::vector<std::string>> imgFolderURLs;
std::optional<std::vector<std::string>> musicFolderURLs;

enum class Chosen { Pictures, Music };

std::optional<std::vector<std::string>>& chosenFolders(Chosen which) {
    return which == Chosen::Pictures ? imgFolderURLs : musicFolderURLs;
}

// Where the last choice of each kind is kept for the next run.
const char* rememberedKey(Chosen which) {
    return which == Chosen::Pictures ? "chosen/pictures" : "chosen/music";
}

// Every new choice, from a panel or from the command line, comes through
// here: it replaces the earlier one and is remembered for the next run.
void setChosenFolders(Chosen which, std::vector<std::string> urls) {
    if (platform::Settings* settings = platform::services().settings) {
        settings->setPaths(rememberedKey(which), urls);
    }
    chosenFolders(which) = std::move(urls);
}

// Offers the last run's choice again, without the folders that have gone
// since: each of those is named in the log and forgotten.
void offerRememberedFolders(Chosen which) {
    platform::Settings* settings = platform::services().settings;
    if (!settings) {
        return;
    }
    std::vector<std::string> remembered = settings->paths(rememberedKey(which));
    const std::size_t count = remembered.size();
    std::vector<std::string> kept;
    for (std::string& path : remembered) {
        bool isFolder = false;
        platform::FileSystem* files = platform::services().files;
        if (files && files->fileExists(path, &isFolder) && isFolder) {
            kept.push_back(std::move(path));
        } else {
            platform::logLine("Remembered folder is gone: %@", {path});
        }
    }
    if (kept.size() != count) {
        settings->setPaths(rememberedKey(which), kept);
    }
    if (!kept.empty()) {
        chosenFolders(which) = std::move(kept);
    }
}

void setSwitch(platform::Checkbox* box, bool& flag, bool on) {
    flag = on;
    if (box) {
        box->setState(on ? platform::Checkbox::kOn : platform::Checkbox::kOff);
    }
}

void chooseFolders(const char* title, Chosen which) {
    platform::FolderChooserFactory* choosers = platform::services().choosers;
    if (!choosers) {
        return;
    }
    std::unique_ptr<platform::FolderChooser> panel = choosers->openPanel();
    panel->setTitle(title);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    const int result = panel->runModal();
    if (result == platform::FolderChooser::kCancel) {
        platform::logLine("Cancel button was pressed.");
    } else if (result == platform::FolderChooser::kOK) {
        platform::logLine("true: %d", {1});
        setChosenFolders(which, panel->urls());
    }
}

void readSwitch(platform::Checkbox* box, platform::Control* sender, bool& flag,
                const char* message) {
    if (!box) {
        box = dynamic_cast<platform::Checkbox*>(sender);
    }
    if (!box) {
        return;
    }
    const bool on = box->state() == platform::Checkbox::kOn;
    flag = on;
    platform::logLine(message, {on ? "NSOnstate" : "NSOffstate"});
}

} // namespace

AppDelegate::~AppDelegate() {
    thePlayer.reset();
}

void AppDelegate::SelectImage(platform::Control* /*sender*/) {
    chooseFolders("Choose Pictures", Chosen::Pictures);
}

void AppDelegate::SelectMusic(platform::Control* /*sender*/) {
    chooseFolders("Choose Music", Chosen::Music);
}

void AppDelegate::PlayAll(platform::Control* /*sender*/) {
    if (musicFolderURLs) {
        if (thePlayer && thePlayer->isPlaying()) {
            thePlayer->cancel();
        }
        // The new player exists before the old one goes, which silences it.
        thePlayer = std::make_unique<mp3Player>();
        thePlayer->set1stMusic(*musicFolderURLs, shuffleMusic);
    }
    if (imgFolderURLs && theImgPain) {
        theImgPain->setHidden(false);
        theImgPain->set1stImage(*imgFolderURLs, shuffleImg);
        theImgPain->display();
    }
}

void AppDelegate::onCheckShuffleImg(platform::Control* sender) {
    readSwitch(m_chkShuffleImg, sender, shuffleImg, "onCheckShuffleImg:%@");
}

void AppDelegate::onCheckShuffleMusic(platform::Control* sender) {
    readSwitch(m_chkShuffleMusic, sender, shuffleMusic, "onCheckShuffleMusic:%@");
}

void AppDelegate::applicationDidFinishLaunching() {
    theImgPain = m_imgPain;
    if (theImgPain) {
        theImgPain->setHidden(true);
    }
    imgFolderURLs.reset();
    shuffleImg = true;
    shuffleMusic = true;
    // Whatever the layout said: both switches start on.
    if (m_chkShuffleImg) {
        m_chkShuffleImg->setState(platform::Checkbox::kOn);
    }
    if (m_chkShuffleMusic) {
        m_chkShuffleMusic->setState(platform::Checkbox::kOn);
    }
    thePlayer.reset();
    offerRememberedFolders(Chosen::Pictures);
    offerRememberedFolders(Chosen::Music);
}

// The command line chooses as the panels do and sets the switches as the
// launch does, without their actions or lines. Play starts only a show of
// folders given here: the desktop entry passes --play on every start, the
// menu's too, where no folder comes with it and last run's choice is merely
// offered.
void AppDelegate::applicationOpenOptions(const platform::LaunchOptions& options) {
    if (!options.pictureFolders.empty()) {
        setChosenFolders(Chosen::Pictures, options.pictureFolders);
    }
    if (!options.musicFolders.empty()) {
        setChosenFolders(Chosen::Music, options.musicFolders);
    }
    if (options.shufflePictures) {
        setSwitch(m_chkShuffleImg, shuffleImg, *options.shufflePictures);
    }
    if (options.shuffleMusic) {
        setSwitch(m_chkShuffleMusic, shuffleMusic, *options.shuffleMusic);
    }
    if (options.play && (!options.pictureFolders.empty() || !options.musicFolders.empty())) {
        PlayAll(nullptr);
    }
}

void AppDelegate::applicationWillTerminate() {
    if (thePlayer && thePlayer->isPlaying()) {
        thePlayer->stop();
    }
}

void AppDelegate::connectOutlet(std::string_view name, platform::View* view) {
    if (name == "ImgPain") {
        setImgPain(dynamic_cast<ImagePain*>(view));
    }
}

void AppDelegate::connectOutlet(std::string_view name, platform::Checkbox* checkbox) {
    if (name == "chkShuffleImg") {
        setChkShuffleImg(checkbox);
    } else if (name == "chkShuffleMusic") {
        setChkShuffleMusic(checkbox);
    }
}

void AppDelegate::connectOutlet(std::string_view name, platform::Window* window) {
    if (name == "window") {
        setWindow(window);
    }
}

void AppDelegate::performAction(std::string_view action, platform::Control* sender) {
    if (action == "SelectImage") {
        SelectImage(sender);
    } else if (action == "SelectMusic") {
        SelectMusic(sender);
    } else if (action == "PlayAll") {
        PlayAll(sender);
    } else if (action == "onCheckShuffleImg") {
        onCheckShuffleImg(sender);
    } else if (action == "onCheckShuffleMusic") {
        onCheckShuffleMusic(sender);
    }
}
