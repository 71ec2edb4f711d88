#include "app/appdelegate.h"

#include "app/mediaremote.h"
#include "media/dateorder.h"
#include "media/fileutil.h"
#include "media/nameorder.h"
#include "music/mp3player.h"
#include "platform/background.h"
#include "platform/services.h"
#include "slideshow/imagepain.h"
#include "slideshow/slidecaption.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The user's choices belong to the process, not to one controller.
ImagePain* theImgPain = nullptr; // the window owns the view; it outlives every action
std::unique_ptr<mp3Player> thePlayer;
bool shuffleImg = false;
bool shuffleMusic = false;
// Every audio format rather than MP3 alone.
bool allAudio = false;
std::optional<std::vector<std::string>> imgFolderURLs;
std::optional<std::vector<std::string>> musicFolderURLs;

// How a show runs: as set in the window (and remembered), with what the
// command line gave over it for this run alone.
platform::ShowOptions chosenShow;
platform::ShowOptionOverrides runShowOptions;

using Folders = AppDelegate::Folders;

// The show's options in the settings file, each a word or a number, so that
// a person can read and mend the file by hand; a value not understood is
// left at its default.
constexpr const char* kShowInterval = "show/interval";
constexpr const char* kShowTransition = "show/transition";
constexpr const char* kShowFade = "show/fade";
constexpr const char* kShowOrder = "show/order";
constexpr const char* kShowCaption = "show/caption";
constexpr const char* kShowLoop = "show/loop";
constexpr const char* kShowScreen = "show/screen";

platform::ShowOptions rememberedShowOptions() {
    const platform::Settings& settings = *platform::services().settings;
    platform::ShowOptions show;
    if (const auto interval = platform::secondsNamed(settings.value(kShowInterval).value_or(""));
        interval && *interval >= platform::ShowOptions::kMinInterval &&
        *interval <= platform::ShowOptions::kMaxInterval) {
        show.interval = *interval;
    }
    show.transition = platform::transitionNamed(settings.value(kShowTransition).value_or(""))
                          .value_or(show.transition);
    if (const auto fade = platform::secondsNamed(settings.value(kShowFade).value_or(""))) {
        show.fade = *fade;
    }
    show.order = platform::orderNamed(settings.value(kShowOrder).value_or("")).value_or(show.order);
    show.caption =
        platform::captionNamed(settings.value(kShowCaption).value_or("")).value_or(show.caption);
    show.loop = settings.value(kShowLoop).value_or("") == "true";
    show.screen = settings.value(kShowScreen).value_or("");
    return show;
}

void rememberShowOptions(const platform::ShowOptions& show) {
    platform::Settings& settings = *platform::services().settings;
    settings.setValue(kShowInterval, platform::secondsText(show.interval));
    settings.setValue(kShowTransition, std::string(platform::transitionName(show.transition)));
    settings.setValue(kShowFade, platform::secondsText(show.fade));
    settings.setValue(kShowOrder, std::string(platform::orderName(show.order)));
    settings.setValue(kShowCaption, std::string(platform::captionName(show.caption)));
    settings.setValue(kShowLoop, show.loop ? "true" : "");
    settings.setValue(kShowScreen, show.screen);
}

std::optional<std::vector<std::string>>& chosenFolders(Folders which) {
    return which == Folders::Pictures ? imgFolderURLs : musicFolderURLs;
}

// Where the last choice of each kind is kept for the next run.
const char* rememberedKey(Folders which) {
    return which == Folders::Pictures ? "chosen/pictures" : "chosen/music";
}

