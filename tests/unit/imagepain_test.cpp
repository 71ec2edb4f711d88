/*
 * Runs an ImagePain slide show on a fake platform and checks what is drawn, when, and in which
 * order. The fixtures add files and picture sizes, start a show, then move it with a fake clock,
 * clicks, keys and late answers from the image loader. What happened is read back from the shared
 * log, the host's last drawing and counters, and the fake's pointer, screen saver and timer state.
 * Since the log grows over a whole test, many tests clear it just before the step they examine.
 * Show options have to be set before a show starts to count for it, and tables of cases cover the
 * keys, intervals, late answers and captions.
 */
#include "slideshow/imagepain.h"

#include "platform/fake/fakeplatform.h"
#include "slideshow/slidecaption.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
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
const std::string kB = "/pics/b/b.png";   // in a folder of its own, between a and c
const std::string kC = "/pics/c\xff.jpg"; // not valid UTF-8: still a slide

// A view in a 480x270 window on a 960x540 screen, so that drawing at full
// screen proves the bounds are read at draw time.
class ImagePainTest : public testing::Test {
protected:
    // The screen is twice the window in each direction, so a drawing op tells by its size whether
    // it was made in full screen (960x540) or in the window (480x270).
    ImagePainTest() { host.screen = {0, 0, 960, 540}; }

    // Registers the file for the folder walk and its size for the image loader, which are separate
    // fakes. A path given to the first alone is still listed as a slide, but has no size to draw
    // at.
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
        // A show that runs to its end hides the view, so a later show in the same test has to
        // unhide it first.
        view.setHidden(false);
        // The second argument is the shuffle flag; false keeps the slides in the order of the
        // walk.
        view.set1stImage(folders, false);
        // Paints at once instead of waiting for the host, so the first slide is logged before the
        // clock moves. Every call of playAll therefore adds a draw of its own to slides().
        view.display();
    }

    // One entry per logged draw, not per slide: a pause, a resume or an extra display() repeats
    // the path of the slide on screen. A slide still being decoded adds nothing.
    std::vector<std::string> slides() const { return linesStartingWith("drawRect path:"); }

    // The matching lines come back with the prefix cut off, which is why the expectations compare
    // with bare paths.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        return fake.log.linesStartingWith(prefix);
    }

    void click() { view.mouseDown({}); }

    // Members are built in this order and destroyed in reverse, so the fake platform is there
    // before the view and the host and outlives both. The host refers to the view, so it has to
    // come after it.
    FakePlatform fake;
    ImagePain view{{0, 0, 480, 270}};
    FakeViewHost host{view, {0, 0, 480, 270}};
};

// Three slides start at 0, 1 and 2 seconds and the show ends at 3. The last slide gets its full
// second too, rather than the show ending as soon as it appears.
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
    // Stops a thousandth short of the end and then takes the last step, so that a show ending
    // early and one ending late would both fail.
    fake.timers.advance(0.999);
    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_FALSE(host.isHidden());

    fake.timers.advance(0.001);
    EXPECT_FALSE(host.isInFullScreenMode());
    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(fake.pointer.hidden);
    EXPECT_FALSE(fake.screenSaver.inhibited);
    EXPECT_EQ(fake.timers.activeCount(), 0u);

    // Ten more seconds would bring out a timer that survived the end of the show.
    fake.timers.advance(10.0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kC));
}

TEST_F(ImagePainTest, ClickPausesWithThePathShownAndSecondClickResumesAFullIntervalLater) {
    addThree();
    playAll();
    // Half a second is left of slide 1. The resume further down must wait a whole second, not this
    // remainder, and pausing off the tick is what tells the two apart.
    fake.timers.advance(1.5); // slide 1, half way through its second
    fake.log.lines.clear();

    click();
    // The order matters: the timer is stopped before the slide is painted again, and the path is
    // drawn as part of that new paint.
    EXPECT_THAT(fake.log.lines, ElementsAre("Mouse is pressed", "timer invalidate",
                                            "drawRect path:" + kB, "image pause title " + kB));
    EXPECT_THAT(host.lastDraw.texts, ElementsAre(kB));
    // The last op is the closing "restore", so the one before it is the path, drawn after the
    // picture and thus on top of it. With fewer than two ops the index wraps round or is out of
    // range, and at() throws instead of reading past the vector.
    EXPECT_EQ(host.lastDraw.ops.at(host.lastDraw.ops.size() - 2),
              "text (0, 0, 960, 540) blue on black");
    EXPECT_FALSE(fake.pointer.hidden);
    EXPECT_FALSE(fake.screenSaver.inhibited);
    EXPECT_TRUE(host.isInFullScreenMode());

    fake.timers.advance(100.0);
    EXPECT_THAT(slides(), ElementsAre(kB));

    fake.log.lines.clear();
    click();
    // The "timer fire" line does not stand for a step forward: the same slide is painted again,
    // without its path, and the next one comes a whole second later.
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

// A folder without pictures still takes the view into full screen once and straight out again.
// Unlike a show that ran to its end, it leaves the view visible with a bare background.
TEST_F(ImagePainTest, EmptyListEndsAtOnceLeavingTheBackgroundAndClicksOnlyLog) {
    click(); // before any show
    fake.files.addFolder("/pics");
    playAll();

    EXPECT_EQ(host.fullScreenEntries, 1);
    EXPECT_FALSE(host.isInFullScreenMode());
    EXPECT_FALSE(host.isHidden());
    // The sizes are those of the window, which shows that this paint came after full screen was
    // left.
    EXPECT_THAT(host.lastDraw.ops, ElementsAre("erase (0, 0, 480, 270)", "fill (0, 0, 480, 270)"));
    EXPECT_THAT(slides(), IsEmpty());
    EXPECT_FALSE(fake.pointer.hidden);
    EXPECT_FALSE(fake.screenSaver.inhibited);
    EXPECT_EQ(fake.timers.activeCount(), 0u);

    fake.log.lines.clear();
    // Taken after the show ended, so that the click and the five seconds can be shown to cause no
    // further paint.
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

    view.keyDown({platform::Key::F11, platform::kNoModifier, {}});
    view.mouseUp({});
    view.mouseDragged({});
    EXPECT_THAT(fake.log.lines, ElementsAre("Key Down", "Mouse is released", "Mouse is dragged"));
    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_TRUE(fake.pointer.hidden);

    // The ignored input has not disturbed the timer: the next slide arrives on its original tick.
    // The first slide is missing here because the log was cleared after it was drawn.
    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kB));
}

