/*
 * Drives the app's controller the way the window does, by connecting outlets and sending actions
 * by name, and then reads the fakes: log lines, drawn pictures, played tracks, stored settings and
 * label texts. The base fixture wires four outlets, and its walks finish inside the Play All call.
 * The window fixture adds buttons and labels and hands the walks to a background double that a
 * test steps by hand. Settings and further outlets have to be in place before launch, which acts
 * on both. Launch turns both shuffle switches on, so tests that want files in sorted order turn
 * them off first.
 */
#include "app/appdelegate.h"

#include "platform/fake/fakeplatform.h"
#include "slideshow/imagepain.h"
#include "slideshow/slidecaption.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::FolderChooser;
using platform::fake::FakePlatform;
using platform::fake::FakeViewHost;
using testing::ElementsAre;
using testing::IsEmpty;
using Play = std::pair<int, std::string>;

// Keeps its state and nothing more. setState() sends no action, so a change made by the app can be
// told from a user's click: a click is flip() followed by the action, and the action leaves an
// "onCheck" line in the log.
class FakeCheckbox : public platform::Checkbox {
public:
    explicit FakeCheckbox(std::string title) : m_title(std::move(title)) {}
    std::string title() const override { return m_title; }
    int state() const override { return m_state; }
    void setState(int state) override { m_state = state; }
    // What a user's click does before the window sends the action.
    void flip() { m_state = m_state == kOn ? kOff : kOn; }

private:
    std::string m_title;
    int m_state = kOff; // the layout leaves the boxes off
};

// Has a title and nothing else. Enabling, hiding and focus fall to what platform::Button does by
// itself; tests that look at those use FakePushButton.
class FakeButton : public platform::Button {
public:
    explicit FakeButton(std::string title) : m_title(std::move(title)) {}
    std::string title() const override { return m_title; }

private:
    std::string m_title;
};

class FakeSlider : public platform::Slider {
public:
    std::string title() const override { return "Volume"; }
    int intValue() const override { return m_value; }
    void setIntValue(int value) override { m_value = value; }

private:
    int m_value = 100; // as the layout has it
};

class FakeWindow : public platform::Window {
public:
    std::string title() const override { return "foldershow"; }
};

// The controller wired as the runner wires it, around a real ImagePain.
class AppDelegateTest : public testing::Test {
protected:
    // The two music folders differ in length, three tracks and two, so a test can tell which was
    // played. The shuffled order noted below is what swapping each place in turn with index 2
    // gives: A B C, then C B A, then C A B, and the last swap changes nothing.
    AppDelegateTest() {
        for (const char* path : {"/pics/a.jpg", "/pics/b.jpg", "/pics/c.jpg"}) {
            fake.files.addFile(path);
            fake.images.sizes[path] = {64, 48};
        }
        for (const char* path :
             {"/music/1.mp3", "/music/2.mp3", "/music/3.mp3", "/more/x.mp3", "/more/y.mp3"}) {
            fake.files.addFile(path);
        }
        // With every draw 2, A B C shuffles to C A B.
        fake.random.values = {2};
    }

    // Connects the outlets before the launch call, because launch already acts on them: it turns
    // both checkboxes on and hides the view. What a test wants launch to find, such as remembered
    // settings, has to be set before this is called. The choosers' buttons and the labels stay
    // unconnected, so tests on this fixture also run the app without them.
    void launch() {
        app.connectOutlet("ImgPain", &view);
        app.connectOutlet("chkShuffleImg", &chkShuffleImg);
        app.connectOutlet("chkShuffleMusic", &chkShuffleMusic);
        app.connectOutlet("window", &window);
        app.applicationDidFinishLaunching();
    }

    // Queues the panel's answer before sending the action, as the panel runs and returns inside
    // performAction(); each call adds one answer for one panel. The action is compared as a
    // std::string because two char pointers would be compared by address.
    void choose(const char* action, int result, std::vector<std::string> paths = {}) {
        fake.choosers.answers.push_back({result, std::move(paths)});
        app.performAction(action,
                          action == std::string("SelectImage") ? &choosePictures : &chooseMusic);
    }

    // The box flips first, since the app logs and applies the state it finds when the action
    // arrives: a box going from on to off has to be off by then to give "NSOffstate".
    void toggle(FakeCheckbox& box, const char* action) {
        box.flip();
        app.performAction(action, &box);
    }

    void playAll() { app.performAction("PlayAll", &playAllButton); }

    // Gives what follows the prefix, not whole lines, in the order logged: for "GetAllJpg dir: "
    // the result is just the folders walked.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        return fake.log.linesStartingWith(prefix);
    }

    // rfind() from position 0 can match only at the start of a line. With no match the result is
    // the number of lines, larger than any index, so a check that this line comes before another
    // fails when this line is missing.
    std::size_t firstLine(const std::string& prefix) const {
        auto it = std::find_if(fake.log.lines.begin(), fake.log.lines.end(),
                               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        return static_cast<std::size_t>(it - fake.log.lines.begin());
    }

    std::vector<std::string> slides() const { return linesStartingWith("drawRect path:"); }

    // Members are built from top to bottom and destroyed from bottom to top, so the fake platform
    // outlives everything below it. The host is built on the view and has to follow it.
    FakePlatform fake;
    ImagePain view{{0, 0, 480, 270}};
    FakeViewHost host{view, {0, 0, 480, 270}};
    FakeCheckbox chkShuffleImg{"Shuffle pictures"};
    FakeCheckbox chkShuffleMusic{"Shuffle music"};
    FakeButton choosePictures{"Choose Pictures…"};
    FakeButton chooseMusic{"Choose Music…"};
    FakeButton playAllButton{"Play All"};
    FakeWindow window;
    AppDelegate app; // after the fakes: it drops its player before they go
};

// The names the layout wires the delegate by, and what a misspelling gives.
TEST(AppDelegateNames, KnowsEveryNameItIsWiredByAndNoOther) {
    // Both questions can be asked before launch and with no fake platform set up. Outlets and
    // actions are separate sets, so each name is also checked against the other one. Names match
    // exactly, capitals included: PlayAll is an action and playAll is not.
    const AppDelegate app;
    for (const char* outlet :
         {"ImgPain", "chkShuffleImg", "chkShuffleMusic", "window", "btnSelectImage",
          "btnSelectMusic", "btnPlayAll", "btnStopMusic", "btnCancel", "lblImgFolders",
          "lblMusicFolders", "stageText", "sldVolume", "chkAllAudio", "btnShowOptions"}) {
        EXPECT_TRUE(app.hasOutlet(outlet)) << outlet;
        EXPECT_FALSE(app.hasAction(outlet)) << outlet;
    }
    for (const char* action : {"SelectImage", "SelectMusic", "PlayAll", "onCheckShuffleImg",
                               "onCheckShuffleMusic", "CancelWalk", "StopMusic", "cancelOperation",
                               "onChangeVolume", "onCheckAllAudio", "ChooseShowOptions"}) {
        EXPECT_TRUE(app.hasAction(action)) << action;
        EXPECT_FALSE(app.hasOutlet(action)) << action;
    }
    for (const char* typo : {"btnPlayAl", "playAll", "", "imgPain"}) {
        EXPECT_FALSE(app.hasOutlet(typo)) << typo;
        EXPECT_FALSE(app.hasAction(typo)) << typo;
    }
}

TEST_F(AppDelegateTest, LaunchTurnsBothSwitchesOnHidesTheViewAndPlayAllDoesNothingYet) {
    launch();
    EXPECT_EQ(app.ImgPain(), &view);
    EXPECT_EQ(app.window(), &window);
    EXPECT_EQ(chkShuffleImg.state(), platform::Checkbox::kOn);
    EXPECT_EQ(chkShuffleMusic.state(), platform::Checkbox::kOn);
    EXPECT_TRUE(host.isHidden());
    EXPECT_THAT(fake.log.lines, IsEmpty());

    // Nothing is chosen and nothing is playing, so neither Play All nor quitting may leave a
    // trace: no log line, timer, audio output or panel.
    playAll();
    app.applicationWillTerminate();
    EXPECT_THAT(fake.log.lines, IsEmpty());
    EXPECT_TRUE(host.isHidden());
    EXPECT_EQ(fake.timers.createdCount(), 0u);
    EXPECT_EQ(fake.audio.created, 0);
    EXPECT_THAT(fake.choosers.panels, IsEmpty());
}

// The action also becomes the test's name, so it has to keep to letters, digits and underscores,
// as googletest demands of parameter names.
struct ChooserCase {
    const char* action;
    const char* title;
};

// Lets googletest name the case in its messages; without an operator in the struct's own namespace
// it would print the object's bytes.
std::ostream& operator<<(std::ostream& out, const ChooserCase& c) {
    return out << c.action;
}

class AppDelegateChooserTest : public AppDelegateTest,
                               public testing::WithParamInterface<ChooserCase> {};

