#include "slideshow/imagepain.h"

#include "platform/fake/fakeplatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::fake::FakePlatform;
using platform::fake::FakeViewHost;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string kA = "/pics/a.jpg";
const std::string kB = "/pics/sub/b.png";
const std::string kC = "/pics/c\xff.jpg"; // not valid UTF-8: still a slide

// A view in a 480x270 window on a 960x540 screen, so that drawing at full
// screen proves the bounds are read at draw time.
class ImagePainTest : public testing::Test {
protected:
    ImagePainTest() { host.screen = {0, 0, 960, 540}; }

    void addImage(const std::string& path, int w, int h) {
        fake.files.addFile(path);
        fake.images.sizes[path] = {w, h};
    }

    void addThree() {
        addImage(kA, 960, 540);
        addImage(kB, 800, 600);
        addImage(kC, 320, 240);
    }

    // As Play All starts a show.
    void playAll(std::vector<std::string> folders = {"/pics"}) {
        view.setHidden(false);
        view.set1stImage(folders, false);
        view.display();
    }

    std::vector<std::string> slides() const { return linesStartingWith("drawRect path:"); }

    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        return fake.log.linesStartingWith(prefix);
    }

    void click() { view.mouseDown({}); }

    FakePlatform fake;
    ImagePain view{{0, 0, 480, 270}};
    FakeViewHost host{view, {0, 0, 480, 270}};
};

TEST_F(ImagePainTest, ShowsEachImageForOneSecondThenLeavesFullScreen) {
    addThree();
    playAll();
    EXPECT_THAT(slides(), ElementsAre(kA));
    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_TRUE(fake.pointer.hidden);
    EXPECT_TRUE(fake.screenSaver.inhibited);
    EXPECT_EQ(host.firstResponderRequests, 1);
    EXPECT_THAT(linesStartingWith("becomeFirstResponder"), testing::SizeIs(1));

    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB));
    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kC));
    fake.timers.advance(0.999);
    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_FALSE(host.isHidden());

    fake.timers.advance(0.001);
    EXPECT_FALSE(host.isInFullScreenMode());
    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(fake.pointer.hidden);
    EXPECT_FALSE(fake.screenSaver.inhibited);
    EXPECT_EQ(fake.timers.activeCount(), 0u);

    fake.timers.advance(10.0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kC));
}

TEST_F(ImagePainTest, ClickPausesWithThePathShownAndSecondClickResumesAFullIntervalLater) {
    addThree();
    playAll();
    fake.timers.advance(1.5); // slide 1, half way through its second
    fake.log.lines.clear();

    click();
    EXPECT_THAT(fake.log.lines, ElementsAre("Mouse is pressed", "timer invalidate",
                                            "drawRect path:" + kB, "image pause title " + kB));
    EXPECT_THAT(host.lastDraw.texts, ElementsAre(kB));
    EXPECT_EQ(host.lastDraw.ops.at(host.lastDraw.ops.size() - 2),
              "text (0, 0, 960, 540) blue on black");
    EXPECT_FALSE(fake.pointer.hidden);
    EXPECT_FALSE(fake.screenSaver.inhibited);
    EXPECT_TRUE(host.isInFullScreenMode());

    fake.timers.advance(100.0);
    EXPECT_THAT(slides(), ElementsAre(kB));

    fake.log.lines.clear();
    click();
    EXPECT_THAT(fake.log.lines,
                ElementsAre("Mouse is pressed", "timer fire", "drawRect path:" + kB));
    EXPECT_THAT(host.lastDraw.texts, IsEmpty());
    EXPECT_TRUE(fake.pointer.hidden);
    EXPECT_TRUE(fake.screenSaver.inhibited);

    fake.timers.advance(0.999);
    EXPECT_THAT(slides(), ElementsAre(kB));
    fake.timers.advance(0.001);
    EXPECT_THAT(slides(), ElementsAre(kB, kC));
    fake.timers.advance(1.0);
    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(fake.pointer.hidden);
}