// Starting a show discards the one before it together with its pause, its place and its timer. The
// test starts from the paused state and then again from the running one.
TEST_F(ImagePainTest, NewShowWhilePausedStartsUnpausedFromItsFirstImage) {
    addThree();
    addImage("/more/x.jpg", 10, 10);
    addImage("/more/y.jpg", 10, 10);
    playAll();
    fake.timers.advance(1.0);
    click();
    // The rest is meaningless unless the first show really is paused here; the visible pointer is
    // the sign of it.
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
    // The two x.jpg entries come from the two playAll calls. A timer left over from the earlier
    // start would have ticked in the same second as the new one and moved the show twice.
    EXPECT_THAT(slides(), ElementsAre("/more/x.jpg", "/more/x.jpg", "/more/y.jpg"));

    // A click pauses this show, not the discarded one.
    click();
    EXPECT_THAT(host.lastDraw.texts, ElementsAre("/more/y.jpg"));
    click();
    fake.timers.advance(1.0);
    // y.jpg is the last slide, so a second after the resume the show is over.
    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(fake.pointer.hidden);
}

TEST_F(ImagePainTest, TimerNotValidAtStartIsFiredOnce) {
    addThree();
    // Makes new timers report that they are not valid, which sends set1stImage down the path where
    // it fires the timer by hand and logs it.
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

    // 800x600 is scaled by 540/600 = 0.9 to 720x540 and centred, so x is (960 - 720) / 2 = 120.
    // The expected rectangle is one less than that in width and height, 719x539.
    EXPECT_THAT(
        host.lastDraw.ops,
        ElementsAre("erase (0, 0, 960, 540)", "fill (0, 0, 960, 540)", "save", "interpolation 3",
                    "image (120, 0, 719, 539) from (0, 0, 800, 600) op 2 fraction 1", "restore"));
    EXPECT_THAT(fake.images.plans.back(), ElementsAre(kA, "/pics/broken.jpg"));

    // A picture that cannot be read is not skipped: it takes its turn and its second like the
    // others.
    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kA, "/pics/broken.jpg"));
    // With a size of 0x0 the same centring gives the middle of the screen, (480, 270), and an
    // empty rectangle. The ops are otherwise those of a readable picture.
    EXPECT_THAT(host.lastDraw.ops,
                ElementsAre("erase (0, 0, 960, 540)", "fill (0, 0, 960, 540)", "save",
                            "interpolation 3",
                            "image (480, 270, 0, 0) from (0, 0, 0, 0) op 2 fraction 1", "restore"));
    // The last slide has none after it to plan.
    EXPECT_THAT(fake.images.plans.back(), ElementsAre("/pics/broken.jpg"));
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
    // The ended show has no current slide and has left full screen, so the background covers the
    // window's 480x270.
    EXPECT_THAT(host.lastDraw.ops, ElementsAre("erase (0, 0, 480, 270)", "fill (0, 0, 480, 270)"));
    EXPECT_EQ(fake.log.lines.size(), logged);
}

TEST_F(ImagePainTest, SlideStillBeingDecodedShowsTheBackgroundUntilTheLoaderIsReady) {
    addImage(kA, 800, 600);
    addImage(kB, 800, 600);
    // The slide becomes ready after one round of finishPreparing(), which hands out the answers
    // that are due and returns how many there were.
    fake.images.preparations[kA] = 1;
    view.setHidden(false);
    view.set1stImage({"/pics"}, false);
    // Asked for at the screen's size before the first paint.
    EXPECT_THAT(fake.images.prepared, ElementsAre(kA));

    view.display();
    // The show is already in full screen while it waits, so the background has the screen's size.
    EXPECT_THAT(host.lastDraw.ops, ElementsAre("erase (0, 0, 960, 540)", "fill (0, 0, 960, 540)"));
    EXPECT_THAT(slides(), IsEmpty());
    // The paint asks the loader and returns; it does not fall back on reading the file itself.
    EXPECT_THAT(fake.images.loads, IsEmpty());
    // The slides after it are planned while it is decoded.
    EXPECT_THAT(fake.images.plans.back(), ElementsAre(kA, kB));

    const int displays = host.displays;
    EXPECT_EQ(fake.images.finishPreparing(), 2); // the early hint and the paint
    // Two answers arrive for the same slide but they cause a single repaint.
    EXPECT_EQ(host.displays, displays + 1);
    EXPECT_THAT(slides(), ElementsAre(kA));
    EXPECT_THAT(
        host.lastDraw.ops,
        ElementsAre("erase (0, 0, 960, 540)", "fill (0, 0, 960, 540)", "save", "interpolation 3",
                    "image (120, 0, 719, 539) from (0, 0, 800, 600) op 2 fraction 1", "restore"));
    EXPECT_THAT(fake.images.plans.back(), ElementsAre(kA, kB));

    // The wait does not shift the show's timing.
    fake.timers.advance(1.0);
    // The second counts from the start of the show and not from the moment the picture was ready,
    // so the late slide is on screen for a shorter time.
    EXPECT_THAT(slides(), ElementsAre(kA, kB));
    EXPECT_EQ(fake.images.finishPreparing(), 0);
}