// Runs for the picture and the music chooser alike. The second choice, /more and /pics, shows that
// nothing is merged: /music is gone, and /pics moves from first to second place, as the panel gave
// it.
TEST_P(AppDelegateChooserTest, CancelKeepsTheChoiceAndOkReplacesItWhollyInPanelOrder) {
    const ChooserCase& c = GetParam();
    launch();
    choose(c.action, FolderChooser::kOK, {"/pics", "/music"});
    EXPECT_THAT(fake.log.lines, ElementsAre("true: 1"));
    ASSERT_EQ(fake.choosers.panels.size(), 1u);
    EXPECT_EQ(fake.choosers.panels[0].title, c.title);
    EXPECT_TRUE(fake.choosers.panels[0].canChooseDirectories);
    EXPECT_TRUE(fake.choosers.panels[0].allowsMultipleSelection);
    EXPECT_TRUE(fake.choosers.panels[0].ran);

    choose(c.action, FolderChooser::kCancel);
    choose(c.action, 7); // neither OK nor Cancel: ignored
    // The unknown result 7 adds no line; the second line is from Cancel. The Play All that follows
    // still walks the first choice.
    EXPECT_THAT(fake.log.lines, ElementsAre("true: 1", "Cancel button was pressed."));
    fake.log.lines.clear();
    playAll();
    // Both kinds of walk log the same text, whether they look for pictures or for music, so one
    // expectation serves either action.
    EXPECT_THAT(linesStartingWith("GetAllJpg dir: "), ElementsAre("/pics", "/music"));

    choose(c.action, FolderChooser::kOK, {"/more", "/pics"});
    fake.log.lines.clear();
    playAll();
    EXPECT_THAT(linesStartingWith("GetAllJpg dir: "), ElementsAre("/more", "/pics"));
}

INSTANTIATE_TEST_SUITE_P(Panels, AppDelegateChooserTest,
                         testing::Values(ChooserCase{"SelectImage", "Choose Pictures"},
                                         ChooserCase{"SelectMusic", "Choose Music"}),
                         [](const auto& info) { return std::string(info.param.action); });

// The switches count at the moment of Play All, and this follows them through two rounds. First
// music is off and pictures on: 1.mp3 comes first and the pictures run c, a, b. Then music is on
// and pictures off: 3.mp3 comes first and the pictures run a, b, c.
TEST_F(AppDelegateTest, ShuffleSwitchesLogAndApplyFromTheNextPlayAllOnly) {
    launch();
    choose("SelectImage", FolderChooser::kOK, {"/pics"});
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    fake.log.lines.clear();

    toggle(chkShuffleMusic, "onCheckShuffleMusic");
    EXPECT_THAT(fake.log.lines, ElementsAre("onCheckShuffleMusic:NSOffstate"));
    playAll();
    EXPECT_THAT(linesStartingWith("set1stMusic path="), ElementsAre("/music/1.mp3"));
    EXPECT_THAT(slides(), ElementsAre("/pics/c.jpg"));

    // The running show keeps the order it started with.
    toggle(chkShuffleImg, "onCheckShuffleImg");
    EXPECT_EQ(fake.log.lines.back(), "onCheckShuffleImg:NSOffstate");
    // Two seconds bring the two pictures that follow the first one.
    fake.timers.advance(2.0);
    EXPECT_THAT(slides(), ElementsAre("/pics/c.jpg", "/pics/a.jpg", "/pics/b.jpg"));

    toggle(chkShuffleMusic, "onCheckShuffleMusic");
    EXPECT_EQ(fake.log.lines.back(), "onCheckShuffleMusic:NSOnstate");
    fake.log.lines.clear();
    playAll();
    EXPECT_THAT(linesStartingWith("set1stMusic path="), ElementsAre("/music/3.mp3"));
    fake.timers.advance(2.0);
    EXPECT_THAT(slides(), ElementsAre("/pics/a.jpg", "/pics/b.jpg", "/pics/c.jpg"));
}

struct PlayCase {
    const char* name;
    bool pictures;
    bool music;
};

std::ostream& operator<<(std::ostream& out, const PlayCase& c) {
    return out << c.name;
}

class AppDelegatePlayAllTest : public AppDelegateTest,
                               public testing::WithParamInterface<PlayCase> {};