TEST_F(ImagePainTest, EmptyListEndsAtOnceLeavingTheBackgroundAndClicksOnlyLog) {
    click(); // before any show
    fake.files.addFolder("/pics");
    playAll();

    EXPECT_EQ(host.fullScreenEntries, 1);
    EXPECT_FALSE(host.isInFullScreenMode());
    EXPECT_FALSE(host.isHidden());
    EXPECT_THAT(host.lastDraw.ops, ElementsAre("erase (0, 0, 480, 270)", "fill (0, 0, 480, 270)"));
    EXPECT_THAT(slides(), IsEmpty());
    EXPECT_FALSE(fake.pointer.hidden);
    EXPECT_FALSE(fake.screenSaver.inhibited);
    EXPECT_EQ(fake.timers.activeCount(), 0u);

    fake.log.lines.clear();
    const int displays = host.displays;
    click();
    fake.timers.advance(5.0);
    EXPECT_THAT(fake.log.lines, ElementsAre("Mouse is pressed"));
    EXPECT_EQ(host.displays, displays);
    EXPECT_FALSE(fake.pointer.hidden);
}

TEST_F(ImagePainTest, OtherInputOnlyLogs) {
    addThree();
    playAll();
    fake.log.lines.clear();

    view.keyDown({27, "\x1b"});
    view.mouseUp({});
    view.mouseDragged({});
    EXPECT_THAT(fake.log.lines, ElementsAre("Key Down", "Mouse is released", "Mouse is dragged"));
    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_TRUE(fake.pointer.hidden);

    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kB));
}

TEST_F(ImagePainTest, NewShowWhilePausedStartsUnpausedFromItsFirstImage) {
    addThree();
    addImage("/more/x.jpg", 10, 10);
    addImage("/more/y.jpg", 10, 10);
    playAll();
    fake.timers.advance(1.0);
    click();
    ASSERT_FALSE(fake.pointer.hidden);

    fake.log.lines.clear();
    playAll({"/more"});
    EXPECT_THAT(slides(), ElementsAre("/more/x.jpg"));
    EXPECT_THAT(linesStartingWith("image pause title"), IsEmpty());
    EXPECT_TRUE(fake.pointer.hidden);
    EXPECT_TRUE(fake.screenSaver.inhibited);

    // Restarting while running stops the running timer: still one slide a second.
    playAll({"/more"});
    EXPECT_EQ(fake.timers.activeCount(), 1u);
    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre("/more/x.jpg", "/more/x.jpg", "/more/y.jpg"));

    // A click pauses this show, not the discarded one.
    click();
    EXPECT_THAT(host.lastDraw.texts, ElementsAre("/more/y.jpg"));
    click();
    fake.timers.advance(1.0);
    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(fake.pointer.hidden);
}

TEST_F(ImagePainTest, TimerNotValidAtStartIsFiredOnce) {
    addThree();
    fake.timers.startInvalid = true;
    view.set1stImage({"/pics"}, false);
    // The firing tick advances and paints before the show settles on image 0.
    EXPECT_THAT(fake.log.lines, testing::Contains("set1stImage fire!"));
    EXPECT_THAT(slides(), ElementsAre(kB));
    view.display();
    EXPECT_THAT(slides(), ElementsAre(kB, kA));
}

TEST_F(ImagePainTest, DrawsBackgroundThenTheImageAtItsGeometry) {
    addImage(kA, 800, 600);
    fake.files.addFile("/pics/broken.jpg"); // unreadable: no size known
    playAll();

    EXPECT_THAT(
        host.lastDraw.ops,
        ElementsAre("erase (0, 0, 960, 540)", "fill (0, 0, 960, 540)", "save", "interpolation 3",
                    "image (120, 0, 719, 539) from (0, 0, 800, 600) op 2 fraction 1", "restore"));
    EXPECT_THAT(fake.images.prefetched, ElementsAre("/pics/broken.jpg"));

    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kA, "/pics/broken.jpg"));
    EXPECT_THAT(host.lastDraw.ops,
                ElementsAre("erase (0, 0, 960, 540)", "fill (0, 0, 960, 540)", "save",
                            "interpolation 3",
                            "image (480, 270, 0, 0) from (0, 0, 0, 0) op 2 fraction 1", "restore"));
    // The last slide has no next one to hint at.
    EXPECT_THAT(fake.images.prefetched, ElementsAre("/pics/broken.jpg"));
    // Every redraw reads the file again.
    view.display();
    EXPECT_EQ(std::count(fake.images.loads.begin(), fake.images.loads.end(), "/pics/broken.jpg"),
              2);

    click();
    EXPECT_THAT(linesStartingWith("image pause title "), ElementsAre("/pics/broken.jpg"));
    EXPECT_THAT(host.lastDraw.texts, ElementsAre("/pics/broken.jpg"));

    // Past the end of the list: background only, nothing logged.
    click();
    fake.timers.advance(1.0);
    ASSERT_TRUE(host.isHidden());
    const auto logged = fake.log.lines.size();
    view.display();
    EXPECT_THAT(host.lastDraw.ops, ElementsAre("erase (0, 0, 480, 270)", "fill (0, 0, 480, 270)"));
    EXPECT_EQ(fake.log.lines.size(), logged);
}