// Offers the last run's choice again, without the folders that have gone
// since: each of those is named in the log and forgotten.
void offerRememberedFolders(Folders which) {
    platform::Settings* settings = platform::services().settings;
    std::vector<std::string> remembered = settings->paths(rememberedKey(which));
    const std::size_t count = remembered.size();
    std::vector<std::string> kept;
    for (std::string& path : remembered) {
        bool isFolder = false;
        if (platform::services().files->fileExists(path, &isFolder) && isFolder) {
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

// A Play All under way walks its folders off the main thread, one walk after
// the other. It walks what was chosen, with the switches as they were, when
// it was pressed.
struct PlayRequest {
    std::optional<std::vector<std::string>> pictures;
    bool shufflePictures = false;
    std::optional<std::vector<std::string>> music;
    bool shuffleMusic = false;
    // The pictures shown in the order they were taken, unless shuffled.
    bool picturesByDate = false;
    // The captions name the dates the pictures were taken.
    bool captionDates = false;
    bool allAudio = false;
};
std::optional<PlayRequest> playing; // from the press until the show starts
std::shared_ptr<platform::BackgroundTask> walkTask;
std::int64_t walkFound = 0;
bool walkingPictures = false; // else music, while playing
// While the dates of the pictures found are read: how many there are.
bool readingDates = false;
std::int64_t datesToRead = 0;
bool walkedAllAudio = false; // the last music walk took every audio format

// What the window says once a Play All has walked its folders.
std::optional<std::uint64_t> foundPictures;
std::optional<std::uint64_t> foundTracks;
bool walkCancelled = false;
std::optional<mp3Player::Track> nowPlaying;
// The music's volume, in percent; what the window set is kept for next time.
int volumePercent = 100;
const char* const kVolumeKey = "sound/volume";
// The desktop's media controls, from launch to termination.
std::unique_ptr<MediaRemote> theRemote;
void tellRemote() {
    if (theRemote) {
        theRemote->update();
    }
}
// What one press of Up or Down moves it by.
constexpr int kVolumeStep = 5;

const char* const kHint = "Choose picture and music folders, then press Play All.";
const char* const kNoPictures = "No pictures found in the chosen folders.";
const char* const kNoTracks = "No MP3 files found in the chosen folders.";
const char* const kNoAudio = "No music files found in the chosen folders.";
// The window's "All audio formats" switch, kept for the next run.
const char* const kAllAudioKey = "choices/all-audio";
const char* const kNothingChosen = "No folders chosen";

bool holdsFolders(const std::optional<std::vector<std::string>>& folders) {
    return folders && !folders->empty();
}

// The last part of a path, as a person names the folder.
std::string lastComponent(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos || (slash == 0 && end == 1)) {
        return path.substr(0, end);
    }
    return path.substr(slash + 1, end - slash - 1);
}

// A track as the status names it: "Artist – Title" by its tags, the title
// alone, or its file name where it has no title.
std::string trackName(const mp3Player::Track& track) {
    if (track.tags.title.empty()) {
        return lastComponent(track.path);
    }
    if (track.tags.artist.empty()) {
        return track.tags.title;
    }
    return track.tags.artist + " \xe2\x80\x93 " + track.tags.title;
}

std::string shortList(const std::optional<std::vector<std::string>>& folders) {
    if (!holdsFolders(folders)) {
        return kNothingChosen;
    }
    std::string out;
    for (const std::string& folder : *folders) {
        if (!out.empty()) {
            out += ", ";
        }
        out += lastComponent(folder);
    }
    return out;
}

std::string fullList(const std::optional<std::vector<std::string>>& folders) {
    std::string out;
    if (folders) {
        for (const std::string& folder : *folders) {
            if (!out.empty()) {
                out += '\n';
            }
            out += folder;
        }
    }
    return out;
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// 1,200: a count as the window writes it.
std::string withThousands(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3 && digits[at - 4] != '-'; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

// How the next show will run, where it differs from a plain one.
std::string showSummary(const platform::ShowOptions& show) {
    std::vector<std::string> parts;
    if (show.interval != platform::ShowOptions::kDefaultInterval) {
        parts.push_back(platform::secondsText(show.interval) + " s a picture");
    }
    if (show.transition == platform::Transition::Fade) {
        parts.push_back(platform::secondsText(show.fadeSeconds()) + " s fades");
    }
    if (show.order != platform::SlideOrder::Walk) {
        parts.push_back("in " + std::string(platform::orderName(show.order)) + " order");
    }
    if (show.caption != platform::Caption::None) {
        parts.push_back("captions: " + std::string(platform::captionName(show.caption)));
    }
    if (show.loop) {
        parts.emplace_back("looping");
    }
    if (!show.screen.empty()) {
        parts.push_back("on screen " + show.screen);
    }
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : ", ") + part;
    }
    return out.empty() ? out : "The show: " + out + ".";
}

// The next step, from what is chosen already (the command line may have
// chosen both kinds).
std::string hint() {
    const bool pictures = holdsFolders(imgFolderURLs);
    const bool music = holdsFolders(musicFolderURLs);
    std::string out;
    if (pictures && music) {
        out = "Press Play All to start.";
    } else if (pictures) {
        out = "Press Play All for a silent show, or choose music folders too.";
    } else if (music) {
        out = "Press Play All for the music, or choose picture folders too.";
    } else {
        return kHint;
    }
    const std::string summary = pictures ? showSummary(runShowOptions.over(chosenShow)) : "";
    return summary.empty() ? out : out + "\n" + summary;
}

std::string stageText() {
    if (playing && walkTask && readingDates) {
        return "Reading dates… " + withThousands(walkFound) + " of " + withThousands(datesToRead);
    }
    if (playing && walkTask) {
        return std::string(walkingPictures ? "Looking for pictures… " : "Looking for music… ") +
               std::to_string(walkFound) + " found";
    }
    std::vector<std::string> lines;
    if (walkCancelled) {
        lines.emplace_back("Cancelled: nothing was started.");
    }
    std::string found;
    if (foundPictures && *foundPictures > 0) {
        found = counted(*foundPictures, "picture", "pictures");
    }
    if (foundTracks && *foundTracks > 0) {
        found += (found.empty() ? "" : " and ") + counted(*foundTracks, "track", "tracks");
    }
    if (!found.empty()) {
        lines.push_back("Found " + found + ".");
    }
    if (foundPictures && *foundPictures == 0) {
        lines.emplace_back(kNoPictures);
    }
    if (foundTracks && *foundTracks == 0) {
        lines.emplace_back(walkedAllAudio ? kNoAudio : kNoTracks);
    }
    if (nowPlaying) {
        lines.push_back("Track " + std::to_string(nowPlaying->index + 1) + " of " +
                        std::to_string(nowPlaying->count) + ": " + trackName(*nowPlaying));
    }
    if (lines.empty()) {
        return hint();
    }
    std::string out;
    for (const std::string& line : lines) {
        out += (out.empty() ? "" : "\n") + line;
    }
    return out;
}

// Runs the walk's work here, to its end, when there is no one to hand it to.
void silenceMusic() {
    if (thePlayer) {
        // Its last moments fade out after it is gone.
        thePlayer->fadeOut();
    }
    thePlayer.reset();
    nowPlaying.reset();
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
    if (walkTask) {
        walkTask->cancel();
        walkTask.reset();
    }
    playing.reset();
    mp3Player::setTrackObserver({});
    ImagePain::setVolumeKeys({});
    ImagePain::setShowObserver({});
    if (theRemote) {
        platform::services().media->stop();
        theRemote.reset();
    }
    thePlayer.reset();
}

void AppDelegate::chooseFolders(Folders which) {
    std::unique_ptr<platform::FolderChooser> panel = platform::services().choosers->openPanel();
    panel->setTitle(which == Folders::Pictures ? "Choose Pictures" : "Choose Music");
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    const int result = panel->runModal();
    if (result == platform::FolderChooser::kCancel) {
        platform::logLine("Cancel button was pressed.");
    } else if (result == platform::FolderChooser::kOK) {
        platform::logLine("true: %d", {1});
        setChosenFolders(which, panel->urls());
        // The next step is Play All: Return presses it from here.
        if (m_btnPlayAll && m_btnPlayAll->isEnabled()) {
            m_btnPlayAll->takeFocus();
        }
    }
}

bool AppDelegate::isLookingForFiles() const {
    return playing.has_value();
}

// Every new choice, from a panel or from the command line, comes through
// here: it replaces the earlier one and is remembered for the next run.
void AppDelegate::setChosenFolders(Folders which, std::vector<std::string> urls) {
    platform::services().settings->setPaths(rememberedKey(which), urls);
    chosenFolders(which) = std::move(urls);
    refresh();
}

void AppDelegate::setChosenShowOptions(const platform::ShowOptions& options) {
    chosenShow = options;
    rememberShowOptions(options);
    refresh();
}

platform::ShowOptions AppDelegate::chosenShowOptions() {
    return chosenShow;
}

// The dialog shows the options this run's shows take, the command line's
// among them. What the user changes there becomes the window's choice and is
// remembered, and the command line no longer holds that option for this run;
// what the user leaves as it was keeps its source: a command line's value
// stays this run's alone and is never written to the settings.
void AppDelegate::ChooseShowOptions(platform::Control* /*sender*/) {
    if (playing) {
        return;
    }
    const platform::ShowOptions shown = runShowOptions.over(chosenShow);
    const std::vector<std::string> screens =
        m_imgPain ? m_imgPain->screenNames() : std::vector<std::string>{};
    const std::optional<platform::ShowOptions> set =
        platform::services().showOptions->choose(shown, screens);
    if (!set) {
        return;
    }
    platform::ShowOptions chosen = chosenShow;
    const auto take = [](auto& choice, auto& override, const auto& before, const auto& after) {
        if (after != before) {
            choice = after;
            override.reset();
        }
    };
    take(chosen.interval, runShowOptions.interval, shown.interval, set->interval);
    take(chosen.transition, runShowOptions.transition, shown.transition, set->transition);
    take(chosen.fade, runShowOptions.fade, shown.fade, set->fade);
    take(chosen.order, runShowOptions.order, shown.order, set->order);
    take(chosen.caption, runShowOptions.caption, shown.caption, set->caption);
    take(chosen.loop, runShowOptions.loop, shown.loop, set->loop);
    take(chosen.screen, runShowOptions.screen, shown.screen, set->screen);
    setChosenShowOptions(chosen);
}

void AppDelegate::SelectImage(platform::Control* /*sender*/) {
    if (playing) {
        return;
    }
    chooseFolders(Folders::Pictures);
}

void AppDelegate::SelectMusic(platform::Control* /*sender*/) {
    if (playing) {
        return;
    }
    chooseFolders(Folders::Music);
}

void AppDelegate::PlayAll(platform::Control* /*sender*/) {
    // A second press while the folders are walked would only walk them again.
    if (playing) {
        return;
    }
    PlayRequest request;
    request.music = musicFolderURLs;
    request.shuffleMusic = shuffleMusic;
    request.allAudio = allAudio;
    if (theImgPain) {
        request.pictures = imgFolderURLs;
    }
    request.shufflePictures = shuffleImg;
    const platform::ShowOptions show = runShowOptions.over(chosenShow);
    request.picturesByDate = show.order == platform::SlideOrder::Date;
    request.captionDates =
        show.caption == platform::Caption::Date || show.caption == platform::Caption::Both;
    if (!request.music && !request.pictures) {
        return;
    }
    foundPictures.reset();
    foundTracks.reset();
    walkCancelled = false;
    playing = std::move(request);
    if (playing->music) {
        if (thePlayer && thePlayer->isPlaying()) {
            thePlayer->cancel();
        }
        // The new player exists before the old one goes, which silences it;
        // it stays silent until its folders are walked.
        thePlayer = std::make_unique<mp3Player>();
        nowPlaying.reset();
        startWalk(Walk::Music);
    } else {
        startWalk(Walk::Pictures);
    }
}

void AppDelegate::startWalk(Walk walk) {
    const bool pictures = walk == Walk::Pictures;
    const std::vector<std::string> folders = pictures ? *playing->pictures : *playing->music;
    const bool shuffle = pictures ? playing->shufflePictures : playing->shuffleMusic;
    const std::int32_t type = pictures            ? FileUtil::kImages
                              : playing->allAudio ? FileUtil::kAllAudio
                                                  : FileUtil::kMusic;
    walkingPictures = pictures;
    readingDates = false;
    if (!pictures) {
        walkedAllAudio = playing->allAudio;
    }
    walkFound = 0;
    if (pictures) {
        platform::services().images->expectShow();
    }

    // The list is the work's until its answer: the service orders the two.
    auto list = std::make_shared<std::vector<std::string>>();
    // Put in name order first, the pictures are shuffled after, when asked.
    const bool byName =
        pictures && runShowOptions.over(chosenShow).order == platform::SlideOrder::Name;
    platform::BackgroundJob job;
    job.work = [folders, shuffle, type, byName, list](platform::WorkProgress& progress) {
        FileUtil walker;
        const bool walked = walker.GetAllFile(folders, *list, type, shuffle && !byName, progress);
        if (walked && byName) {
            sortByFileName(*list);
            if (shuffle) {
                FileUtil::shuffleInPlace(*list);
            }
        }
    };
    job.progress = [this](std::int64_t count) {
        walkFound = count;
        refresh();
    };
    job.answer = [this, walk, list] {
        walkTask.reset();
        walked(walk, std::move(*list));
    };

    // A service that works at once answers from inside start() and leaves no
    // task behind.
    walkTask = platform::services().background->start(std::move(job));
    refresh();
}

void AppDelegate::walked(Walk walk, std::vector<std::string> list) {
    if (walk == Walk::Music) {
        foundTracks = list.size();
        if (thePlayer) {
            thePlayer->set1stMusicFromList(std::move(list));
        }
        if (playing->pictures) {
            startWalk(Walk::Pictures);
            return;
        }
        playing.reset();
        refresh();
        return;
    }
    // A shuffled show is shuffled whatever the order: its dates would be read
    // for nothing, unless its captions name them.
    if (walk == Walk::Pictures) {
        const bool byDate = playing->picturesByDate && !playing->shufflePictures && list.size() > 1;
        if (byDate || (playing->captionDates && !list.empty())) {
            startDateReading(std::move(list), byDate);
            return;
        }
        // No dates read for this show: its captions go by the files' times.
        setCaptionDateSource({});
    }
    readingDates = false;
    foundPictures = list.size();
    const bool shuffled = playing->shufflePictures;
    playing.reset();
    refresh();
    // With nothing to show, the window says so instead of going full screen
    // and back.
    if (!list.empty() && theImgPain) {
        theImgPain->setHidden(false);
        ImagePain::setShowOptions(runShowOptions.over(chosenShow));
        theImgPain->set1stImageFromList(std::move(list), shuffled);
        theImgPain->display();
    }
}

void AppDelegate::startDateReading(std::vector<std::string> list, bool sort) {
    readingDates = true;
    datesToRead = static_cast<std::int64_t>(list.size());
    walkFound = 0;
    auto sorted = std::make_shared<std::vector<std::string>>(std::move(list));
    auto taken = std::make_shared<std::map<std::string, std::int64_t>>();
    platform::BackgroundJob job;
    job.work = [sorted, sort, taken](platform::WorkProgress& progress) {
        orderByDateTaken(*sorted, progress, sort, taken.get());
    };
    job.progress = [this](std::int64_t count) {
        walkFound = count;
        refresh();
    };
    job.answer = [this, sorted, taken] {
        walkTask.reset();
        setCaptionDateSource([taken](const std::string& path) -> std::optional<std::int64_t> {
            const auto found = taken->find(path);
            if (found == taken->end() || found->second == 0) {
                return std::nullopt;
            }
            return found->second;
        });
        walked(Walk::Dates, std::move(*sorted));
    };
    walkTask = platform::services().background->start(std::move(job));
    refresh();
}

void AppDelegate::CancelWalk(platform::Control* /*sender*/) {
    if (!playing) {
        return;
    }
    if (walkTask) {
        walkTask->cancel();
        walkTask.reset();
    }
    // Nothing of this Play All goes on: its music had started before the
    // picture walk.
    if (playing->music) {
        silenceMusic();
    }
    playing.reset();
    readingDates = false;
    foundPictures.reset();
    foundTracks.reset();
    walkCancelled = true;
    refresh();
}

void AppDelegate::StopMusic(platform::Control* /*sender*/) {
    if (playing) {
        return;
    }
    silenceMusic();
    refresh();
}

void AppDelegate::cancelOperation(platform::Control* sender) {
    if (playing) {
        CancelWalk(sender);
    } else if (thePlayer && nowPlaying) {
        StopMusic(sender);
    }
}

void AppDelegate::onChangeVolume(platform::Control* sender) {
    platform::Slider* slider = m_sldVolume ? m_sldVolume : dynamic_cast<platform::Slider*>(sender);
    if (slider) {
        setVolume(slider->intValue(), true);
    }
}

int AppDelegate::volume() const {
    return volumePercent;
}

void AppDelegate::setVolume(int percent, bool remember) {
    volumePercent = std::clamp(percent, 0, 100);
    platform::services().audio->setVolume(volumePercent / 100.0);
    if (m_sldVolume && m_sldVolume->intValue() != volumePercent) {
        m_sldVolume->setIntValue(volumePercent);
    }
    if (remember) {
        platform::services().settings->setValue(kVolumeKey, std::to_string(volumePercent));
    }
    tellRemote();
}

mp3Player* AppDelegate::player() const {
    return thePlayer.get();
}

std::optional<mp3Player::Track> AppDelegate::nowPlayingTrack() const {
    return nowPlaying;
}

ImagePain* AppDelegate::show() const {
    return theImgPain;
}

void AppDelegate::onCheckShuffleImg(platform::Control* sender) {
    readSwitch(m_chkShuffleImg, sender, shuffleImg, "onCheckShuffleImg:%@");
}

void AppDelegate::onCheckShuffleMusic(platform::Control* sender) {
    readSwitch(m_chkShuffleMusic, sender, shuffleMusic, "onCheckShuffleMusic:%@");
}

// Remembered for the next run, as the folders chosen in the window are.
void AppDelegate::onCheckAllAudio(platform::Control* sender) {
    readSwitch(m_chkAllAudio, sender, allAudio, "onCheckAllAudio:%@");
    platform::services().settings->setPaths(kAllAudioKey, allAudio ? std::vector<std::string>{"on"}
                                                                   : std::vector<std::string>{});
}

void AppDelegate::refresh() {
    const bool busy = playing.has_value();
    if (m_btnSelectImage) {
        m_btnSelectImage->setEnabled(!busy);
    }
    if (m_btnSelectMusic) {
        m_btnSelectMusic->setEnabled(!busy);
    }
    if (m_btnPlayAll) {
        m_btnPlayAll->setEnabled(!busy &&
                                 (holdsFolders(imgFolderURLs) || holdsFolders(musicFolderURLs)));
    }
    if (m_btnCancel) {
        m_btnCancel->setHidden(!busy);
    }
    if (m_btnStopMusic) {
        m_btnStopMusic->setHidden(busy || !thePlayer || !nowPlaying);
    }
    if (m_lblImgFolders) {
        m_lblImgFolders->setStringValue(shortList(imgFolderURLs));
        m_lblImgFolders->setToolTip(fullList(imgFolderURLs));
    }
    if (m_lblMusicFolders) {
        m_lblMusicFolders->setStringValue(shortList(musicFolderURLs));
        m_lblMusicFolders->setToolTip(fullList(musicFolderURLs));
    }
    if (m_stageText) {
        m_stageText->setStringValue(stageText());
    }
    tellRemote();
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
    allAudio = !platform::services().settings->paths(kAllAudioKey).empty();
    if (m_chkAllAudio) {
        m_chkAllAudio->setState(allAudio ? platform::Checkbox::kOn : platform::Checkbox::kOff);
    }
    thePlayer.reset();
    offerRememberedFolders(Folders::Pictures);
    offerRememberedFolders(Folders::Music);
    int remembered = 100;
    if (const std::optional<std::string> kept = platform::services().settings->value(kVolumeKey)) {
        try {
            remembered = std::stoi(*kept);
        } catch (const std::exception&) {
            // Not a number: the file was edited by hand; full volume.
        }
    }
    setVolume(remembered, false);
    ImagePain::setVolumeKeys(
        [this](int steps) { setVolume(volumePercent + steps * kVolumeStep, true); });
    ImagePain::setShowObserver(tellRemote);
    theRemote = std::make_unique<MediaRemote>(*this);
    platform::services().media->start(*theRemote);
    chosenShow = rememberedShowOptions();
    mp3Player::setTrackObserver([this](const mp3Player::Track& track) {
        if (track.path.empty()) {
            nowPlaying.reset();
        } else {
            nowPlaying = track;
        }
        refresh();
    });
    refresh();
}

// The command line chooses as the panels do and sets the switches as the
// launch does, without their actions or lines. Play starts only a show of
// folders given here: the desktop entry passes --play on every start, the
// menu's too, where no folder comes with it and last run's choice is merely
// offered.
void AppDelegate::applicationOpenOptions(const platform::LaunchOptions& options) {
    runShowOptions = options.show;
    if (!options.pictureFolders.empty()) {
        setChosenFolders(Folders::Pictures, options.pictureFolders);
    }
    if (!options.musicFolders.empty()) {
        setChosenFolders(Folders::Music, options.musicFolders);
    }
    if (options.shufflePictures) {
        setSwitch(m_chkShuffleImg, shuffleImg, *options.shufflePictures);
    }
    if (options.shuffleMusic) {
        setSwitch(m_chkShuffleMusic, shuffleMusic, *options.shuffleMusic);
    }
    if (options.replayGain) {
        platform::services().audio->setReplayGain(*options.replayGain);
    }
    if (options.volume) {
        setVolume(*options.volume, false);
    }
    // For this run only: the window's remembered choice stays as it was.
    if (options.allAudio) {
        setSwitch(m_chkAllAudio, allAudio, *options.allAudio);
    }
    if (options.play && (!options.pictureFolders.empty() || !options.musicFolders.empty())) {
        PlayAll(nullptr);
    }
}

void AppDelegate::applicationWillTerminate() {
    if (walkTask) {
        walkTask->cancel();
        walkTask.reset();
    }
    if (thePlayer && thePlayer->isPlaying()) {
        // The music fades out as the program ends, rather than stopping
        // mid-note; the next track, started by stop(), is not heard.
        thePlayer->fadeOut();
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
    } else if (name == "chkAllAudio") {
        m_chkAllAudio = checkbox;
    }
}

void AppDelegate::connectOutlet(std::string_view name, platform::Window* window) {
    if (name == "window") {
        setWindow(window);
    }
}

void AppDelegate::connectOutlet(std::string_view name, platform::Button* button) {
    if (name == "btnSelectImage") {
        m_btnSelectImage = button;
    } else if (name == "btnSelectMusic") {
        m_btnSelectMusic = button;
    } else if (name == "btnPlayAll") {
        m_btnPlayAll = button;
    } else if (name == "btnStopMusic") {
        m_btnStopMusic = button;
    } else if (name == "btnCancel") {
        m_btnCancel = button;
    }
}

void AppDelegate::connectOutlet(std::string_view name, platform::Slider* slider) {
    if (name == "sldVolume") {
        m_sldVolume = slider;
    }
}

void AppDelegate::connectOutlet(std::string_view name, platform::Label* label) {
    if (name == "lblImgFolders") {
        m_lblImgFolders = label;
    } else if (name == "lblMusicFolders") {
        m_lblMusicFolders = label;
    } else if (name == "stageText") {
        m_stageText = label;
    }
}

namespace {

// The names the layout wires this delegate by: what connectOutlet() and
// performAction() answer to.
constexpr std::string_view kOutlets[] = {
    "ImgPain",         "chkShuffleImg", "chkShuffleMusic", "window",      "btnSelectImage",
    "btnSelectMusic",  "btnPlayAll",    "btnStopMusic",    "btnCancel",   "lblImgFolders",
    "lblMusicFolders", "stageText",     "sldVolume",       "chkAllAudio", "btnShowOptions"};

struct ActionEntry {
    std::string_view name;
    void (AppDelegate::*perform)(platform::Control*);
};

constexpr ActionEntry kActions[] = {
    {"SelectImage", &AppDelegate::SelectImage},
    {"SelectMusic", &AppDelegate::SelectMusic},
    {"PlayAll", &AppDelegate::PlayAll},
    {"onCheckShuffleImg", &AppDelegate::onCheckShuffleImg},
    {"onCheckShuffleMusic", &AppDelegate::onCheckShuffleMusic},
    {"onCheckAllAudio", &AppDelegate::onCheckAllAudio},
    {"CancelWalk", &AppDelegate::CancelWalk},
    {"StopMusic", &AppDelegate::StopMusic},
    {"cancelOperation", &AppDelegate::cancelOperation},
    {"onChangeVolume", &AppDelegate::onChangeVolume},
    {"ChooseShowOptions", &AppDelegate::ChooseShowOptions},
};

} // namespace

bool AppDelegate::hasOutlet(std::string_view name) const {
    return std::find(std::begin(kOutlets), std::end(kOutlets), name) != std::end(kOutlets);
}

bool AppDelegate::hasAction(std::string_view action) const {
    return std::any_of(std::begin(kActions), std::end(kActions),
                       [action](const ActionEntry& entry) { return entry.name == action; });
}

void AppDelegate::performAction(std::string_view action, platform::Control* sender) {
    for (const ActionEntry& entry : kActions) {
        if (entry.name == action) {
            (this->*entry.perform)(sender);
            return;
        }
    }
}
