// With a service missing, the logic runs on as if in an empty world: the
// lookups never give null, and nothing crashes, waits or plays.

#include "media/fileutil.h"
#include "music/mp3player.h"
#include "platform/audioplayer.h"
#include "platform/fake/fakeplatform.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Nothing installed, for the life of a test; what was there comes back after.
class NothingInstalled : public ::testing::Test {
protected:
    NothingInstalled() : m_previous(platform::installServices({})) {}
    ~NothingInstalled() override { platform::installServices(m_previous); }

private:
    platform::Services m_previous;
};

TEST_F(NothingInstalled, EveryLookupGivesAService) {
    const platform::Services& s = platform::services();
    const void* const lookups[] = {s.log,     s.random,      s.files,     s.timers,
                                   s.pointer, s.screenSaver, s.choosers,  s.audio,
                                   s.images,  s.settings,    s.background};
    for (std::size_t i = 0; i < std::size(lookups); ++i) {
        EXPECT_NE(lookups[i], nullptr) << "service " << i;
    }
}

TEST_F(NothingInstalled, ServicesGivenAreKeptAndOnlyTheMissingOnesStandIn) {
    platform::fake::RecordingLog log;
    platform::Services some;
    some.log = &log;
    platform::installServices(some);
    EXPECT_EQ(platform::services().log, &log);
    EXPECT_NE(platform::services().files, nullptr);
    platform::logLine("kept %d", {1});
    EXPECT_THAT(log.lines, ElementsAre("kept 1"));
}

TEST_F(NothingInstalled, TheWorldIsEmpty) {
    platform::logLine("nowhere to go");
    std::vector<std::string> found;
    FileUtil().GetAllFile({"/", "/pics"}, found, FileUtil::kImages, true);
    EXPECT_THAT(found, IsEmpty());
    bool isFolder = true;
    EXPECT_FALSE(platform::services().files->fileExists("/", &isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_TRUE(platform::Image::initWithContentsOfFile("/a.jpg").isNull());
    EXPECT_THAT(platform::services().settings->paths("chosen/pictures"), IsEmpty());
    EXPECT_EQ(platform::services().choosers->openPanel()->runModal(),
              platform::FolderChooser::kCancel);
}

TEST_F(NothingInstalled, NothingPlaysAndNothingEnds) {
    platform::AudioPlayer player;
    EXPECT_FALSE(player.initWithContentsOfFile("/music/a.mp3"));
    player.play();
    EXPECT_FALSE(player.isPlaying());
    mp3Player music;
    music.set1stMusicFromList({"/music/a.mp3", "/music/b.mp3"});
    EXPECT_FALSE(music.isPlaying());
}

// A timer with no clock never ticks by itself, but fires when told to.
TEST_F(NothingInstalled, TimersRunOnlyWhenFired) {
    int ticks = 0;
    auto timer =
        platform::services().timers->scheduleRepeating(1.0, [&](platform::Timer&) { ++ticks; });
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(ticks, 0);
    timer->fire();
    EXPECT_EQ(ticks, 1);
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
}

// With no worker the work runs where it is started, and is answered before
// start() returns, leaving no task to cancel.
TEST_F(NothingInstalled, BackgroundWorkIsDoneAtOnce) {
    std::vector<std::string> steps;
    platform::BackgroundJob job;
    job.work = [&](platform::WorkProgress& progress) {
        EXPECT_FALSE(progress.isCancelled());
        progress.report(3);
        steps.push_back("work");
    };
    job.progress = [&](std::int64_t) { steps.push_back("progress"); };
    job.answer = [&] { steps.push_back("answer"); };
    const auto task = platform::services().background->start(std::move(job));
    EXPECT_EQ(task, nullptr);
    EXPECT_THAT(steps, ElementsAre("work", "answer"));
}

} // namespace