TEST_F(ImagePainTest, SlideStillBeingDecodedShowsTheBackgroundUntilTheLoaderIsReady) {
    addImage(kA, 800, 600);
    addImage(kB, 800, 600);
    fake.images.preparations[kA] = 1;
    view.setHidden(false);
    view.set1stImage({"/pics"}, false);
    // Asked for at the screen's size before the first paint.
    EXPECT_THAT(fake.images.prepared, ElementsAre(kA));

    view.display();
    EXPECT_THAT(host.lastDraw.ops, ElementsAre("erase (0, 0, 960, 540)", "fill (0, 0, 960, 540)"));
    EXPECT_THAT(slides(), IsEmpty());
    EXPECT_THAT(fake.images.loads, IsEmpty());
    EXPECT_THAT(fake.images.prefetched, IsEmpty());

    const int displays = host.displays;
    EXPECT_EQ(fake.images.finishPreparing(), 2); // the early hint and the paint
    EXPECT_EQ(host.displays, displays + 1);
    EXPECT_THAT(slides(), ElementsAre(kA));
    EXPECT_THAT(
        host.lastDraw.ops,
        ElementsAre("erase (0, 0, 960, 540)", "fill (0, 0, 960, 540)", "save", "interpolation 3",
                    "image (120, 0, 719, 539) from (0, 0, 800, 600) op 2 fraction 1", "restore"));
    EXPECT_THAT(fake.images.prefetched, ElementsAre(kB));

    // The wait does not shift the show's timing.
    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB));
    EXPECT_EQ(fake.images.finishPreparing(), 0);
}

TEST_F(ImagePainTest, FirstSlideIsDecodedBeforeTheShowStarts) {
    addThree();
    struct Seen {
        bool fullScreen, pointerHidden;
        std::size_t timers;
    };
    std::vector<Seen> seen;
    fake.images.whileAwaiting = [&] {
        seen.push_back({host.isInFullScreenMode(), fake.pointer.hidden, fake.timers.activeCount()});
        // A paint meanwhile draws the background alone and asks for nothing.
        const auto asked = fake.images.prepared.size();
        view.display();
        EXPECT_THAT(host.lastDraw.ops,
                    ElementsAre("erase (0, 0, 480, 270)", "fill (0, 0, 480, 270)"));
        EXPECT_EQ(fake.images.prepared.size(), asked);
    };
    playAll();
    EXPECT_THAT(fake.images.awaited, ElementsAre(kA));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].fullScreen);
    EXPECT_FALSE(seen[0].pointerHidden);
    EXPECT_EQ(seen[0].timers, 0u);
    // Then the show runs as ever, its first slide for a whole second.
    EXPECT_THAT(slides(), ElementsAre(kA));
    EXPECT_TRUE(host.isInFullScreenMode());
    fake.timers.advance(0.999);
    EXPECT_THAT(slides(), ElementsAre(kA));
    fake.timers.advance(0.001);
    EXPECT_THAT(slides(), ElementsAre(kA, kB));
}

