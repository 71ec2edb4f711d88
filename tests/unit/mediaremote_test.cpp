// The desktop's media controls over the controller, the player and the show
// on the doubles: what they are shown and what each command does.

#include "app/appdelegate.h"
#include "app/mediaremote.h"
#include "platform/fake/fakeplatform.h"
#include "slideshow/imagepain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::PlaybackStatus;
using testing::ElementsAre;

// The constructor fills the doubles with three pictures and three tracks before start() opens the
// folders. Members are destroyed in reverse order, so app goes first, then host, then the view
// that host refers to, and fake outlives them all.
class MediaRemoteTest : public testing::Test {
protected:
    MediaRemoteTest() {
        for (const char* path : {"/pics/a.jpg", "/pics/b.jpg", "/pics/c.jpg"}) {
            fake.files.addFile(path);
            fake.images.sizes[path] = {64, 48};
        }
        for (const char* path : {"/music/1.mp3", "/music/2.mp3", "/music/3.mp3"}) {
            fake.files.addFile(path);
        }
    }

    // Started as the command line starts a show, in walk order.
    void start(bool pictures, bool music) {
        // The view is connected before launching finishes, and the options are opened last, since
        // play = true starts the show or the music at once.
        app.connectOutlet("ImgPain", &view);
        app.applicationDidFinishLaunching();
        platform::LaunchOptions options;
        if (pictures) {
            options.pictureFolders = {"/pics"};
        }
        if (music) {
            options.musicFolders = {"/music"};
        }
        // With both shuffles off the order is known, so the tests can name the exact picture or
        // track expected after each command.
        options.shufflePictures = false;
        options.shuffleMusic = false;
        options.play = true;
        app.applicationOpenOptions(options);
        ASSERT_NE(fake.media.commands, nullptr);
    }

    // Dereferences the pointer that start() checks, so a test calls start() before it sends a
    // command.
    platform::MediaCommands& remote() { return *fake.media.commands; }
    const platform::MediaState& shown() const { return fake.media.shown(); }
    // Gives the rest of each matching line with the prefix cut off: "stop path=/music/2.mp3" comes
    // back as "/music/2.mp3".
    std::vector<std::string> lines(const std::string& prefix) const {
        return fake.log.linesStartingWith(prefix);
    }

    platform::fake::FakePlatform fake;
    ImagePain view{{0, 0, 480, 270}};
    platform::fake::FakeViewHost host{view, {0, 0, 480, 270}};
    AppDelegate app;
};

TEST_F(MediaRemoteTest, ShowsTheTrackByItsFileNameAndNoFolder) {
    start(false, true);
    EXPECT_EQ(shown().status, PlaybackStatus::Playing);
    EXPECT_EQ(shown().trackId, "/io/github/foldershow/track/0");
    EXPECT_EQ(shown().title, "1.mp3");
    EXPECT_EQ(shown().lengthUs, 2'000'000);
    EXPECT_TRUE(shown().canGoNext);
    // finish() only queues the end of the track; the player moves on to the next one when
    // deliverPending() hands the notice over.
    fake.audio.playing()->finish();
    fake.audio.deliverPending();
    // The number at the end of the id is the place in the playlist counted from zero, so the
    // second track has 1.
    EXPECT_EQ(shown().trackId, "/io/github/foldershow/track/1");
    EXPECT_EQ(shown().title, "2.mp3");
    remote().stop();
    EXPECT_EQ(shown().status, PlaybackStatus::Stopped);
    EXPECT_EQ(shown().trackId, "");
    // Nothing ever shown holds a folder of the user's.
    for (const platform::MediaState& state : fake.media.published) {
        // Every state published during the test is searched, so a folder shown for a moment and
        // then replaced would fail as well.
        for (const std::string& text : {state.title, state.album, state.trackId}) {
            EXPECT_EQ(text.find("/music"), std::string::npos) << text;
        }
    }
}

// The tags the sound decoder read stand in for the file name; the length the
// output knows stays when the tags do not give one.
TEST_F(MediaRemoteTest, ShowsTheTagsOfATaggedTrack) {
    start(false, true);
    platform::TrackTags tags;
    tags.title = "So What";
    tags.artist = "Miles Davis";
    tags.album = "Kind of Blue";
    // Tags wait for deliverPending() just as the end of a track does; until then the title is
    // still the file name.
    fake.audio.playing()->tellTags(tags);
    fake.audio.deliverPending();
    EXPECT_EQ(shown().title, "So What");
    EXPECT_THAT(shown().artists, ElementsAre("Miles Davis"));
    EXPECT_EQ(shown().album, "Kind of Blue");
    EXPECT_EQ(shown().lengthUs, 2'000'000);
}