// The loader is told the slides to come from the one on screen on, when
// each is due, and anew whenever the show moves, pauses or ends.
TEST_F(ImagePainTest, LoaderIsToldTheComingSlidesAndEachJumpPlansAnew) {
    std::vector<std::string> list;
    // Numbering from 10 keeps every name at two digits, so the order by name is the order of the
    // list; p2 would otherwise sort after p10. Twelve pictures are more than the eight a plan
    // holds.
    for (int i = 0; i < 12; ++i) {
        list.push_back("/pics/p" + std::to_string(10 + i) + ".jpg");
        addImage(list.back(), 64, 48);
    }
    // Gives the count slides that begin at index first: from(1, 8) is p11 to p18. The sum of both
    // must not exceed 12, the length of the list.
    auto from = [&](std::size_t first, std::size_t count) {
        return std::vector<std::string>(list.begin() + long(first),
                                        list.begin() + long(first + count));
    };
    // One action on the show and the plan the loader should hold after it. The plan includes the
    // slide on screen, and an interval of 0 means that no slide is due.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> plan;
        double interval;
    };
    // A plan holds at most eight slides and shrinks near the end: from index 11, the last, it has
    // one entry. An ended show sends an empty plan, which withdraws the earlier one.
    const std::vector<Step> steps = {
        {"the show starts", [&] { playAll(); }, from(0, 8), 1.0},
        {"a tick", [&] { fake.timers.advance(1.0); }, from(1, 8), 1.0},
        {"paused: none is due", [&] { click(); }, from(1, 8), 0.0},
        {"resumed", [&] { click(); }, from(1, 8), 1.0},
        {"a jump to the end",
         [&] {
             view.keyDown({platform::Key::End, platform::kNoModifier, {}});
         },
         from(11, 1), 1.0},
        {"back home",
         [&] {
             view.keyDown({platform::Key::Home, platform::kNoModifier, {}});
         },
         from(0, 8), 1.0},
        {"the show ended",
         [&] {
             view.keyDown({platform::Key::Escape, platform::kNoModifier, {}});
         },
         {},
         0.0},
    };
    // The steps share one show, and each starts where the one before left it, so they cannot be
    // reordered or left out singly.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // back() on an empty vector is undefined, so the test stops here if no plan was sent.
        ASSERT_FALSE(fake.images.plans.empty());
        EXPECT_THAT(fake.images.plans.back(), testing::ElementsAreArray(step.plan));
        EXPECT_EQ(fake.images.intervals.back(), step.interval);
    }
}

// The first picture is awaited before the view enters full screen, hides the pointer or starts a
// timer, so the wait costs the slide none of its second. The callback records the state during
// that wait and the checks come afterwards.
TEST_F(ImagePainTest, FirstSlideIsDecodedBeforeTheShowStarts) {
    addThree();
    struct Seen {
        bool fullScreen, pointerHidden;
        std::size_t timers;
    };
    std::vector<Seen> seen;
    // The fake calls this while the view waits for its first slide, so the body runs inside
    // set1stImage, before playAll has painted.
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
    // Guards the indexing below, and shows that there was one wait for the whole start.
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

// A second playAll runs inside the first one's wait. When the outer call goes on, it has to see
// that its show was replaced and must not start a timer or put its own slides back.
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
    // One draw is the inner playAll's display(), the other the outer's, which runs after its show
    // was discarded and so paints the new one.
    EXPECT_THAT(slides(), ElementsAre("/more/x.jpg", "/more/x.jpg"));
    // The new show has a single picture, so one second ends it. A tick left from the outer show
    // would have shown up in the active count above.
    fake.timers.advance(1.0);
    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(host.isInFullScreenMode());
}

TEST_F(ImagePainTest, FileThatKeepsChangingIsDrawnAfterOneMorePreparation) {
    addThree();
    // Far more rounds than the test runs, so the loader goes on reporting the picture as not
    // ready.
    fake.images.preparations[kA] = 100;
    playAll();
    // The first answer finds the slide still unprepared, so it is asked for once more and nothing
    // is drawn. The second answer draws it regardless, which keeps the view from asking without
    // end.
    fake.images.finishPreparing();
    EXPECT_THAT(slides(), IsEmpty()); // changed since: prepared again
    fake.images.finishPreparing();
    EXPECT_THAT(slides(), ElementsAre(kA));
    EXPECT_EQ(fake.images.finishPreparing(), 0);
}

// A slide whose decoding finishes after the show has gone elsewhere. drawn lists the draws of the
// whole test, and the late slide is not among them.
struct LateAnswer {
    const char* name;
    int slowSlide; // still being decoded when its turn comes
    bool newShow;  // before the loader answers: a new show, or else a tick
    std::vector<std::string> drawn;
};

