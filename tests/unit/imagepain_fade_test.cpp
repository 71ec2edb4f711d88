// The show with a fade from one slide to the next: the new picture comes in
// over the old one by the clock, one paint a frame, and a click or a key
// ends it at once on the new slide; what the show writes stays as with a cut.

#include "slideshow/imagepain.h"

#include "platform/fake/fakeplatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::Key;
using platform::fake::FakePlatform;
using platform::fake::FakeViewHost;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

const std::string kA = "/pics/a.jpg";
const std::string kB = "/pics/b/b.png";
const std::string kC = "/pics/c\xff.jpg";

// Where each of the three is drawn on the 960x540 screen, as the drawing
// context writes it down.
const std::string kWholeA = "image (0, 0, 960, 540) from (0, 0, 960, 540) op 2 fraction ";
const std::string kWholeB = "image (120, 0, 719, 539) from (0, 0, 800, 600) op 2 fraction ";
const std::string kWholeC = "image (160, 30, 640, 480) from (0, 0, 320, 240) op 2 fraction ";

// A frame copies the picture below in (the background only around it) and
// blends the new one over it, each from a copy scaled for its place.
std::string copied(const std::string& whole) {
    return whole.substr(0, whole.find(" op ")) + " op 1 fraction 1 prepared";
}

constexpr double kFade = 0.4;

class ImagePainFadeTest : public testing::Test {
protected:
    ImagePainFadeTest() {
        host.screen = {0, 0, 960, 540};
        fake.files.addFile(kA);
        fake.images.sizes[kA] = {960, 540};
        fake.files.addFile(kB);
        fake.images.sizes[kB] = {800, 600};
        fake.files.addFile(kC);
        fake.images.sizes[kC] = {320, 240};
        platform::ShowOptions options;
        options.transition = platform::Transition::Fade;
        options.fade = kFade;
        ImagePain::setShowOptions(options);
    }
    ~ImagePainFadeTest() override { ImagePain::setShowOptions({}); }

    void playAll() {
        view.setHidden(false);
        view.set1stImage({"/pics"}, false);
        view.display();
    }

    // The frames the display would paint over the next seconds, one a
    // refresh; how many it painted.
    int runFrames(double seconds, double refresh = 1.0 / 60) {
        int painted = 0;
        for (double t = 0; t < seconds - 1e-9; t += refresh) {
            fake.timers.advance(refresh);
            painted += host.paintFrame() ? 1 : 0;
        }
        return painted;
    }

    std::vector<std::string> slides() const { return fake.log.linesStartingWith("drawRect path:"); }

    // The pictures the latest paint drew, in order.
    std::vector<std::string> pictures() const {
        std::vector<std::string> out;
        for (const std::string& op : host.lastDraw.ops) {
            if (op.rfind("image ", 0) == 0) {
                out.push_back(op);
            }
        }
        return out;
    }

    FakePlatform fake;
    ImagePain view{{0, 0, 480, 270}};
    FakeViewHost host{view, {0, 0, 480, 270}};
};

TEST_F(ImagePainFadeTest, NewPictureComesInOverTheOldByTheClockAndStandsWholeAfter) {
    playAll();
    // The first slide has nothing before it: it is cut to.
    EXPECT_THAT(pictures(), ElementsAre(kWholeA + "1"));
    EXPECT_FALSE(host.framePending);

    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB));
    // The tick's paint shows the old picture alone, both pictures readied
    // for the frames at their places, and asks for the first frame.
    EXPECT_THAT(pictures(), ElementsAre(kWholeA + "1 prepared"));
    EXPECT_TRUE(host.framePending);

    // Each frame draws the old picture whole and the new one over it, as far
    // in as the clock says: frames the display skipped do not slow it.
    struct Frame {
        double after;
        std::vector<std::string> drawn;
    };
    const Frame frames[] = {
        {0.1, {copied(kWholeA), kWholeB + "0.25 prepared"}},
        {0.05, {copied(kWholeA), kWholeB + "0.375 prepared"}},
        {0.2, {copied(kWholeA), kWholeB + "0.875 prepared"}},
        {0.1, {copied(kWholeB)}},
    };
    for (const Frame& frame : frames) {
        fake.timers.advance(frame.after);
        ASSERT_TRUE(host.paintFrame());
        EXPECT_THAT(pictures(), ElementsAreArray(frame.drawn)) << "at " << frame.after;
    }
    EXPECT_FALSE(host.framePending);
    // Black around B, which lies a point short of the top and the right.
    EXPECT_THAT(host.lastDraw.ops, ElementsAre("fill (0, 539, 960, 1)", "fill (0, 0, 120, 539)",
                                               "fill (839, 0, 121, 539)", "save", "interpolation 3",
                                               copied(kWholeB), "restore"));
    // One line for the slide, none for its frames.
    EXPECT_THAT(slides(), ElementsAre(kA, kB));
    EXPECT_EQ(host.frameRequests, 4);

    // The fade takes nothing from the slide's interval: the next one comes a
    // second after the last, and fades in from B.
    fake.timers.advance(0.549);
    EXPECT_THAT(slides(), ElementsAre(kA, kB));
    fake.timers.advance(0.001);
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kC));
    EXPECT_GE(runFrames(kFade + 0.05), 20);
    EXPECT_THAT(pictures(), ElementsAre(copied(kWholeC)));
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kC));

    // The tick after the last slide ends the show as ever.
    fake.timers.advance(0.6);
    EXPECT_TRUE(host.isHidden());
    EXPECT_FALSE(host.framePending);
}