TEST_F(MediaRemoteTest, PlayPauseHoldsTheMusicAndTheShowAsAClickDoes) {
    start(true, true);
    ASSERT_TRUE(view.isShowRunning());
    remote().playPause();
    EXPECT_TRUE(fake.audio.playing()->isPaused());
    EXPECT_TRUE(view.isShowPaused());
    EXPECT_EQ(shown().status, PlaybackStatus::Paused);
    EXPECT_THAT(lines("timer invalidate"), testing::SizeIs(1));
    // The expected text begins with a space because the prefix stops right after "title".
    EXPECT_THAT(lines("image pause title"), ElementsAre(" /pics/a.jpg"));
    // The pause invalidated the timer, so letting time pass must not bring up /pics/b.jpg.
    fake.timers.advance(5);
    EXPECT_THAT(lines("drawRect path:"), testing::Each("/pics/a.jpg"));

    remote().playPause();
    EXPECT_FALSE(fake.audio.playing()->isPaused());
    EXPECT_FALSE(view.isShowPaused());
    EXPECT_EQ(shown().status, PlaybackStatus::Playing);
    EXPECT_THAT(lines("timer fire"), testing::SizeIs(1));
    // Play and Pause each only one way.
    remote().play();
    EXPECT_EQ(shown().status, PlaybackStatus::Playing);
    remote().pause();
    remote().pause();
    EXPECT_EQ(shown().status, PlaybackStatus::Paused);
    // One invalidation comes from playPause() above and one from the first pause(); the second
    // pause() finds everything paused already and adds none.
    EXPECT_THAT(lines("timer invalidate"), testing::SizeIs(2));
}

TEST_F(MediaRemoteTest, NextAndPreviousMoveTheMusicWhenThereIsSome) {
    start(true, true);
    remote().next();
    remote().next();
    // Two steps from 1.mp3 reach 3.mp3, the last track, so there is no next one to offer.
    EXPECT_FALSE(shown().canGoNext);
    remote().next();
    remote().previous();
    // Each move logs the track it starts, not the one it leaves. The third next() at the end of
    // the list adds no line, and previous() goes from 3.mp3 back to 2.mp3.
    EXPECT_THAT(lines("stop path="), ElementsAre("/music/2.mp3", "/music/3.mp3", "/music/2.mp3"));
    EXPECT_EQ(fake.audio.playing()->loaded(), "/music/2.mp3");
    // The show was left alone.
    EXPECT_THAT(lines("drawRect path:"), testing::Each("/pics/a.jpg"));
}

TEST_F(MediaRemoteTest, WithoutMusicTheShowIsSteered) {
    start(true, false);
    EXPECT_EQ(shown().status, PlaybackStatus::Playing);
    // The track id stays empty because a show without music has no track, though its status is
    // still Playing.
    EXPECT_EQ(shown().trackId, "");
    EXPECT_FALSE(shown().canGoPrevious);
    remote().next();
    remote().next();
    EXPECT_FALSE(shown().canGoNext);
    remote().previous();
    // The first drawing comes from the start of the show, the next two from next(), and the last
    // from previous().
    EXPECT_THAT(lines("drawRect path:"),
                ElementsAre("/pics/a.jpg", "/pics/b.jpg", "/pics/c.jpg", "/pics/b.jpg"));
    remote().playPause();
    EXPECT_TRUE(view.isShowPaused());
    EXPECT_EQ(shown().status, PlaybackStatus::Paused);
    // A click resumes it, and the controls hear of it.
    view.mouseDown({});
    EXPECT_EQ(shown().status, PlaybackStatus::Playing);
}

TEST_F(MediaRemoteTest, VolumeIsTheWindowsAndRemembered) {
    start(false, true);
    remote().setVolume(0.3);
    EXPECT_DOUBLE_EQ(fake.audio.volume, 0.3);
    // The controls use a fraction and the app a whole number up to 100, so 0.3 becomes 30 and is
    // stored as the text "30".
    EXPECT_EQ(app.volume(), 30);
    EXPECT_EQ(fake.settings.value("sound/volume"), "30");
    EXPECT_DOUBLE_EQ(shown().volume, 0.3);
    // Values outside the range are clamped rather than refused: 7.0 gives 100 and -1.0 gives 0.
    remote().setVolume(7.0);
    EXPECT_EQ(app.volume(), 100);
    remote().setVolume(-1.0);
    EXPECT_EQ(app.volume(), 0);
}

} // namespace