// Both switches are turned off so that the first file of each kind is known: a.jpg and 1.mp3. The
// pictures are chosen before the music, so the order checked at the end, music before pictures,
// can't come from the order of choosing.
TEST_P(AppDelegatePlayAllTest, StartsWhatWasChosenMusicFirst) {
    const PlayCase& c = GetParam();
    launch();
    toggle(chkShuffleImg, "onCheckShuffleImg");
    toggle(chkShuffleMusic, "onCheckShuffleMusic");
    if (c.pictures) {
        choose("SelectImage", FolderChooser::kOK, {"/pics"});
    }
    if (c.music) {
        choose("SelectMusic", FolderChooser::kOK, {"/music"});
    }
    fake.log.lines.clear();
    playAll();

    // With music alone the view stays hidden, the screen is not taken over and the pointer stays
    // visible.
    EXPECT_EQ(host.isHidden(), !c.pictures);
    EXPECT_EQ(host.isInFullScreenMode(), c.pictures);
    EXPECT_EQ(fake.pointer.hidden, c.pictures);
    EXPECT_EQ(slides(),
              c.pictures ? std::vector<std::string>{"/pics/a.jpg"} : std::vector<std::string>{});
    // The number in a Play is the index of the audio output that played the track, counted from 0
    // in the order the outputs were created.
    const std::vector<Play> expectedPlays =
        c.music ? std::vector<Play>{{0, "/music/1.mp3"}} : std::vector<Play>{};
    EXPECT_EQ(fake.audio.plays, expectedPlays);
    EXPECT_EQ(fake.audio.created, c.music ? 1 : 0);
    if (c.pictures && c.music) {
        EXPECT_LT(firstLine("GetAllJpg dir: /music"), firstLine("GetAllJpg dir: /pics"));
        EXPECT_LT(firstLine("set1stMusic path="), firstLine("drawRect path:"));
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, AppDelegatePlayAllTest,
                         testing::Values(PlayCase{"pictures_only", true, false},
                                         PlayCase{"music_only", false, true},
                                         PlayCase{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows the handover from one player to the next. Output 0 plays 1.mp3; the second Play All
// cancels it, which makes it start 2.mp3 and log that path. Only then is /more walked and output 1
// created for x.mp3.
TEST_F(AppDelegateTest, PlayAllAgainWhileMusicPlaysCancelsAndReplacesThePlayer) {
    launch();
    toggle(chkShuffleMusic, "onCheckShuffleMusic");
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    playAll();
    ASSERT_EQ(fake.audio.playing(), fake.audio.outputs.at(0));

    choose("SelectMusic", FolderChooser::kOK, {"/more"});
    fake.log.lines.clear();
    playAll();

    // The old player's cancel moves it to its next track before it is dropped.
    EXPECT_THAT(fake.log.lines, ElementsAre("stop path=/music/2.mp3", "GetAllJpg dir: /more",
                                            "set1stMusic path=/more/x.mp3"));
    EXPECT_THAT(fake.audio.plays, ElementsAre(Play{0, "/music/1.mp3"}, Play{0, "/music/2.mp3"},
                                              Play{1, "/more/x.mp3"}));
    // The slot of a dropped output becomes null instead of being removed, so the new output keeps
    // index 1.
    EXPECT_EQ(fake.audio.outputs.at(0), nullptr);
    EXPECT_EQ(fake.audio.playing(), fake.audio.outputs.at(1));
}

// A "stop path=" line names the track moved to, not the one that ended. The first one here comes
// from 1.mp3 ending and names 2.mp3; quitting adds a second that names 3.mp3.
TEST_F(AppDelegateTest, QuittingWhileATrackPlaysMovesToTheNextTrack) {
    launch();
    toggle(chkShuffleMusic, "onCheckShuffleMusic");
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    playAll();
    // A track ends in two steps: finish() ends it on the fake output, and deliverPending() brings
    // the notice to the player, which then moves on.
    fake.audio.playing()->finish();
    fake.audio.deliverPending();
    ASSERT_THAT(linesStartingWith("stop path="), ElementsAre("/music/2.mp3"));

    app.applicationWillTerminate();
    EXPECT_THAT(linesStartingWith("stop path="), ElementsAre("/music/2.mp3", "/music/3.mp3"));
    EXPECT_EQ(fake.audio.plays.back(), (Play{0, "/music/3.mp3"}));
}

TEST_F(AppDelegateTest, QuittingAfterTheLastTrackDoesNothing) {
    launch();
    toggle(chkShuffleMusic, "onCheckShuffleMusic");
    choose("SelectMusic", FolderChooser::kOK, {"/more"});
    playAll();
    // /more holds two tracks, so two endings use up the list. Each turn needs an output that is
    // playing, x.mp3 and then y.mp3; a third turn would call finish() on null.
    for (int i = 0; i < 2; ++i) {
        fake.audio.playing()->finish();
        fake.audio.deliverPending();
    }
    ASSERT_EQ(fake.audio.playing(), nullptr);
    const auto logged = fake.log.lines.size();
    app.applicationWillTerminate();
    EXPECT_EQ(fake.log.lines.size(), logged);
}

// --- the command line and what is remembered between runs ---

struct OptionsCase {
    const char* name;
    platform::LaunchOptions options;
    std::vector<std::string> slides;      // drawn once the options are applied
    std::vector<std::string> firstTracks; // "set1stMusic path=" lines
    int pictureBox;                       // the switches' states after
    int musicBox;
};

std::ostream& operator<<(std::ostream& out, const OptionsCase& c) {
    return out << c.name;
}

class AppDelegateOptionsTest : public AppDelegateTest,
                               public testing::WithParamInterface<OptionsCase> {};

// Launch finds /shots and /more remembered, and the options come on top of them. They set the
// boxes without sending the boxes' actions, which is why no "onCheck" line may appear.
TEST_P(AppDelegateOptionsTest, ChooseSetTheSwitchesSilentlyAndPlayWhatWasGiven) {
    const OptionsCase& c = GetParam();
    for (const char* path : {"/shots/d.jpg", "/shots/e.jpg"}) {
        fake.files.addFile(path);
        fake.images.sizes[path] = {64, 48};
    }
    // Last run's choice, offered again at launch.
    fake.settings.values["chosen/pictures"] = {"/shots"};
    fake.settings.values["chosen/music"] = {"/more"};
    launch();
    app.applicationOpenOptions(c.options);

    EXPECT_THAT(linesStartingWith("onCheck"), IsEmpty());
    EXPECT_EQ(chkShuffleImg.state(), c.pictureBox);
    EXPECT_EQ(chkShuffleMusic.state(), c.musicBox);
    EXPECT_EQ(slides(), c.slides);
    EXPECT_EQ(linesStartingWith("set1stMusic path="), c.firstTracks);
    EXPECT_EQ(host.isInFullScreenMode(), !c.slides.empty());
}

using platform::Checkbox;
using platform::LaunchOptions;

// The first five values of each LaunchOptions are picture folders, music folders, picture shuffle,
// music shuffle and play; they are set by position, so their order has to match the struct. A
// folder given for one kind lets the other kind's offered folder play too: pictures_play draws
// a.jpg and also starts x.mp3 from the remembered /more. In play_without_folders nothing is given,
// so nothing starts although both kinds are on offer.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, AppDelegateOptionsTest,
    testing::Values(
        // Given folders replace the offered ones; the other kind stays offered.
        OptionsCase{
            "pictures_play",
            LaunchOptions{
                {"/pics"}, {}, false, false, true, std::nullopt, std::nullopt, {}, std::nullopt},
            {"/pics/a.jpg"},
            {"/more/x.mp3"},
            Checkbox::kOff,
            Checkbox::kOff},
        OptionsCase{
            "music_play",
            LaunchOptions{
                {}, {"/music"}, false, false, true, std::nullopt, std::nullopt, {}, std::nullopt},
            {"/shots/d.jpg"},
            {"/music/1.mp3"},
            Checkbox::kOff,
            Checkbox::kOff},
        // A switch not named keeps the launch's on.
        OptionsCase{"one_switch",
                    LaunchOptions{{},
                                  {"/music"},
                                  false,
                                  std::nullopt,
                                  true,
                                  std::nullopt,
                                  std::nullopt,
                                  {},
                                  std::nullopt},
                    {"/shots/d.jpg"},
                    {"/music/3.mp3"},
                    Checkbox::kOff,
                    Checkbox::kOn},
        // The switches as set, the shuffle drawing 2 each time: A B C -> C A B.
        OptionsCase{"shuffled_play",
                    LaunchOptions{{"/pics"},
                                  {"/music"},
                                  true,
                                  true,
                                  true,
                                  std::nullopt,
                                  std::nullopt,
                                  {},
                                  std::nullopt},
                    {"/pics/c.jpg"},
                    {"/music/3.mp3"},
                    Checkbox::kOn,
                    Checkbox::kOn},
        // Without --play nothing starts.
        OptionsCase{"no_play",
                    LaunchOptions{{"/pics"},
                                  {"/music"},
                                  false,
                                  false,
                                  false,
                                  std::nullopt,
                                  std::nullopt,
                                  {},
                                  std::nullopt},
                    {},
                    {},
                    Checkbox::kOff,
                    Checkbox::kOff},
        // --play alone, as the menu entry starts it: the offered folders wait.
        OptionsCase{
            "play_without_folders",
            LaunchOptions{
                {}, {}, false, std::nullopt, true, std::nullopt, std::nullopt, {}, std::nullopt},
            {},
            {},
            Checkbox::kOff,
            Checkbox::kOn}),
    [](const auto& info) { return std::string(info.param.name); });

// Folders from the command line are stored just as a panel's choice is. Play is false, so no
// folder is walked until the Play All below; then the music comes first and the picture folders
// follow in the order given.
TEST_F(AppDelegateTest, OptionsStartFromTheLaunchStateAndChoicesAreRemembered) {
    launch();
    app.applicationOpenOptions(LaunchOptions{{"/pics", "/more"},
                                             {"/music"},
                                             false,
                                             false,
                                             false,
                                             std::nullopt,
                                             std::nullopt,
                                             {},
                                             std::nullopt});
    EXPECT_THAT(fake.settings.paths("chosen/pictures"), ElementsAre("/pics", "/more"));
    EXPECT_THAT(fake.settings.paths("chosen/music"), ElementsAre("/music"));
    playAll();
    EXPECT_THAT(linesStartingWith("GetAllJpg dir: "), ElementsAre("/music", "/pics", "/more"));
}

TEST_F(AppDelegateTest, PanelsRememberWhatTheyChoseAndCancelKeepsIt) {
    launch();
    choose("SelectImage", FolderChooser::kOK, {"/pics", "/more"});
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    choose("SelectImage", FolderChooser::kCancel);
    EXPECT_THAT(fake.settings.paths("chosen/pictures"), ElementsAre("/pics", "/more"));
    EXPECT_THAT(fake.settings.paths("chosen/music"), ElementsAre("/music"));
    // Each OK writes once and Cancel writes nothing, so three panels leave two writes.
    EXPECT_EQ(fake.settings.writes, 2);
}

// Launch drops from each list what is no longer a folder, logs each one dropped, pictures before
// music, and stores the shortened lists. Of /gone, /pics and /pics/a.jpg only /pics stays; the
// fake files know it as a folder from the files added beneath it.
TEST_F(AppDelegateTest, LaunchOffersTheLastChoiceWithoutTheFoldersThatHaveGone) {
    fake.settings.values["chosen/pictures"] = {"/gone", "/pics", "/pics/a.jpg"};
    fake.settings.values["chosen/music"] = {"/also-gone"};
    launch();
    // A file in place of a folder counts as gone too.
    EXPECT_THAT(fake.log.lines, ElementsAre("Remembered folder is gone: /gone",
                                            "Remembered folder is gone: /pics/a.jpg",
                                            "Remembered folder is gone: /also-gone"));
    EXPECT_THAT(fake.settings.paths("chosen/pictures"), ElementsAre("/pics"));
    EXPECT_THAT(fake.settings.paths("chosen/music"), IsEmpty());
    EXPECT_EQ(chkShuffleImg.state(), Checkbox::kOn);
    EXPECT_EQ(chkShuffleMusic.state(), Checkbox::kOn);
    EXPECT_TRUE(host.isHidden());
    fake.log.lines.clear();
    playAll();
    // Only the pictures are left to play.
    EXPECT_THAT(linesStartingWith("GetAllJpg dir: "), ElementsAre("/pics"));
    EXPECT_EQ(fake.audio.created, 0);
}

} // namespace

// --- the window around the walks: progress, findings, cancelling, music status ---

namespace {

// A button that also keeps what the app does to it. It starts enabled and visible, so when a test
// finds it off or hidden, the app has made it so.
class FakePushButton : public platform::Button {
public:
    explicit FakePushButton(std::string title) : m_title(std::move(title)) {}
    std::string title() const override { return m_title; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool isEnabled() const override { return m_enabled; }
    void setHidden(bool hidden) override { m_hidden = hidden; }
    bool isHidden() const override { return m_hidden; }
    // Counts instead of setting a flag, so a test can see that the focus was taken just once.
    void takeFocus() override { ++focused; }
    int focused = 0;

private:
    std::string m_title;
    bool m_enabled = true;
    bool m_hidden = false;
};

// The starting text is one that no test expects, so a label the app failed to fill shows up as a
// mismatch.
class FakeLabel : public platform::Label {
public:
    void setStringValue(const std::string& text) override { m_text = text; }
    std::string stringValue() const override { return m_text; }
    void setToolTip(const std::string& text) override { m_toolTip = text; }
    std::string toolTip() const override { return m_toolTip; }

private:
    std::string m_text = "as the layout says";
    std::string m_toolTip;
};

// The whole window wired, the walks handed to the background double, which
// the test steps.
class AppDelegateWindowTest : public AppDelegateTest {
protected:
    // From here on the walks wait for the test: runWork() does a task's work, deliverProgress()
    // and deliverAnswers() hand its results to the app, and finishAll() carries on to the end,
    // including tasks that an answer starts. The readme makes /empty a folder that exists and yet
    // holds neither pictures nor music.
    AppDelegateWindowTest() {
        fake.useBackgroundWork();
        fake.files.addFile("/empty/readme.txt");
        fake.random.values = {0};
    }

    // The extra outlets go in before launch() so that the texts and button states it sets can
    // reach them. Both switches are then clicked off, which leaves two lines in the log; tests
    // that check the whole log clear it afterwards.
    void launchWindow() {
        app.connectOutlet("btnSelectImage", &selectImage);
        app.connectOutlet("btnSelectMusic", &selectMusic);
        app.connectOutlet("btnPlayAll", &playAllPush);
        app.connectOutlet("btnStopMusic", &stopMusic);
        app.connectOutlet("btnCancel", &cancel);
        app.connectOutlet("lblImgFolders", &imgFolders);
        app.connectOutlet("lblMusicFolders", &musicFolders);
        app.connectOutlet("stageText", &stage);
        launch();
        toggle(chkShuffleImg, "onCheckShuffleImg");
        toggle(chkShuffleMusic, "onCheckShuffleMusic");
    }

    // Goes straight to the app and past the button's enabled state, so a press can be sent even
    // while Play All is off.
    void pressPlayAll() { app.performAction("PlayAll", &playAllPush); }

    // What a person can do while the walk runs.
    bool choicesLocked() const {
        return !selectImage.isEnabled() && !selectMusic.isEnabled() && !playAllPush.isEnabled() &&
               !cancel.isHidden();
    }
    // Leaves Play All out, because that button also depends on whether anything is chosen; tests
    // check it by itself.
    bool choicesOpen() const {
        return selectImage.isEnabled() && selectMusic.isEnabled() && cancel.isHidden();
    }

    FakePushButton selectImage{"Choose Pictures…"};
    FakePushButton selectMusic{"Choose Music…"};
    FakePushButton playAllPush{"Play All"};
    FakePushButton stopMusic{"Stop Music"};
    FakePushButton cancel{"Cancel"};
    FakeLabel imgFolders;
    FakeLabel musicFolders;
    FakeLabel stage;
};

// Goes through both walks one event at a time. The first task looks for music, and its answer
// starts the player and the second task, which looks for pictures; that one's answer starts the
// show. Until then the stage shows a running count and the choices stay locked.
TEST_F(AppDelegateWindowTest, WalksOneAfterTheOtherOffTheMainThreadSayingHowManySoFar) {
    launchWindow();
    choose("SelectImage", FolderChooser::kOK, {"/pics"});
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    fake.log.lines.clear();

    pressPlayAll();
    // Nothing walked on the press itself: the window is free.
    EXPECT_EQ(fake.background.started(), 1u);
    EXPECT_THAT(fake.log.lines, IsEmpty());
    EXPECT_TRUE(app.isLookingForFiles());
    EXPECT_TRUE(choicesLocked());
    EXPECT_TRUE(stopMusic.isHidden());
    EXPECT_EQ(stage.stringValue(), "Looking for music… 0 found");

    ASSERT_TRUE(fake.background.runWork());
    EXPECT_THAT(fake.background.reports, ElementsAre(1, 2, 3));
    // The worker reported 1, 2 and 3, but they arrive as one delivery: the text goes from 0
    // straight to the newest count.
    EXPECT_EQ(fake.background.deliverProgress(), 1);
    EXPECT_EQ(stage.stringValue(), "Looking for music… 3 found");
    EXPECT_TRUE(fake.audio.plays.empty());

    // The music's answer starts the first track, then the picture walk.
    EXPECT_EQ(fake.background.deliverAnswers(), 1);
    EXPECT_EQ(fake.background.started(), 2u);
    EXPECT_THAT(fake.audio.plays, ElementsAre(Play{0, "/music/1.mp3"}));
    EXPECT_EQ(stage.stringValue(), "Looking for pictures… 0 found");
    EXPECT_TRUE(choicesLocked());
    EXPECT_TRUE(host.isHidden());

    ASSERT_TRUE(fake.background.runWork());
    fake.background.deliverProgress();
    EXPECT_EQ(stage.stringValue(), "Looking for pictures… 3 found");
    fake.background.deliverAnswers();

    EXPECT_FALSE(app.isLookingForFiles());
    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_THAT(slides(), ElementsAre("/pics/a.jpg"));
    EXPECT_TRUE(choicesOpen());
    EXPECT_TRUE(playAllPush.isEnabled());
    // The findings take the first line and the music status the second.
    EXPECT_EQ(stage.stringValue(), "Found 3 pictures and 3 tracks.\nTrack 1 of 3: 1.mp3");
    // The same lines in the same order as a walk on the main thread gives.
    EXPECT_THAT(fake.log.lines,
                ElementsAre("GetAllJpg dir: /music", "set1stMusic path=/music/1.mp3",
                            "GetAllJpg dir: /pics", "acceptsFirstResponder", "becomeFirstResponder",
                            "drawRect path:/pics/a.jpg"));
}

// The first extra press comes during the music walk, the second during the picture walk, when a
// track is already playing. Neither may start a task or replace the player, so there are still two
// tasks, one output and one entry into full screen.
TEST_F(AppDelegateWindowTest, ASecondPlayAllDuringTheWalkIsIgnored) {
    launchWindow();
    choose("SelectImage", FolderChooser::kOK, {"/pics"});
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    pressPlayAll();
    pressPlayAll();
    fake.background.runWork();
    fake.background.deliverAnswers();
    pressPlayAll(); // during the picture walk
    fake.background.finishAll();

    EXPECT_EQ(fake.background.started(), 2u);
    EXPECT_EQ(fake.audio.created, 1);
    EXPECT_THAT(linesStartingWith("GetAllJpg dir: "), ElementsAre("/music", "/pics"));
    EXPECT_EQ(host.fullScreenEntries, 1);
}

// Cancelling is tried at two moments, during the music walk and during the picture walk, and in
// two ways, with the Cancel button as sender and with Esc, which has none.
struct CancelCase {
    const char* name;
    bool duringPictureWalk;
    const char* action; // the Cancel button's, or Esc's
};

std::ostream& operator<<(std::ostream& out, const CancelCase& c) {
    return out << c.name;
}

class AppDelegateCancelTest : public AppDelegateWindowTest,
                              public testing::WithParamInterface<CancelCase> {};

// During the picture walk the first track is already playing, so cancelling has to silence it as
// well; the stage then says the same as after a cancelled music walk. Silencing it logs nothing,
// not even a "stop path=" line.
TEST_P(AppDelegateCancelTest, StopsTheWalkAndStartsNothing) {
    const CancelCase& c = GetParam();
    launchWindow();
    choose("SelectImage", FolderChooser::kOK, {"/pics"});
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    pressPlayAll();
    // Finishes the music walk only. Its answer has started the track and the picture walk, which
    // is now the task to be cancelled.
    if (c.duringPictureWalk) {
        fake.background.runWork();
        fake.background.deliverAnswers();
        ASSERT_TRUE(fake.audio.playing());
    }
    fake.log.lines.clear();
    // Taken before the cancel, so that any folder the cancelled task still listed would show.
    const std::size_t listedBefore = fake.files.listed.size();

    app.performAction(c.action, c.action == std::string("CancelWalk") ? &cancel : nullptr);
    EXPECT_FALSE(app.isLookingForFiles());
    EXPECT_EQ(fake.background.cancelled(), 1u);
    // The worker finds its task cancelled: it lists nothing more, and its
    // answer never comes.
    fake.background.finishAll();
    EXPECT_EQ(fake.files.listed.size(), listedBefore);
    EXPECT_THAT(fake.log.lines, IsEmpty());
    // A cancelled music walk starts no picture walk, so the count stays at 1; in the picture cases
    // both had been started already.
    EXPECT_EQ(fake.background.started(), c.duringPictureWalk ? 2u : 1u);

    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(host.isInFullScreenMode());
    EXPECT_EQ(fake.timers.createdCount(), 0u);
    EXPECT_EQ(fake.audio.playing(), nullptr);
    EXPECT_TRUE(choicesOpen());
    EXPECT_TRUE(playAllPush.isEnabled());
    EXPECT_TRUE(stopMusic.isHidden());
    EXPECT_EQ(stage.stringValue(), "Cancelled: nothing was started.");

    // And the next Play All walks afresh.
    pressPlayAll();
    fake.background.finishAll();
    EXPECT_TRUE(host.isInFullScreenMode());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, AppDelegateCancelTest,
    testing::Values(CancelCase{"music_walk_cancel_button", false, "CancelWalk"},
                    CancelCase{"music_walk_esc", false, "cancelOperation"},
                    CancelCase{"picture_walk_cancel_button", true, "CancelWalk"},
                    CancelCase{"picture_walk_esc", true, "cancelOperation"}),
    [](const auto& info) { return std::string(info.param.name); });

// Null leaves that kind unchosen, while "/empty" is walked without a find. The stage has to tell
// them apart: an unchosen kind gets no line, an empty one gets its own "No ..." line.
struct FoundCase {
    const char* name;
    const char* pictures; // folder, or nullptr when none is chosen
    const char* music;
    const char* said;
    bool shows;
};

std::ostream& operator<<(std::ostream& out, const FoundCase& c) {
    return out << c.name;
}

class AppDelegateFoundTest : public AppDelegateWindowTest,
                             public testing::WithParamInterface<FoundCase> {};

TEST_P(AppDelegateFoundTest, SaysWhatTheWalksFound) {
    const FoundCase& c = GetParam();
    launchWindow();
    if (c.pictures) {
        choose("SelectImage", FolderChooser::kOK, {c.pictures});
    }
    if (c.music) {
        choose("SelectMusic", FolderChooser::kOK, {c.music});
    }
    pressPlayAll();
    fake.background.finishAll();
    EXPECT_EQ(stage.stringValue(), c.said);
    // With no picture the stage says so instead of going black full screen.
    EXPECT_EQ(host.isHidden(), !c.shows);
    // These are counts, not states, so even a short change to full screen and back would be
    // noticed when there is no show.
    EXPECT_EQ(fake.pointer.hides, c.shows ? 1 : 0);
    EXPECT_EQ(host.fullScreenEntries, c.shows ? 1 : 0);
    EXPECT_TRUE(choicesOpen());
}

// What was found comes first, then what was not, and the playing track last, as in
// music_no_pictures. With both kinds missing, the pictures are named before the music. one_of_each
// gives two files in place of folders, and neither walk finds anything in them.
INSTANTIATE_TEST_SUITE_P(
    Findings, AppDelegateFoundTest,
    testing::Values(FoundCase{"no_pictures", "/empty", nullptr,
                              "No pictures found in the chosen folders.", false},
                    FoundCase{"no_music", nullptr, "/empty",
                              "No MP3 files found in the chosen folders.", false},
                    FoundCase{"neither", "/empty", "/empty",
                              "No pictures found in the chosen folders.\n"
                              "No MP3 files found in the chosen folders.",
                              false},
                    FoundCase{"pictures_no_music", "/pics", "/empty",
                              "Found 3 pictures.\nNo MP3 files found in the chosen folders.", true},
                    FoundCase{"music_no_pictures", "/empty", "/more",
                              "Found 2 tracks.\nNo pictures found in the chosen folders.\n"
                              "Track 1 of 2: x.mp3",
                              false},
                    FoundCase{"one_of_each", "/pics/b.jpg", "/more/y.mp3",
                              "No pictures found in the chosen folders.\n"
                              "No MP3 files found in the chosen folders.",
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancel in the panel and OK with no folder both leave nothing chosen, so Play All stays off. The
// first real choice turns it on, music alone being enough, and gives it the focus once.
TEST_F(AppDelegateWindowTest, PlayAllIsOffUntilSomethingIsChosenAndTakesTheFocusAfterAChoice) {
    launchWindow();
    EXPECT_FALSE(playAllPush.isEnabled());
    EXPECT_TRUE(cancel.isHidden());
    EXPECT_TRUE(stopMusic.isHidden());
    EXPECT_EQ(stage.stringValue(), "Choose picture and music folders, then press Play All.");

    choose("SelectImage", FolderChooser::kCancel);
    EXPECT_FALSE(playAllPush.isEnabled());
    EXPECT_EQ(playAllPush.focused, 0);
    choose("SelectImage", FolderChooser::kOK, {});
    EXPECT_FALSE(playAllPush.isEnabled());

    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    EXPECT_TRUE(playAllPush.isEnabled());
    // Return presses the focused button: Play All, the next step.
    EXPECT_EQ(playAllPush.focused, 1);
}

struct FoldersCase {
    const char* name;
    std::vector<std::string> folders;
    const char* shown;
    const char* tip;
};

std::ostream& operator<<(std::ostream& out, const FoldersCase& c) {
    return out << c.name;
}

class AppDelegateFoldersTest : public AppDelegateWindowTest,
                               public testing::WithParamInterface<FoldersCase> {};

// The label has the last part of each folder's path, joined by commas in the order chosen, and the
// tool tip has the full paths, one to a line. So /b/Summer 2024, /a/Holidays and /c/d/e read
// "Summer 2024, Holidays, e".
TEST_P(AppDelegateFoldersTest, ShowsTheChosenFoldersInShortUnderTheirChooser) {
    const FoldersCase& c = GetParam();
    launchWindow();
    EXPECT_EQ(imgFolders.stringValue(), "No folders chosen");
    EXPECT_EQ(musicFolders.stringValue(), "No folders chosen");
    EXPECT_EQ(imgFolders.toolTip(), "");

    for (const char* action : {"SelectImage", "SelectMusic"}) {
        choose(action, FolderChooser::kOK, c.folders);
    }
    for (const FakeLabel* label : {&imgFolders, &musicFolders}) {
        EXPECT_EQ(label->stringValue(), c.shown);
        EXPECT_EQ(label->toolTip(), c.tip);
    }
    // The entry for choices made elsewhere than in a chooser.
    app.setChosenFolders(AppDelegate::Folders::Music, {"/x/Jazz"});
    // Setting one kind changes its own label and leaves the other as it was.
    EXPECT_EQ(musicFolders.stringValue(), "Jazz");
    EXPECT_EQ(imgFolders.stringValue(), c.shown);
}

// A trailing slash does not make an empty last part: /media/usb/ is shown as usb. The root, which
// has no last part, is shown as the slash itself. An OK with no folders leaves the text for no
// choice.
INSTANTIATE_TEST_SUITE_P(
    Lists, AppDelegateFoldersTest,
    testing::Values(
        FoldersCase{"one", {"/home/ann/Pictures"}, "Pictures", "/home/ann/Pictures"},
        FoldersCase{"several_in_order",
                    {"/b/Summer 2024", "/a/Holidays", "/c/d/e"},
                    "Summer 2024, Holidays, e",
                    "/b/Summer 2024\n/a/Holidays\n/c/d/e"},
        FoldersCase{"trailing_slash_and_root", {"/media/usb/", "/"}, "usb, /", "/media/usb/\n/"},
        // Bytes as they are: the window shows what is not UTF-8 lossily.
        FoldersCase{"not_utf8", {"/srv/caf\xe9"}, "caf\xe9", "/srv/caf\xe9"},
        FoldersCase{"none", {}, "No folders chosen", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With no pictures chosen the window stays up, and its stage says which track is on. The music
// ends here in three ways, by Stop Music, by Esc and by the last track running out, and each of
// them hides the Stop Music button.
TEST_F(AppDelegateWindowTest, MusicWithoutAShowSaysWhichTrackPlaysAndStops) {
    launchWindow();
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    pressPlayAll();
    fake.background.finishAll();
    EXPECT_EQ(stage.stringValue(), "Found 3 tracks.\nTrack 1 of 3: 1.mp3");
    EXPECT_FALSE(stopMusic.isHidden());

    fake.audio.playing()->finish();
    fake.audio.deliverPending();
    EXPECT_EQ(stage.stringValue(), "Found 3 tracks.\nTrack 2 of 3: 2.mp3");

    app.performAction("StopMusic", &stopMusic);
    EXPECT_EQ(fake.audio.playing(), nullptr);
    EXPECT_TRUE(stopMusic.isHidden());
    EXPECT_EQ(stage.stringValue(), "Found 3 tracks.");
    // This line comes from 1.mp3 ending, which moved on to 2.mp3. Stop Music neither moves to
    // another track nor logs a line.
    EXPECT_THAT(linesStartingWith("stop path="), ElementsAre("/music/2.mp3"));

    // Esc in the window stops it too; after the last track there is nothing
    // to stop.
    pressPlayAll();
    fake.background.finishAll();
    ASSERT_TRUE(fake.audio.playing());
    app.performAction("cancelOperation", nullptr);
    EXPECT_EQ(fake.audio.playing(), nullptr);
    EXPECT_TRUE(stopMusic.isHidden());

    pressPlayAll();
    fake.background.finishAll();
    // Play All has begun the list again at track 1, so it takes three endings to run out of
    // tracks.
    for (int i = 0; i < 3; ++i) {
        fake.audio.playing()->finish();
        fake.audio.deliverPending();
    }
    EXPECT_EQ(fake.audio.playing(), nullptr);
    EXPECT_TRUE(stopMusic.isHidden());
    EXPECT_EQ(stage.stringValue(), "Found 3 tracks.");
}

// --- the order by date: the dates read after the walk, in the background ---

class AppDelegateDateOrderTest : public AppDelegateWindowTest {
protected:
    // Sets the order through options without folders or play, so nothing starts yet. The switches
    // stay off as launchWindow() left them, which matters because a shuffled show reads no dates
    // for its order. The log is cleared last, so it holds nothing from before Play All.
    void launchByDate() {
        launchWindow();
        platform::LaunchOptions options;
        options.show.order = platform::SlideOrder::Date;
        app.applicationOpenOptions(options);
        choose("SelectImage", FolderChooser::kOK, {"/pics"});
        fake.log.lines.clear();
    }
};

// The dates 100, 200 and 300 put b first, then c, then a, while the walk finds a first, so the
// first slide tells the two orders apart. It takes two tasks: the walk, and then the reading of
// dates, whose answer starts the show.
TEST_F(AppDelegateDateOrderTest, ReadsTheDatesAfterTheWalkSayingHowManyThenShowsTheOldestFirst) {
    fake.dates.dates = {{"/pics/a.jpg", 300}, {"/pics/b.jpg", 100}, {"/pics/c.jpg", 200}};
    launchByDate();
    pressPlayAll();
    ASSERT_TRUE(fake.background.runWork());
    fake.background.deliverAnswers();
    // The walk's answer starts the reading of the dates, off the main thread.
    EXPECT_EQ(fake.background.started(), 2u);
    EXPECT_TRUE(fake.dates.read.empty());
    EXPECT_EQ(stage.stringValue(), "Reading dates… 0 of 3");
    EXPECT_TRUE(choicesLocked());
    EXPECT_TRUE(host.isHidden());

    ASSERT_TRUE(fake.background.runWork());
    fake.background.deliverProgress();
    EXPECT_EQ(stage.stringValue(), "Reading dates… 3 of 3");
    fake.background.deliverAnswers();
    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_THAT(slides(), ElementsAre("/pics/b.jpg"));
    EXPECT_EQ(stage.stringValue(), "Found 3 pictures.");
    EXPECT_TRUE(choicesOpen());
    // Reading the dates adds no line of its own between the walk and the start of the show.
    EXPECT_THAT(fake.log.lines, ElementsAre("GetAllJpg dir: /pics", "acceptsFirstResponder",
                                            "becomeFirstResponder", "drawRect path:/pics/b.jpg"));
}

TEST_F(AppDelegateDateOrderTest, CountsInThousandsAndACancelStartsNothing) {
    // These come on top of the three pictures the fixture has put in /pics, and the walk goes into
    // subfolders: 5000 + 3 = 5003, shown with a comma at the thousands.
    for (int i = 0; i < 5000; ++i) {
        fake.files.addFile("/pics/many/" + std::to_string(i) + ".jpg");
    }
    launchByDate();
    pressPlayAll();
    fake.background.runWork();
    fake.background.deliverAnswers();
    EXPECT_EQ(stage.stringValue(), "Reading dates… 0 of 5,003");

    // The walk has already given its answer, so the one task cancelled is the reading of dates,
    // which has been started but not yet run.
    app.performAction("cancelOperation", nullptr);
    EXPECT_EQ(fake.background.cancelled(), 1u);
    fake.background.finishAll();
    // The reading saw its cancel before its first file.
    EXPECT_TRUE(fake.dates.read.empty());
    EXPECT_TRUE(host.isHidden());
    EXPECT_THAT(slides(), IsEmpty());
    EXPECT_EQ(stage.stringValue(), "Cancelled: nothing was started.");
    EXPECT_TRUE(choicesOpen());
}

// Captions that name the date read the dates taken, shuffled or not, and
// leave the show in its own order.
TEST_F(AppDelegateDateOrderTest, DateCaptionsReadTheDatesAndKeepTheOrder) {
    fake.dates.dates = {{"/pics/a.jpg", 300}, {"/pics/b.jpg", 100}, {"/pics/c.jpg", 200}};
    launchWindow();
    platform::LaunchOptions options;
    options.show.caption = platform::Caption::Both;
    app.applicationOpenOptions(options);
    choose("SelectImage", FolderChooser::kOK, {"/pics"});
    // Turns the shuffle back on, since launchWindow() turned it off. With draws of 2 the show
    // begins with c; had the dates set the order, b with 100 would come first.
    toggle(chkShuffleImg, "onCheckShuffleImg");
    fake.random.values = {2};
    pressPlayAll();
    fake.background.finishAll();
    EXPECT_EQ(fake.dates.read.size(), 3u);
    EXPECT_THAT(slides(), ElementsAre("/pics/c.jpg"));
    EXPECT_EQ(captionDate("/pics/b.jpg"), 100);
}

// Shuffled, the show is shuffled whatever its order: no date is read for it.
TEST_F(AppDelegateDateOrderTest, AShuffledShowReadsNoDates) {
    launchByDate();
    toggle(chkShuffleImg, "onCheckShuffleImg");
    fake.random.values = {2};
    pressPlayAll();
    fake.background.finishAll();
    // The one task is the walk; a reading of dates would have been a second.
    EXPECT_EQ(fake.background.started(), 1u);
    EXPECT_TRUE(fake.dates.read.empty());
    EXPECT_THAT(slides(), ElementsAre("/pics/c.jpg"));
}

// The volume: remembered from the window and the show's keys, taken for one
// run from the command line, and the same everywhere it shows.
class AppDelegateVolumeTest : public AppDelegateTest {
protected:
    // An empty optional stands for a run with nothing stored, which is not the same as a stored
    // text that can't be used. The slider is connected before launch so that launch can set it to
    // the remembered volume.
    void launchWith(std::optional<std::string> remembered) {
        if (remembered) {
            fake.settings.setValue("sound/volume", *remembered);
        }
        app.connectOutlet("sldVolume", &slider);
        launch();
    }
    // The value is set before the action goes out, because the app takes the slider's value when
    // the action arrives.
    void moveSlider(int value) {
        slider.setIntValue(value);
        app.performAction("onChangeVolume", &slider);
    }
    // Goes to the view, as a key pressed during a show does; a change of volume has to reach the
    // app from there.
    void key(platform::Key which) { view.keyDown({which, platform::kNoModifier, {}}); }
    std::optional<std::string> kept() const { return fake.settings.value("sound/volume"); }

    FakeSlider slider;
};

struct RememberedCase {
    const char* name;
    std::optional<std::string> stored;
    int volume;
};

class AppDelegateRememberedVolumeTest : public AppDelegateVolumeTest,
                                        public testing::WithParamInterface<RememberedCase> {};

// The volume runs from 0 to 100 in the app and the slider and from 0 to 1 in the sound: a stored
// "40" gives 40 in the first two and 0.4 in the third. A number above 100 is brought down to 100,
// and text that is no number counts as full.
TEST_P(AppDelegateRememberedVolumeTest, LaunchSetsTheRememberedVolumeOrFull) {
    launchWith(GetParam().stored);
    EXPECT_EQ(app.volume(), GetParam().volume);
    EXPECT_EQ(slider.intValue(), GetParam().volume);
    EXPECT_DOUBLE_EQ(fake.audio.volume, GetParam().volume / 100.0);
    // Launching writes nothing back.
    EXPECT_EQ(kept(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Settings, AppDelegateRememberedVolumeTest,
                         testing::Values(RememberedCase{"none", std::nullopt, 100},
                                         RememberedCase{"kept", "40", 40},
                                         RememberedCase{"silent", "0", 0},
                                         RememberedCase{"above_full", "250", 100},
                                         RememberedCase{"not_a_number", "loud", 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// The slider stores 70. The command line's 20 applies but leaves "70" stored. The first key press
// then works from the 20 in use, and 20 + 5 = 25 is what gets stored.
TEST_F(AppDelegateVolumeTest, TheWindowAndTheKeysAreRememberedTheCommandLineIsNot) {
    launchWith("40");
    moveSlider(70);
    EXPECT_DOUBLE_EQ(fake.audio.volume, 0.7);
    EXPECT_EQ(kept(), "70");

    platform::LaunchOptions options;
    options.volume = 20;
    app.applicationOpenOptions(options);
    EXPECT_DOUBLE_EQ(fake.audio.volume, 0.2);
    EXPECT_EQ(slider.intValue(), 20);
    EXPECT_EQ(kept(), "70");

    // Up and Down steer it during a show, in steps of 5, within 0 to 100.
    choose("SelectImage", FolderChooser::kOK, {"/pics"});
    playAll();
    key(platform::Key::Up);
    EXPECT_EQ(app.volume(), 25);
    EXPECT_EQ(slider.intValue(), 25);
    EXPECT_EQ(kept(), "25");
    // Five presses bring 25 down to 0, and the other five must leave it there.
    for (int i = 0; i < 10; ++i) {
        key(platform::Key::Down);
    }
    EXPECT_EQ(app.volume(), 0);
    EXPECT_DOUBLE_EQ(fake.audio.volume, 0.0);
    // Keys leave no line of their own beyond the view's.
    EXPECT_THAT(linesStartingWith("Key Down"), testing::SizeIs(11));
}

TEST_F(AppDelegateVolumeTest, ReplayGainIsAskedOfTheSoundOnlyWhenGiven) {
    launchWith(std::nullopt);
    app.applicationOpenOptions({});
    EXPECT_EQ(fake.audio.replayGain, platform::ReplayGain::Off);
    platform::LaunchOptions options;
    options.replayGain = platform::ReplayGain::Album;
    app.applicationOpenOptions(options);
    EXPECT_EQ(fake.audio.replayGain, platform::ReplayGain::Album);
}

// Stop Music and quitting fade the track that sounds out; the lines and the
// next track at quit stay as they were.
TEST_F(AppDelegateTest, StopMusicAndQuittingFadeTheSoundingTrackOut) {
    launch();
    toggle(chkShuffleMusic, "onCheckShuffleMusic");
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    playAll();
    app.performAction("StopMusic", nullptr);
    EXPECT_THAT(fake.audio.fades, ElementsAre(std::pair<std::string, bool>{"/music/1.mp3", true}));
    EXPECT_EQ(fake.audio.playing(), nullptr);

    // Begins the list again, so both fades name 1.mp3. Quitting also moves on to 2.mp3, which
    // gives the single "stop path=" line; Stop Music gave none.
    playAll();
    app.applicationWillTerminate();
    EXPECT_THAT(fake.audio.fades, ElementsAre(std::pair<std::string, bool>{"/music/1.mp3", true},
                                              std::pair<std::string, bool>{"/music/1.mp3", true}));
    EXPECT_THAT(linesStartingWith("stop path="), ElementsAre("/music/2.mp3"));
}

} // namespace

// "All audio formats": every audio file plays, not MP3 alone; the switch is
// remembered for the next run, where the command line's --all-audio holds
// for its run only.
class AppDelegateAllAudioTest : public AppDelegateWindowTest {
protected:
    // Of these five files one is an MP3, four are audio, and the playlist must not be counted
    // either way. The number of tracks found, 1 or 4, thus says which kind of walk was made.
    AppDelegateAllAudioTest() {
        for (const char* path :
             {"/mixed/a.flac", "/mixed/b.mp3", "/mixed/c.ogg", "/mixed/d.m4a", "/mixed/list.m3u"}) {
            fake.files.addFile(path);
        }
    }
    // The checkbox is connected before launch because launch sets it from what was remembered.
    void launchWithSwitch() {
        app.connectOutlet("chkAllAudio", &chkAllAudio);
        launchWindow();
    }
    FakeCheckbox chkAllAudio{"All audio formats"};
};

// The folder is chosen once and walked twice: a click on the switch counts from the next Play All,
// without a new choice. The switch is stored as "on" when set, and turning it off leaves nothing
// stored.
TEST_F(AppDelegateAllAudioTest, SwitchWalksEveryFormatAndIsRemembered) {
    launchWithSwitch();
    EXPECT_EQ(chkAllAudio.state(), Checkbox::kOff);
    choose("SelectMusic", FolderChooser::kOK, {"/mixed"});
    pressPlayAll();
    fake.background.finishAll();
    EXPECT_EQ(stage.stringValue(), "Found 1 track.\nTrack 1 of 1: b.mp3");

    fake.log.lines.clear();
    toggle(chkAllAudio, "onCheckAllAudio");
    EXPECT_THAT(fake.log.lines, ElementsAre("onCheckAllAudio:NSOnstate"));
    EXPECT_THAT(fake.settings.paths("choices/all-audio"), ElementsAre("on"));
    // b.mp3 is still playing, so this Play All also replaces the player; the last entry in plays
    // is then the new player's first track.
    pressPlayAll();
    fake.background.finishAll();
    EXPECT_EQ(stage.stringValue(), "Found 4 tracks.\nTrack 1 of 4: a.flac");
    EXPECT_EQ(fake.audio.plays.back().second, "/mixed/a.flac");

    toggle(chkAllAudio, "onCheckAllAudio");
    EXPECT_THAT(fake.settings.paths("choices/all-audio"), IsEmpty());
}

// With all formats on, the stage speaks of music files instead of MP3 files when it finds none.
TEST_F(AppDelegateAllAudioTest, RememberedSwitchIsOnAtLaunchAndSaysNoMusicFiles) {
    fake.settings.values["choices/all-audio"] = {"on"};
    launchWithSwitch();
    EXPECT_EQ(chkAllAudio.state(), Checkbox::kOn);
    choose("SelectMusic", FolderChooser::kOK, {"/empty"});
    pressPlayAll();
    fake.background.finishAll();
    EXPECT_EQ(stage.stringValue(), "No music files found in the chosen folders.");
}

TEST_F(AppDelegateAllAudioTest, CommandLineHoldsForItsRunOnly) {
    launchWithSwitch();
    platform::LaunchOptions options;
    options.musicFolders = {"/mixed"};
    options.allAudio = true;
    options.play = true;
    // Taken just before the options are applied, so that the growth checked below comes from them
    // and not from the launch.
    const int writes = fake.settings.writes;
    app.applicationOpenOptions(options);
    fake.background.finishAll();
    EXPECT_EQ(chkAllAudio.state(), Checkbox::kOn);
    EXPECT_EQ(stage.stringValue(), "Found 4 tracks.\nTrack 1 of 4: a.flac");
    // The folders are remembered as always; the switch is not.
    EXPECT_GT(fake.settings.writes, writes);
    EXPECT_THAT(fake.settings.paths("choices/all-audio"), IsEmpty());
}

// The first tag is the title and the second the artist; the other two do not appear in the
// expected texts.
struct TagsCase {
    const char* name;
    platform::TrackTags tags;
    const char* said;
};

std::ostream& operator<<(std::ostream& out, const TagsCase& c) {
    return out << c.name;
}

class AppDelegateTagsTest : public AppDelegateWindowTest,
                            public testing::WithParamInterface<TagsCase> {};

// The music status names the track by its tags once the decoder has read
// them, and by its file name until then or without them.
TEST_P(AppDelegateTagsTest, StatusNamesTheTrackByItsTags) {
    const TagsCase& c = GetParam();
    launchWindow();
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    pressPlayAll();
    fake.background.finishAll();
    EXPECT_EQ(stage.stringValue(), "Found 3 tracks.\nTrack 1 of 3: 1.mp3");
    ASSERT_NE(fake.audio.playing(), nullptr);
    fake.audio.playing()->tellTags(c.tags);
    EXPECT_EQ(stage.stringValue(), std::string("Found 3 tracks.\nTrack 1 of 3: ") + c.said);
    // The next track starts with its own name, not the last one's tags.
    fake.audio.playing()->finish();
    fake.audio.deliverPending();
    EXPECT_EQ(stage.stringValue(), "Found 3 tracks.\nTrack 2 of 3: 2.mp3");
}

// An artist without a title is not enough to name a track, so artist_only falls back to the file
// name, as a track with no tags does. A title without an artist is shown by itself.
INSTANTIATE_TEST_SUITE_P(Tags, AppDelegateTagsTest,
                         testing::Values(TagsCase{"artist_and_title",
                                                  {"So What", "Miles Davis", "Kind of Blue", 0},
                                                  "Miles Davis \xe2\x80\x93 So What"},
                                         TagsCase{"title_only", {"So What", "", "", 0}, "So What"},
                                         TagsCase{
                                             "artist_only", {"", "Miles Davis", "", 0}, "1.mp3"},
                                         TagsCase{"none", {}, "1.mp3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Name order runs across folders by file name alone; the picture shuffle,
// when on, shuffles that order; the command line's options reach the show.
TEST_F(AppDelegateTest, NameOrderAcrossFoldersThenTheShuffleWhenOn) {
    // The names are compared without regard to case and with their digits taken as numbers, which
    // gives img1, img2, IMG3, img10. A plain comparison of characters would put IMG3 first and
    // img10 before img2.
    for (const char* path :
         {"/named/z/img10.jpg", "/named/a/IMG3.jpg", "/named/img2.jpg", "/named/m/img1.jpg"}) {
        fake.files.addFile(path);
        fake.images.sizes[path] = {64, 48};
    }
    for (const bool shuffle : {false, true}) {
        fake.log.lines.clear();
        // Launching the same app again turns the switches back on; the options then set the
        // picture switch to what this round needs.
        launch();
        LaunchOptions options;
        options.pictureFolders = {"/named"};
        options.shufflePictures = shuffle;
        options.play = true;
        options.show.order = platform::SlideOrder::Name;
        options.show.interval = 2;
        app.applicationOpenOptions(options);
        EXPECT_EQ(ImagePain::showOptions().interval, 2);
        // Four pictures at 2 s each fill the 8 s, so the whole order is in the log.
        fake.timers.advance(8);
        // The shuffled order is what swapping each place in turn with index 2 makes of the name
        // order: 1 2 3 10, then 3 2 1 10, then 3 1 2 10, no change at the third, and 3 1 10 2.
        if (shuffle) {
            // With every draw 2 the walk's shuffle turns 1 2 3 10 into 3 1 10 2.
            EXPECT_THAT(slides(), ElementsAre("/named/a/IMG3.jpg", "/named/m/img1.jpg",
                                              "/named/z/img10.jpg", "/named/img2.jpg"));
        } else {
            EXPECT_THAT(slides(), ElementsAre("/named/m/img1.jpg", "/named/img2.jpg",
                                              "/named/a/IMG3.jpg", "/named/z/img10.jpg"));
        }
    }
}

// What the window sets is remembered for the next run; what the command
// line gives holds over it for its run alone, and the stage says both.
TEST_F(AppDelegateWindowTest, ShowOptionsRememberedFromTheWindowOnlyAndTheHintFollows) {
    // "sideways" is no known order, so the order falls back to the walk's, while the values beside
    // it are still taken.
    fake.settings.texts = {{"show/interval", "2.5"},
                           {"show/caption", "name"},
                           {"show/order", "sideways"},
                           {"show/loop", "true"}};
    launchWindow();
    EXPECT_EQ(AppDelegate::chosenShowOptions().interval, 2.5);
    EXPECT_EQ(AppDelegate::chosenShowOptions().order, platform::SlideOrder::Walk);
    EXPECT_EQ(stage.stringValue(), "Choose picture and music folders, then press Play All.");

    LaunchOptions options;
    options.pictureFolders = {"/pics"};
    options.show.interval = 10;
    options.show.caption = platform::Caption::None;
    app.applicationOpenOptions(options);
    // The text draws on both sources: 10 s from the command line in place of the remembered 2.5,
    // and looping from the settings. The command line's None overrides the remembered caption, so
    // captions go unmentioned.
    EXPECT_EQ(stage.stringValue(),
              "Press Play All for a silent show, or choose music folders too.\n"
              "The show: 10 s a picture, looping.");
    // Counted after the options were applied, because their folders are written; playing with the
    // command line's interval must add no write.
    const int writes = fake.settings.writes;
    playAll();
    ASSERT_TRUE(fake.background.runWork());
    fake.background.deliverAnswers();
    EXPECT_EQ(ImagePain::showOptions().interval, 10);
    EXPECT_EQ(fake.settings.texts.at("show/interval"), "2.5");
    EXPECT_EQ(fake.settings.writes, writes);

    platform::ShowOptions chosen;
    chosen.interval = 4;
    chosen.order = platform::SlideOrder::Name;
    // Stores what the window sets even while the command line holds another value for this run.
    // Loop is off in these options, and off is kept as a missing key.
    app.setChosenShowOptions(chosen);
    EXPECT_EQ(fake.settings.texts.at("show/interval"), "4");
    EXPECT_EQ(fake.settings.texts.at("show/order"), "name");
    EXPECT_EQ(fake.settings.texts.count("show/loop"), 0u);
    // The command line still holds its interval for this run.
    fake.timers.advance(100);
    playAll();
    ASSERT_TRUE(fake.background.runWork());
    fake.background.deliverAnswers();
    // The two sources are combined field by field: the interval named on the command line is still
    // 10, not the window's 4, while the order, which it did not name, is the window's.
    EXPECT_EQ(ImagePain::showOptions().interval, 10);
    EXPECT_EQ(ImagePain::showOptions().order, platform::SlideOrder::Name);
}

// The window's show options dialog: it opens on the options the next show
// takes, with the screens there are; its OK sets and remembers them, its
// Cancel leaves everything as it was.
class AppDelegateShowOptionsTest : public AppDelegateWindowTest {
protected:
    // Plays the user in the dialog: an empty function stands for Cancel, any other changes the
    // shown options and presses OK. The function is moved into the answer because the fake keeps
    // that answer after this call has returned. The options come in by value, so the change is
    // made to a copy.
    void chooseShowOptions(std::function<void(platform::ShowOptions&)> change) {
        fake.showOptions.answer =
            [change = std::move(change)](
                platform::ShowOptions shown) -> std::optional<platform::ShowOptions> {
            if (!change) {
                return std::nullopt;
            }
            change(shown);
            return shown;
        };
        app.performAction("ChooseShowOptions", &showOptionsPush);
    }
    // A hundred seconds outlast the show before, which takes 30 s with three pictures at 10 s
    // each, so Play All starts afresh with the options as they now stand.
    platform::ShowOptions nextShow() {
        fake.timers.advance(100);
        playAll();
        // The walk, and the reading of dates that captions naming them ask for.
        fake.background.finishAll();
        return ImagePain::showOptions();
    }

    FakePushButton showOptionsPush{"Show options…"};
};

// The first dialog is cancelled, and the writes, the stage text and the chosen options all stay.
// The second is confirmed, and the three fields changed in it reach the settings, the stage and
// the next show.
TEST_F(AppDelegateShowOptionsTest, OkSetsTheNextShowAndRemembersItCancelChangesNothing) {
    fake.settings.texts = {{"show/interval", "2.5"}};
    host.screens = {"HDMI-1", "DP-1"};
    launchWindow();
    choose("SelectImage", FolderChooser::kOK, {"/pics"});
    const int writes = fake.settings.writes;
    const std::string hint = stage.stringValue();

    chooseShowOptions({});
    ASSERT_EQ(fake.showOptions.opened.size(), 1u);
    EXPECT_EQ(fake.showOptions.opened[0].current.interval, 2.5);
    EXPECT_THAT(fake.showOptions.opened[0].screens, ElementsAre("HDMI-1", "DP-1"));
    EXPECT_EQ(fake.settings.writes, writes);
    EXPECT_EQ(stage.stringValue(), hint);
    EXPECT_EQ(AppDelegate::chosenShowOptions().interval, 2.5);

    chooseShowOptions([](platform::ShowOptions& options) {
        options.interval = 4;
        options.caption = platform::Caption::Both;
        options.screen = "DP-1";
    });
    EXPECT_EQ(fake.settings.texts.at("show/interval"), "4");
    EXPECT_EQ(fake.settings.texts.at("show/caption"), "both");
    EXPECT_EQ(fake.settings.texts.at("show/screen"), "DP-1");
    EXPECT_THAT(stage.stringValue(),
                testing::HasSubstr("The show: 4 s a picture, captions: both, on screen DP-1."));
    const platform::ShowOptions next = nextShow();
    EXPECT_EQ(next.interval, 4);
    EXPECT_EQ(next.caption, platform::Caption::Both);
    EXPECT_EQ(next.screen, "DP-1");
}

// The dialog shows what the command line gave for this run, but only what
// the user changes there is written; the rest of the command line's holds.
TEST_F(AppDelegateShowOptionsTest, TheCommandLinesValuesAreShownButNeverSaved) {
    fake.settings.texts = {{"show/interval", "2.5"}, {"show/loop", "true"}};
    launchWindow();
    LaunchOptions options;
    options.pictureFolders = {"/pics"};
    options.show.interval = 10;
    options.show.caption = platform::Caption::Name;
    app.applicationOpenOptions(options);

    // The answer carries all the options shown, the command line's among them, so only a
    // comparison with what was shown tells what the user did: here just loop differs, and the 10 s
    // must not be stored.
    chooseShowOptions([](platform::ShowOptions& shown) { shown.loop = false; });
    ASSERT_EQ(fake.showOptions.opened.size(), 1u);
    EXPECT_EQ(fake.showOptions.opened[0].current.interval, 10);
    EXPECT_EQ(fake.showOptions.opened[0].current.caption, platform::Caption::Name);
    EXPECT_TRUE(fake.showOptions.opened[0].current.loop);
    EXPECT_EQ(fake.settings.texts.at("show/interval"), "2.5");
    // What is stored is the user's own caption setting, none, not the Name that the dialog showed
    // from the command line.
    EXPECT_EQ(fake.settings.texts.at("show/caption"), "none");
    EXPECT_EQ(fake.settings.texts.count("show/loop"), 0u);
    platform::ShowOptions next = nextShow();
    EXPECT_EQ(next.interval, 10);
    EXPECT_EQ(next.caption, platform::Caption::Name);
    EXPECT_FALSE(next.loop);

    // Changed in the dialog, the interval is the user's from now on.
    chooseShowOptions([](platform::ShowOptions& shown) { shown.interval = 3; });
    EXPECT_EQ(fake.settings.texts.at("show/interval"), "3");
    EXPECT_EQ(fake.settings.texts.at("show/caption"), "none");
    next = nextShow();
    // The user's 3 now wins over the command line's 10, while the caption, left alone in the
    // dialog, is still the command line's for this run.
    EXPECT_EQ(next.interval, 3);
    EXPECT_EQ(next.caption, platform::Caption::Name);
}