// GoogleTest calls this to describe the parameter in its messages; without it the struct would be
// printed as raw bytes.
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
    // Slides last one second each, so after slowSlide seconds it is that slide's turn.
    fake.timers.advance(c.slowSlide);
    // The slow slide has its turn but is not painted, so there is one draw for each slide before
    // it: with slowSlide 1, just the first.
    ASSERT_EQ(slides().size(), std::size_t(c.slowSlide));
    if (c.newShow) {
        playAll({"/more"});
    } else {
        fake.timers.advance(1.0);
    }
    const int displays = host.displays;
    const auto logged = fake.log.lines.size();

    // The answer really is delivered, so the unchanged counts below show that the view ignored it
    // and not that nothing came.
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

// A key on slide `from` of the three, half way through its second, running
// or paused: what it writes, where the show is afterwards, and when the
// next slide comes.
struct KeyCase {
    const char* name;
    platform::Key key;
    unsigned modifiers;
    bool paused;
    int from;
    std::vector<std::string> lines; // written by the key
    int to;                         // slide on screen afterwards; -1: the show is over
    bool pausedAfter;
    // Keys are pressed half a second into a slide. 1.0 therefore means that the key began a new
    // second, and 0.5 that the slide kept the one it was in. The value is not read when the show
    // is paused or over afterwards.
    double nextIn; // seconds from the key to the next slide, when running afterwards
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ImagePainKeyTest : public ImagePainTest, public testing::WithParamInterface<KeyCase> {};

// Presses one key and compares the exact log, then follows one of three courses by the expected
// outcome: the show is over, it is paused, or it runs on and the time of the next slide is
// measured.
TEST_P(ImagePainKeyTest, KeyMovesPausesOrEndsTheShow) {
    const KeyCase& c = GetParam();
    const std::string list[] = {kA, kB, kC};
    addThree();
    playAll();
    // Lands in the middle of slide number from: for from 2, at 2.5 seconds. Away from a tick, a
    // restarted second and an undisturbed one can be told apart.
    fake.timers.advance(c.from + 0.5);
    if (c.paused) {
        click();
    }
    // For a paused case the last draw is the repaint by the pause, which is of the same slide.
    ASSERT_EQ(slides().back(), list[c.from]);
    fake.log.lines.clear();
    const int displays = host.displays;

    view.keyDown({c.key, c.modifiers, {}});
    EXPECT_THAT(fake.log.lines, testing::ElementsAreArray(c.lines));
    // Each slide a key shows, and only those, is drawn at once.
    EXPECT_EQ(host.displays - displays, int(linesStartingWith("drawRect path:").size()));

    if (c.to < 0) {
        EXPECT_FALSE(host.isInFullScreenMode());
        EXPECT_TRUE(host.isHidden());
        EXPECT_FALSE(fake.pointer.hidden);
        EXPECT_FALSE(fake.screenSaver.inhibited);
        EXPECT_EQ(fake.timers.activeCount(), 0u);
        fake.log.lines.clear();
        // More than enough time for a leftover tick, and the click and the key after it must find
        // no show to act on.
        fake.timers.advance(10.0);
        click();
        view.keyDown({platform::Key::Right, platform::kNoModifier, {}});
        EXPECT_THAT(fake.log.lines, ElementsAre("Mouse is pressed", "Key Down"));
        // Nothing of the ended show lingers: not its pause, not its place.
        view.display();
        EXPECT_THAT(host.lastDraw.ops,
                    ElementsAre("erase (0, 0, 480, 270)", "fill (0, 0, 480, 270)"));
        // A fresh show in the same view must begin at the first slide and unpaused, even if the
        // key ended a paused show in the middle.
        playAll();
        EXPECT_THAT(slides(), ElementsAre(kA));
        EXPECT_THAT(linesStartingWith("image pause title"), IsEmpty());
        EXPECT_TRUE(fake.pointer.hidden);
        return;
    }

    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_FALSE(host.isHidden());
    EXPECT_EQ(fake.pointer.hidden, !c.pausedAfter);
    EXPECT_EQ(fake.screenSaver.inhibited, !c.pausedAfter);
    EXPECT_EQ(fake.timers.activeCount(), c.pausedAfter ? 0u : 1u);
    fake.log.lines.clear();
    if (c.pausedAfter) {
        // The key's own draws were cleared from the log, so this repaint is what shows where the
        // show stands and that the path is still drawn.
        view.display();
        EXPECT_THAT(host.lastDraw.texts, ElementsAre(list[c.to]));
        // The single entry is the repaint above; a hundred seconds of pause add nothing.
        fake.timers.advance(100.0);
        EXPECT_THAT(slides(), ElementsAre(list[c.to]));
        return;
    }
    fake.timers.advance(c.nextIn - 0.001);
    EXPECT_THAT(slides(), IsEmpty());
    EXPECT_TRUE(host.isInFullScreenMode());
    fake.timers.advance(0.001);
    // There are three slides, so from slide 2 the next thing due is the end of the show.
    if (c.to + 1 < 3) {
        EXPECT_THAT(slides(), ElementsAre(list[c.to + 1]));
    } else {
        EXPECT_THAT(slides(), IsEmpty());
        EXPECT_TRUE(host.isHidden());
        EXPECT_FALSE(fake.pointer.hidden);
    }
}

using platform::Key;
constexpr unsigned kPlain = platform::kNoModifier;
const std::string kKeyDown = "Key Down";
// Strings at namespace scope in one file are initialised in the order of their definitions, so
// these have to stay below kA, kB and kC, which they are built from.
const std::string kDrawnA = "drawRect path:" + kA;
const std::string kDrawnB = "drawRect path:" + kB;
const std::string kDrawnC = "drawRect path:" + kC;
const std::string kTitleA = "image pause title " + kA;
const std::string kTitleB = "image pause title " + kB;
const std::string kTitleC = "image pause title " + kC;

// Each move restarts the second. Right on slide 0 at 0.5 seconds draws B at once, and C follows at
// 1.5, not at the old tick at 1.0. Left on the first slide draws nothing yet restarts the second
// as well. A move while paused stays paused and logs the path of its slide, but Right on the last
// slide ends the show in either state. Shift makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Navigation, ImagePainKeyTest,
    testing::Values(
        KeyCase{
            "RightGoesToTheNext", Key::Right, kPlain, false, 0, {kKeyDown, kDrawnB}, 1, false, 1.0},
        KeyCase{"PageDownGoesToTheNext",
                Key::PageDown,
                kPlain,
                false,
                1,
                {kKeyDown, kDrawnC},
                2,
                false,
                1.0},
        KeyCase{"ShiftRightGoesToTheNext",
                Key::Right,
                platform::kShiftModifier,
                false,
                0,
                {kKeyDown, kDrawnB},
                1,
                false,
                1.0},
        KeyCase{"LeftGoesToThePrevious",
                Key::Left,
                kPlain,
                false,
                2,
                {kKeyDown, kDrawnB},
                1,
                false,
                1.0},
        KeyCase{"PageUpGoesToThePrevious",
                Key::PageUp,
                kPlain,
                false,
                1,
                {kKeyDown, kDrawnA},
                0,
                false,
                1.0},
        KeyCase{"LeftOnTheFirstStaysThereForAWholeSecond",
                Key::Left,
                kPlain,
                false,
                0,
                {kKeyDown},
                0,
                false,
                1.0},
        KeyCase{
            "HomeGoesToTheFirst", Key::Home, kPlain, false, 2, {kKeyDown, kDrawnA}, 0, false, 1.0},
        KeyCase{"EndGoesToTheLastWhichEndsASecondLater",
                Key::End,
                kPlain,
                false,
                0,
                {kKeyDown, kDrawnC},
                2,
                false,
                1.0},
        KeyCase{
            "RightOnTheLastEndsTheShow", Key::Right, kPlain, false, 2, {kKeyDown}, -1, false, 0},
        KeyCase{"PausedRightShowsTheNextWithItsPath",
                Key::Right,
                kPlain,
                true,
                0,
                {kKeyDown, kDrawnB, kTitleB},
                1,
                true,
                0},
        KeyCase{"PausedLeftShowsThePreviousWithItsPath",
                Key::Left,
                kPlain,
                true,
                2,
                {kKeyDown, kDrawnB, kTitleB},
                1,
                true,
                0},
        KeyCase{
            "PausedLeftOnTheFirstStaysThere", Key::Left, kPlain, true, 0, {kKeyDown}, 0, true, 0},
        KeyCase{"PausedHomeShowsTheFirst",
                Key::Home,
                kPlain,
                true,
                1,
                {kKeyDown, kDrawnA, kTitleA},
                0,
                true,
                0},
        KeyCase{"PausedEndShowsTheLast",
                Key::End,
                kPlain,
                true,
                0,
                {kKeyDown, kDrawnC, kTitleC},
                2,
                true,
                0},
        KeyCase{"PausedRightOnTheLastEndsTheShow",
                Key::Right,
                kPlain,
                true,
                2,
                {kKeyDown},
                -1,
                false,
                0}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Space writes the same lines as a click except for the first, and the resume again waits a full
// second. The keys that end the show log the key and draw nothing, whether it was running or
// paused.
INSTANTIATE_TEST_SUITE_P(
    PauseAndEnd, ImagePainKeyTest,
    testing::Values(
        KeyCase{"SpacePausesAsAClickDoes",
                Key::Space,
                kPlain,
                false,
                1,
                {kKeyDown, "timer invalidate", kDrawnB, kTitleB},
                1,
                true,
                0},
        KeyCase{"SpaceResumesAsAClickDoes",
                Key::Space,
                kPlain,
                true,
                1,
                {kKeyDown, "timer fire", kDrawnB},
                1,
                false,
                1.0},
        KeyCase{"EscEndsTheShow", Key::Escape, kPlain, false, 1, {kKeyDown}, -1, false, 0},
        KeyCase{"EscEndsAPausedShow", Key::Escape, kPlain, true, 1, {kKeyDown}, -1, false, 0},
        KeyCase{"QEndsTheShow", Key::Q, kPlain, false, 0, {kKeyDown}, -1, false, 0},
        KeyCase{"ShiftQEndsTheShow",
                Key::Q,
                platform::kShiftModifier,
                false,
                2,
                {kKeyDown},
                -1,
                false,
                0}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Keys that are not the show's, or held with Ctrl, Alt or Super: the slide
// stays and keeps its place in the second.
INSTANTIATE_TEST_SUITE_P(
    OnlyLogged, ImagePainKeyTest,
    testing::Values(
        KeyCase{"F11", Key::F11, kPlain, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"Up", Key::Up, kPlain, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"Down", Key::Down, kPlain, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"Return", Key::Return, kPlain, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"LetterA", Key::A, kPlain, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"Unnamed", Key::Other, kPlain, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"CtrlRight",
                Key::Right,
                platform::kControlModifier,
                false,
                1,
                {kKeyDown},
                1,
                false,
                0.5},
        KeyCase{"AltLeft", Key::Left, platform::kAltModifier, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{
            "SuperHome", Key::Home, platform::kMetaModifier, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"CtrlQ", Key::Q, platform::kControlModifier, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"AltEsc", Key::Escape, platform::kAltModifier, false, 1, {kKeyDown}, 1, false, 0.5},
        KeyCase{"CtrlSpace",
                Key::Space,
                platform::kControlModifier,
                false,
                1,
                {kKeyDown},
                1,
                false,
                0.5},
        KeyCase{"PausedF11", Key::F11, kPlain, true, 1, {kKeyDown}, 1, true, 0},
        KeyCase{"PausedCtrlRight",
                Key::Right,
                platform::kControlModifier,
                true,
                1,
                {kKeyDown},
                1,
                true,
                0}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(ImagePainWithoutShow, KeysBeforeAnyShowOrAfterAnEmptyOneOnlyLog) {
    FakePlatform fake;
    fake.files.addFolder("/empty");
    ImagePain view{{0, 0, 300, 200}};
    FakeViewHost host{view, {0, 0, 300, 200}};
    const Key keys[] = {Key::Escape, Key::Q, Key::Space, Key::Right, Key::Left, Key::End};
    // The first round has had no show at all; the second follows the empty show started at the
    // bottom of the loop. Both have to behave alike.
    for (int round = 0; round < 2; ++round) {
        fake.log.lines.clear();
        const int displays = host.displays;
        // Read at the top of each round, so the empty show's own trip into full screen is already
        // counted and does not look like the work of a key.
        const int entries = host.fullScreenEntries;
        for (Key key : keys) {
            view.keyDown({key, kPlain, {}});
        }
        EXPECT_THAT(fake.log.lines, testing::Each(kKeyDown));
        // Each() also holds for an empty log, so the count is needed to show that every key was
        // logged: six keys, six lines.
        EXPECT_EQ(fake.log.lines.size(), std::size(keys));
        EXPECT_EQ(host.displays, displays);
        EXPECT_EQ(host.fullScreenEntries, entries);
        EXPECT_FALSE(host.isHidden());
        EXPECT_EQ(fake.timers.activeCount(), 0u);
        view.set1stImage({"/empty"}, false); // ends at once
    }
}

// The loader still holds two requests, the early hint and the paint, when the view is destroyed.
// Their answers must not reach the view any more.
TEST(ImagePainWithoutShow, AnswerAfterTheViewIsGoneDoesNothing) {
    FakePlatform fake;
    fake.files.addFile(kA);
    fake.images.sizes[kA] = {64, 48};
    fake.images.preparations[kA] = 1;
    {
        // The inner scope ends the host and then the view while the fake lives on to deliver the
        // answers.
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

// The rules of the show hold at any time per picture: each slide, the last
// one too, stays one interval, and a resume waits one whole interval.
class ImagePainIntervalTest : public ImagePainTest, public testing::WithParamInterface<double> {};

TEST_P(ImagePainIntervalTest, EverySlideAndEveryResumeTakesOneInterval) {
    const double interval = GetParam();
    // A thousandth of the interval, so the step before the edge fits a fifth of a second as well
    // as an hour.
    const double early = interval / 1000;
    platform::ShowOptions options;
    options.interval = interval;
    // Has to come before playAll, because a show takes its options when it starts.
    ImagePain::setShowOptions(options);
    addThree();
    playAll();

    fake.timers.advance(interval - early);
    EXPECT_THAT(slides(), ElementsAre(kA));
    fake.timers.advance(early);
    EXPECT_THAT(slides(), ElementsAre(kA, kB));

    // Pauses in the middle of slide 1 for far longer than an interval; neither the half already
    // spent nor the time paused may shorten the wait after the resume.
    fake.timers.advance(interval / 2);
    click();
    fake.timers.advance(interval * 5);
    click();
    fake.timers.advance(interval - early);
    // The three draws of B are the tick, the pause and the resume.
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kB, kB));
    fake.timers.advance(early);
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kB, kB, kC));

    fake.timers.advance(interval - early);
    EXPECT_TRUE(host.isInFullScreenMode());
    fake.timers.advance(early);
    EXPECT_FALSE(host.isInFullScreenMode());
    EXPECT_TRUE(host.isHidden());
}

// One interval below a second, one that is not a whole number, and an hour.
INSTANTIATE_TEST_SUITE_P(Intervals, ImagePainIntervalTest, testing::Values(0.2, 2.5, 3600.0));

TEST_F(ImagePainTest, OptionsSetDuringAShowWaitForTheNextShow) {
    addThree();
    platform::ShowOptions slow;
    slow.interval = 5;
    ImagePain::setShowOptions(slow);
    playAll();
    platform::ShowOptions fast;
    fast.interval = 0.5;
    ImagePain::setShowOptions(fast);
    // While a show runs, the getter gives the options that show is using; the new ones are kept
    // for the next start.
    EXPECT_EQ(ImagePain::showOptions().interval, 5);

    // A resume starts a fresh timer, still at the running show's pace.
    click();
    click();
    fake.timers.advance(4.9);
    // The three draws of A are the start, the pause and the resume. At 4.9 seconds the pace of 0.5
    // would have gone far beyond it.
    EXPECT_THAT(slides(), ElementsAre(kA, kA, kA));
    fake.timers.advance(0.1);
    EXPECT_THAT(slides(), ElementsAre(kA, kA, kA, kB));

    playAll();
    fake.timers.advance(0.5);
    // The new show starts with A and takes up the pace of 0.5 at last, so B follows after half a
    // second.
    EXPECT_THAT(slides(), ElementsAre(kA, kA, kA, kB, kA, kB));
}

class ImagePainLoopTest : public ImagePainTest {
protected:
    // Like playAll, but looping and with a choice of shuffle. The options are set first, and the
    // interval is left at its default, which the callers count as one second.
    void loopShow(bool shuffle) {
        platform::ShowOptions options;
        options.loop = true;
        ImagePain::setShowOptions(options);
        addThree();
        view.setHidden(false);
        view.set1stImage({"/pics"}, shuffle);
        view.display();
    }
};

TEST_F(ImagePainLoopTest, StartsAgainAfterTheLastSlideUntilEscOrQ) {
    for (const platform::Key key : {platform::Key::Escape, platform::Key::Q}) {
        fake.log.lines.clear();
        loopShow(false);
        // Ticks at 1 to 6 seconds after the first draw make seven slides: two whole passes and the
        // first of a third.
        fake.timers.advance(6.0);
        EXPECT_THAT(slides(), ElementsAre(kA, kB, kC, kA, kB, kC, kA));
        EXPECT_TRUE(host.isInFullScreenMode());
        // The next pass is planned ahead like any coming slides.
        fake.timers.advance(2.0);
        ASSERT_FALSE(fake.images.plans.empty());
        // C is the last of its pass, yet the plan goes on with the whole next pass instead of
        // stopping there as it does without looping.
        EXPECT_THAT(fake.images.plans.back(), ElementsAre(kC, kA, kB, kC));

        view.keyDown({key, platform::kNoModifier, {}});
        EXPECT_FALSE(host.isInFullScreenMode());
        EXPECT_TRUE(host.isHidden());
        EXPECT_EQ(fake.timers.activeCount(), 0u);
        fake.timers.advance(10.0);
        EXPECT_THAT(slides(), ElementsAre(kA, kB, kC, kA, kB, kC, kA, kB, kC));
    }
}

TEST_F(ImagePainLoopTest, RightOnTheLastSlideGoesOnToTheNextPass) {
    // End and Right act at once, so A, C and the A of the next pass are drawn before the clock
    // moves, and B follows a full second after the last key.
    loopShow(false);
    view.keyDown({platform::Key::End, platform::kNoModifier, {}});
    view.keyDown({platform::Key::Right, platform::kNoModifier, {}});
    EXPECT_THAT(slides(), ElementsAre(kA, kC, kA));
    EXPECT_TRUE(host.isInFullScreenMode());
    fake.timers.advance(0.999);
    EXPECT_THAT(slides(), ElementsAre(kA, kC, kA));
    fake.timers.advance(0.001);
    EXPECT_THAT(slides(), ElementsAre(kA, kC, kA, kB));
}

// The walk's shuffle with 1, 0, 1 gives A, C, B (see the walk's tests). The
// next pass is shuffled afresh from there: 2, 1, 1 would give B, A, C, which
// opens with the B that closed the first pass, so its opening is swapped
// with another picture (the random 1 picks C among A and C).
TEST_F(ImagePainLoopTest, EachPassIsShuffledAnewWithoutRepeatingAcrossTheSeam) {
    fake.random.values = {1, 0, 1, 2, 1, 1};
    loopShow(true);
    fake.timers.advance(5.0);
    // Six slides are two passes. Swapping B with C turns the second pass from B, A, C into C, A,
    // B, so B does not follow itself across the seam.
    EXPECT_THAT(slides(), ElementsAre(kA, kC, kB, kC, kA, kB));
}

// With one picture there is no other to swap in at the seam, so the same one has to follow itself.
// Three ticks on, the show must still be running with its one timer.
TEST_F(ImagePainLoopTest, AOnePictureShowLoopsOnItsPicture) {
    platform::ShowOptions options;
    options.loop = true;
    ImagePain::setShowOptions(options);
    addImage(kA, 10, 10);
    view.set1stImage({"/pics"}, true);
    fake.timers.advance(3.0);
    EXPECT_TRUE(host.isInFullScreenMode());
    EXPECT_EQ(fake.timers.activeCount(), 1u);
}

// Captions: the text from the file's name and date, on a band at the foot
// of the view sized for it, and the paused path kept above that band.
struct CaptionCase {
    const char* name;
    platform::Caption caption;
    bool paused;
    bool knownDate;
    std::vector<std::string> ops; // after the image is drawn
};

// Lets GoogleTest name the case in its messages instead of printing the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CaptionCase& c) {
    return out << c.name;
}

class ImagePainCaptionTest : public ImagePainTest, public testing::WithParamInterface<CaptionCase> {
protected:
    // Dates read the same wherever the test runs.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

const std::string kStamp = "2025-12-25 12:03";
const std::string kBand = "caption (0, 0, 960, 32) 18 high";
const std::string kWholePath = "text (0, 0, 960, 540) blue on black";
// The band is 32 high at y 0, and y grows upwards from the foot, so the path gets what is left
// above it: 540 - 32 = 508.
const std::string kPathAbove = "text (0, 32, 960, 508) blue on black";

TEST_P(ImagePainCaptionTest, CaptionAtTheFootAndThePathAboveIt) {
    const CaptionCase& c = GetParam();
    platform::ShowOptions options;
    options.caption = c.caption;
    ImagePain::setShowOptions(options);
    addImage(kC, 960, 540);
    if (c.knownDate) {
        // This is the time that reads as kStamp in UTC. Without an entry the file has no known
        // date.
        fake.files.modificationTimes[kC] = 1766664180;
    }
    playAll();
    if (c.paused) {
        click();
    }
    const std::vector<std::string>& ops = host.lastDraw.ops;
    // Finds the picture's own op and compares what follows it, so these cases do not depend on the
    // background or the scaling. "caption" and "text" ops come after it, which puts both on top of
    // the picture.
    const auto image = std::find_if(
        ops.begin(), ops.end(), [](const std::string& op) { return op.rfind("image", 0) == 0; });
    // Stepping past end() would be undefined, so the test stops here if no picture was drawn.
    ASSERT_NE(image, ops.end());
    EXPECT_THAT(std::vector<std::string>(image + 1, ops.end()), testing::ElementsAreArray(c.ops));
}

// The name keeps its invalid byte: the caption text is expected to hold the file name unchanged,
// byte for byte.
const std::string kNameC = "c\xff.jpg";

INSTANTIATE_TEST_SUITE_P(
    Cases, ImagePainCaptionTest,
    testing::Values(
        CaptionCase{"none", platform::Caption::None, false, true, {"restore"}},
        CaptionCase{"none_paused", platform::Caption::None, true, true, {kWholePath, "restore"}},
        CaptionCase{"name", platform::Caption::Name, false, false, {kBand, "restore"}},
        CaptionCase{"date", platform::Caption::Date, false, true, {kBand, "restore"}},
        CaptionCase{
            "both_paused", platform::Caption::Both, true, true, {kBand, kPathAbove, "restore"}},
        // Nothing to say: no band, and the path has the whole view.
        CaptionCase{
            "date_unknown_paused", platform::Caption::Date, true, false, {kWholePath, "restore"}}),
    [](const testing::TestParamInfo<CaptionCase>& info) { return std::string(info.param.name); });

TEST_F(ImagePainTest, CaptionTextsNameTheFileAndItsDateTakenBeforeItsChange) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    addImage(kC, 10, 10);
    fake.files.modificationTimes[kC] = 1766664180;
    EXPECT_EQ(captionText(platform::Caption::None, kC), "");
    EXPECT_EQ(captionText(platform::Caption::Name, kC), kNameC);
    EXPECT_EQ(captionText(platform::Caption::Date, kC), kStamp);
    EXPECT_EQ(captionText(platform::Caption::Both, kC), kNameC + "  \u00b7  " + kStamp);
    // This file has no date, so Both gives the name alone, without the dot that would separate the
    // two.
    EXPECT_EQ(captionText(platform::Caption::Both, "/pics/new.jpg"), "new.jpg");

    // This source is asked before the modification time. Zero is a real date here, the start of
    // 1970, and not a sign for unknown; an empty result is what sends the lookup back to the
    // modification time.
    setCaptionDateSource([](const std::string& path) -> std::optional<std::int64_t> {
        if (path == kC) {
            return 0;
        }
        return std::nullopt;
    });
    EXPECT_EQ(captionText(platform::Caption::Date, kC), "1970-01-01 00:00");
    fake.files.modificationTimes[kA] = 1766664180;
    EXPECT_EQ(captionText(platform::Caption::Date, kA), kStamp);
    // The source is set through a free function and not held by the fixture, so it is cleared here
    // to keep it from reaching later tests.
    setCaptionDateSource({});
}

TEST(CaptionLayoutTest, BandAndLettersFollowTheScreenWithinBounds) {
    // The letters are a thirtieth of the height, held between 12 and 120, and the band is 1.8
    // times the letters, rounded: 1080 gives 36 and 64.8, so 65. A height of 9000 would give 300
    // and is held at 120. A height of 15 would need a band of 22, which is cut to the 15 there
    // are.
    const struct {
        double height;
        double text;
        double band;
    } cases[] = {{100, 12, 22},   {540, 18, 32},    {1080, 36, 65},
                 {2160, 72, 130}, {9000, 120, 216}, {15, 12, 15}};
    for (const auto& c : cases) {
        const CaptionLayout layout = captionLayout({0, 0, 1920, c.height});
        EXPECT_EQ(layout.textHeight, c.text) << c.height;
        EXPECT_EQ(layout.band.height, c.band) << c.height;
        EXPECT_EQ(layout.band.y, 0) << c.height;
        EXPECT_EQ(layout.band.width, 1920) << c.height;
    }
}

TEST_F(ImagePainTest, ShowFillsTheScreenItsOptionsName) {
    addThree();
    platform::ShowOptions options;
    options.screen = "HDMI-1";
    ImagePain::setShowOptions(options);
    playAll();
    EXPECT_EQ(host.fullScreenScreen, "HDMI-1");
    EXPECT_TRUE(host.isInFullScreenMode());

    // Default options name no screen, and the next show must pass on that empty name instead of
    // keeping the earlier one.
    ImagePain::setShowOptions({});
    playAll();
    EXPECT_EQ(host.fullScreenScreen, "");
}