TEST_F(ImagePainFadeTest, SlideStillBeingDecodedAtItsTickLeavesTheOldOneUntilItCanFadeIn) {
    fake.images.preparations[kB] = 1;
    playAll();
    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kA));
    EXPECT_THAT(pictures(), ElementsAre(kWholeA + "1"));
    EXPECT_FALSE(host.framePending);

    fake.timers.advance(0.3);
    fake.images.finishPreparing();
    EXPECT_THAT(slides(), ElementsAre(kA, kB));
    // Timed from the paint that could draw it, not from the tick.
    fake.timers.advance(0.2);
    ASSERT_TRUE(host.paintFrame());
    EXPECT_THAT(pictures(), ElementsAre(copied(kWholeA), kWholeB + "0.5 prepared"));
}

// A click or a key half way through the fade into B.
struct InputCase {
    const char* name;
    bool click;
    Key key;
    std::vector<std::string> lines;    // written from the input on
    std::vector<std::string> drawn;    // by the input's last paint
    std::vector<std::string> texts;    // written over the slide
    std::vector<std::string> slidesTo; // every slide painted from the input to the end
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class ImagePainFadeInputTest : public ImagePainFadeTest,
                               public testing::WithParamInterface<InputCase> {};

TEST_P(ImagePainFadeInputTest, EndsTheFadeAtOnceOnTheNewSlide) {
    const InputCase& c = GetParam();
    playAll();
    fake.timers.advance(1.0);
    runFrames(0.2);
    ASSERT_TRUE(host.framePending);
    fake.log.lines.clear();

    if (c.click) {
        view.mouseDown({});
    } else {
        view.keyDown({c.key, platform::kNoModifier, {}});
    }
    // The same lines as the input writes after a cut.
    EXPECT_THAT(fake.log.lines, ElementsAreArray(c.lines));
    EXPECT_THAT(pictures(), ElementsAreArray(c.drawn));
    EXPECT_THAT(host.lastDraw.texts, ElementsAreArray(c.texts));
    // No frame is left to come.
    EXPECT_FALSE(host.framePending);
    EXPECT_EQ(runFrames(kFade), 0);
    fake.timers.advance(5.0);
    EXPECT_THAT(slides(), ElementsAreArray(c.slidesTo));
}

const std::string kPressed = "Mouse is pressed";
const std::string kKeyDown = "Key Down";
const std::string kPause = "timer invalidate";

INSTANTIATE_TEST_SUITE_P(
    Inputs, ImagePainFadeInputTest,
    testing::Values(
        // Paused on B, its path over it; drawn anew, as a pause is.
        InputCase{"Click",
                  true,
                  Key::Other,
                  {kPressed, kPause, "drawRect path:" + kB, "image pause title " + kB},
                  {kWholeB + "1"},
                  {kB},
                  {kB}},
        InputCase{"Space",
                  false,
                  Key::Space,
                  {kKeyDown, kPause, "drawRect path:" + kB, "image pause title " + kB},
                  {kWholeB + "1"},
                  {kB},
                  {kB}},
        // B whole at once; the show goes on from there.
        InputCase{"KeyThatSteersNothing", false, Key::F11, {kKeyDown}, {copied(kWholeB)}, {}, {kC}},
        // Moved on from B, cut to C.
        InputCase{"Right",
                  false,
                  Key::Right,
                  {kKeyDown, "drawRect path:" + kC},
                  {kWholeC + "1"},
                  {},
                  {kC}},
        InputCase{"Escape", false, Key::Escape, {kKeyDown}, {copied(kWholeB)}, {}, {}}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(ImagePainFadeTest, WithoutAFadeNoFrameIsAskedAndEachSlideIsCut) {
    platform::ShowOptions cut;
    cut.fade = kFade; // with no fade chosen, its length does nothing
    ImagePain::setShowOptions(cut);
    playAll();
    fake.timers.advance(1.0);
    EXPECT_THAT(pictures(), ElementsAre(kWholeB + "1"));
    fake.timers.advance(1.0);
    EXPECT_THAT(pictures(), ElementsAre(kWholeC + "1"));
    EXPECT_EQ(host.frameRequests, 0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kC));
}

TEST_F(ImagePainFadeTest, ResumeAfterAPauseCutsAndTheNextTickFadesAgain) {
    playAll();
    fake.timers.advance(1.0);
    runFrames(kFade + 0.1);
    view.mouseDown({});
    view.mouseDown({});
    EXPECT_THAT(pictures(), ElementsAre(kWholeB + "1"));
    EXPECT_FALSE(host.framePending);
    fake.timers.advance(1.0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kB, kB, kC));
    EXPECT_THAT(pictures(), ElementsAre(kWholeB + "1 prepared"));
    EXPECT_TRUE(host.framePending);
}

TEST_F(ImagePainFadeTest, LoopingShowFadesAcrossTheSeamIntoItsNextPass) {
    platform::ShowOptions options = ImagePain::showOptions();
    options.transition = platform::Transition::Fade;
    options.fade = kFade;
    options.loop = true;
    ImagePain::setShowOptions(options);
    playAll();
    fake.timers.advance(3.0);
    EXPECT_THAT(slides(), ElementsAre(kA, kB, kC, kA));
    // The first picture of the next pass comes in over the last of this one.
    EXPECT_THAT(pictures(), ElementsAre(kWholeC + "1 prepared"));
    fake.timers.advance(0.2);
    ASSERT_TRUE(host.paintFrame());
    EXPECT_THAT(pictures(), ElementsAre(copied(kWholeC), kWholeA + "0.5 prepared"));
}

} // namespace
