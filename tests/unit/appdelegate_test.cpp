#include "app/appdelegate.h"

#include "platform/fake/fakeplatform.h"
#include "slideshow/imagepain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

class FakeButton : public platform::Button {
public:
    explicit FakeButton(std::string title) : m_title(std::move(title)) {}
    std::string title() const override { return m_title; }

private:
    std::string m_title;
};

class FakeWindow : public platform::Window {
public:
    std::string title() const override { return "foldershow"; }
};

// The controller wired as the runner wires it, around a real ImagePain.
class AppDelegateTest : public testing::Test {
protected:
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

    void launch() {
        app.connectOutlet("ImgPain", &view);
        app.connectOutlet("chkShuffleImg", &chkShuffleImg);
        app.connectOutlet("chkShuffleMusic", &chkShuffleMusic);
        app.connectOutlet("window", &window);
        app.applicationDidFinishLaunching();
    }

    void choose(const char* action, int result, std::vector<std::string> paths = {}) {
        fake.choosers.answers.push_back({result, std::move(paths)});
        app.performAction(action,
                          action == std::string("SelectImage") ? &choosePictures : &chooseMusic);
    }

    void toggle(FakeCheckbox& box, const char* action) {
        box.flip();
        app.performAction(action, &box);
    }

    void playAll() { app.performAction("PlayAll", &playAllButton); }

    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        return fake.log.linesStartingWith(prefix);
    }

    std::size_t firstLine(const std::string& prefix) const {
        auto it = std::find_if(fake.log.lines.begin(), fake.log.lines.end(),
                               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        return static_cast<std::size_t>(it - fake.log.lines.begin());
    }

    std::vector<std::string> slides() const { return linesStartingWith("drawRect path:"); }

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

TEST_F(AppDelegateTest, LaunchTurnsBothSwitchesOnHidesTheViewAndPlayAllDoesNothingYet) {
    launch();
    EXPECT_EQ(app.ImgPain(), &view);
    EXPECT_EQ(app.window(), &window);
    EXPECT_EQ(chkShuffleImg.state(), platform::Checkbox::kOn);
    EXPECT_EQ(chkShuffleMusic.state(), platform::Checkbox::kOn);
    EXPECT_TRUE(host.isHidden());
    EXPECT_THAT(fake.log.lines, IsEmpty());

    playAll();
    app.applicationWillTerminate();
    EXPECT_THAT(fake.log.lines, IsEmpty());
    EXPECT_TRUE(host.isHidden());
    EXPECT_EQ(fake.timers.createdCount(), 0u);
    EXPECT_EQ(fake.audio.created, 0);
    EXPECT_THAT(fake.choosers.panels, IsEmpty());
}

struct ChooserCase {
    const char* action;
    const char* title;
};

std::ostream& operator<<(std::ostream& out, const ChooserCase& c) {
    return out << c.action;
}

class AppDelegateChooserTest : public AppDelegateTest,
                               public testing::WithParamInterface<ChooserCase> {};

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
    EXPECT_THAT(fake.log.lines, ElementsAre("true: 1", "Cancel button was pressed."));
    fake.log.lines.clear();
    playAll();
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

    EXPECT_EQ(host.isHidden(), !c.pictures);
    EXPECT_EQ(host.isInFullScreenMode(), c.pictures);
    EXPECT_EQ(fake.pointer.hidden, c.pictures);
    EXPECT_EQ(slides(),
              c.pictures ? std::vector<std::string>{"/pics/a.jpg"} : std::vector<std::string>{});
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
    EXPECT_EQ(fake.audio.outputs.at(0), nullptr);
    EXPECT_EQ(fake.audio.playing(), fake.audio.outputs.at(1));
}

TEST_F(AppDelegateTest, QuittingWhileATrackPlaysMovesToTheNextTrack) {
    launch();
    toggle(chkShuffleMusic, "onCheckShuffleMusic");
    choose("SelectMusic", FolderChooser::kOK, {"/music"});
    playAll();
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

INSTANTIATE_TEST_SUITE_P(
    CommandLine, AppDelegateOptionsTest,
    testing::Values(
        // Given folders replace the offered ones; the other kind stays offered.
        OptionsCase{"pictures_play",
                    LaunchOptions{{"/pics"}, {}, false, false, true},
                    {"/pics/a.jpg"},
                    {"/more/x.mp3"},
                    Checkbox::kOff,
                    Checkbox::kOff},
        OptionsCase{"music_play",
                    LaunchOptions{{}, {"/music"}, false, false, true},
                    {"/shots/d.jpg"},
                    {"/music/1.mp3"},
                    Checkbox::kOff,
                    Checkbox::kOff},
        // A switch not named keeps the launch's on.
        OptionsCase{"one_switch",
                    LaunchOptions{{}, {"/music"}, false, std::nullopt, true},
                    {"/shots/d.jpg"},
                    {"/music/3.mp3"},
                    Checkbox::kOff,
                    Checkbox::kOn},
        // The switches as set, the shuffle drawing 2 each time: A B C -> C A B.
        OptionsCase{"shuffled_play",
                    LaunchOptions{{"/pics"}, {"/music"}, true, true, true},
                    {"/pics/c.jpg"},
                    {"/music/3.mp3"},
                    Checkbox::kOn,
                    Checkbox::kOn},
        // Without --play nothing starts.
        OptionsCase{"no_play",
                    LaunchOptions{{"/pics"}, {"/music"}, false, false, false},
                    {},
                    {},
                    Checkbox::kOff,
                    Checkbox::kOff},
        // --play alone, as the menu entry starts it: the offered folders wait.
        OptionsCase{"play_without_folders",
                    LaunchOptions{{}, {}, false, std::nullopt, true},
                    {},
                    {},
                    Checkbox::kOff,
                    Checkbox::kOn}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, OptionsStartFromTheLaunchStateAndChoicesAreRemembered) {
    launch();
    app.applicationOpenOptions(LaunchOptions{{"/pics", "/more"}, {"/music"}, false, false, false});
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
    EXPECT_EQ(fake.settings.writes, 2);
}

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