TEST_F(ImagePainTest, ShowStartedWhileTheFirstSlideIsAwaitedReplacesIt) {
    addThree();
    addImage("/more/x.jpg", 10, 10);
    fake.images.whileAwaiting = [&] {
        fake.images.whileAwaiting = nullptr;
        playAll({"/more"}); // Play All pressed again during the wait
    };
    playAll();
    EXPECT_THAT(fake.images.awaited, ElementsAre(kA, "/more/x.jpg"));
    EXPECT_EQ(fake.timers.activeCount(), 1u);
    EXPECT_THAT(slides(), ElementsAre("/more/x.jpg", "/more/x.jpg"));
    fake.timers.advance(1.0);
    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(host.isInFullScreenMode());
}

TEST_F(ImagePainTest, FileThatKeepsChangingIsDrawnAfterOneMorePreparation) {
    addThree();
    fake.images.preparations[kA] = 100;
    playAll();
    fake.images.finishPreparing();
    EXPECT_THAT(slides(), IsEmpty()); // changed since: prepared again
    fake.images.finishPreparing();
    EXPECT_THAT(slides(), ElementsAre(kA));
    EXPECT_EQ(fake.images.finishPreparing(), 0);
}

struct LateAnswer {
    const char* name;
    int slowSlide; // still being decoded when its turn comes
    bool newShow;  // before the loader answers: a new show, or else a tick
    std::vector<std::string> drawn;
};

void PrintTo(const LateAnswer& c, std::ostream* os) {
    *os << c.name;
}

class ImagePainLateAnswerTest : public ImagePainTest,
                                public testing::WithParamInterface<LateAnswer> {};

TEST_P(ImagePainLateAnswerTest, ForASlideTheShowHasLeftDrawsNothing) {
    const LateAnswer& c = GetParam();
    addThree();
    addImage("/more/x.jpg", 10, 10);
    const std::string list[] = {kA, kB, kC};
    fake.images.preparations[list[c.slowSlide]] = 1;
    playAll();
    fake.timers.advance(c.slowSlide);
    ASSERT_EQ(slides().size(), std::size_t(c.slowSlide));
    if (c.newShow) {
        playAll({"/more"});
    } else {
        fake.timers.advance(1.0);
    }
    const int displays = host.displays;
    const auto logged = fake.log.lines.size();

    EXPECT_EQ(fake.images.finishPreparing(), 1);
    EXPECT_EQ(host.displays, displays);
    EXPECT_EQ(fake.log.lines.size(), logged);
    EXPECT_EQ(slides(), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImagePainLateAnswerTest,
                         testing::Values(LateAnswer{"TheShowMovedOn", 1, false, {kA, kC}},
                                         LateAnswer{"TheShowEnded", 2, false, {kA, kB}},
                                         LateAnswer{"ANewShowBegan", 1, true, {kA, "/more/x.jpg"}}),
                         [](const testing::TestParamInfo<LateAnswer>& info) {
                             return std::string(info.param.name);
                         });

TEST(ImagePainWithoutShow, AnswerAfterTheViewIsGoneDoesNothing) {
    FakePlatform fake;
    fake.files.addFile(kA);
    fake.images.sizes[kA] = {64, 48};
    fake.images.preparations[kA] = 1;
    {
        ImagePain view{{0, 0, 300, 200}};
        FakeViewHost host{view, {0, 0, 300, 200}};
        view.set1stImage({"/pics"}, false);
        view.display();
    }
    EXPECT_EQ(fake.images.finishPreparing(), 2);
    EXPECT_THAT(fake.images.loads, IsEmpty());
}

TEST(ImagePainWithoutShow, DrawsBackgroundOnlyAndTakesInput) {
    FakePlatform fake;
    ImagePain view{{0, 0, 300, 200}};
    FakeViewHost host{view, {0, 0, 300, 200}};
    host.display();
    EXPECT_THAT(host.lastDraw.ops, ElementsAre("erase (0, 0, 300, 200)", "fill (0, 0, 300, 200)"));
    EXPECT_TRUE(view.acceptsFirstResponder());
    EXPECT_TRUE(view.becomeFirstResponder());
    EXPECT_THAT(fake.log.lines, ElementsAre("acceptsFirstResponder", "becomeFirstResponder"));
}

} // namespace
