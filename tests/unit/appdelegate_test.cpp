#include "app/appdelegate.h"

#include "platform/fake/fakeplatform.h"
#include "slideshow/imagepain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
