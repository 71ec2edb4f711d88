/*
 * Drives the gate that holds back a slide's paint until its picture is prepared, using a fake
 * loader that answers only when finishPreparing() is called. A paint that returns false leaves a
 * request behind; the answer to it may then trigger a repaint, through which a real view would
 * paint again. The fixture's onScreen and repaints are shared with the two callbacks given to the
 * readiness: tests steer the first and count with the second.
 */
#include "slideshow/slidereadiness.h"

#include "platform/fake/fakeplatform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using platform::fake::FakePlatform;

const std::string kA = "/pics/a.jpg";
const platform::Size kDrawSize{300, 200};

// The readiness of a show whose slide on screen is `onScreen` (none: -1),
// counting its repaints; the loader's preparations are the fake's.
class SlideReadinessTest : public testing::Test {
protected:
    SlideReadinessTest() { readiness->startShow(); }

    // A paint of slide 0, the file kA, which the loader has not prepared.
    bool paint() { return readiness->readyToDraw(kA, kDrawSize, 0); }

    // Declared ahead of readiness, as are the two values its callbacks use, so that all three
    // exist before it is built and outlive it.
    FakePlatform fake;
    std::int32_t onScreen = 0;
    int repaints = 0;
    std::unique_ptr<SlideReadiness> readiness = std::make_unique<SlideReadiness>(
        [this](std::int32_t index) { return index == onScreen; }, [this] { ++repaints; });
};

TEST_F(SlideReadinessTest, SlideNotPreparedWaitsAndTheLoadersWordRepaintsItOnce) {
    // One round of preparation is enough for this file: the first paint waits, and the one after
    // the answer draws.
    fake.images.preparations[kA] = 1;
    EXPECT_FALSE(paint());
    EXPECT_EQ(repaints, 0);
    EXPECT_EQ(fake.images.finishPreparing(), 1);
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(paint());
    // The paint that succeeded left no request open, so there is nothing to answer and the count
    // stays at 1.
    EXPECT_EQ(fake.images.finishPreparing(), 0);
    EXPECT_EQ(repaints, 1);
}

TEST_F(SlideReadinessTest, OnlyTheLatestWaitRepaints) {
    fake.images.preparations[kA] = 1;
    EXPECT_FALSE(paint());
    EXPECT_FALSE(paint());
    // Both requests are answered, but the second paint's wait replaced the first, so two answers
    // give one repaint.
    EXPECT_EQ(fake.images.finishPreparing(), 2);
    EXPECT_EQ(repaints, 1);
}

// What may happen between a paint that waits and the loader's word.
enum class Meanwhile { NewShow, ShowLeft, SlideLeft, ReadinessGone };

class SlideReadinessMeanwhileTest : public SlideReadinessTest,
                                    public testing::WithParamInterface<Meanwhile> {};

TEST_P(SlideReadinessMeanwhileTest, WordForASlideNoLongerAwaitedRepaintsNothing) {
    fake.images.preparations[kA] = 1;
    EXPECT_FALSE(paint());
    switch (GetParam()) {
    case Meanwhile::NewShow:
        readiness->startShow();
        break;
    case Meanwhile::ShowLeft:
        readiness->stopWaiting();
        break;
    case Meanwhile::SlideLeft:
        onScreen = 1;
        break;
    case Meanwhile::ReadinessGone:
        // The answer arrives after the object is destroyed and must not reach it.
        readiness.reset();
        break;
    }
    // The loader still answers in all four cases, so zero repaints means the answer was ignored,
    // not that it never came.
    EXPECT_EQ(fake.images.finishPreparing(), 1);
    EXPECT_EQ(repaints, 0);
}

std::string meanwhileName(const testing::TestParamInfo<Meanwhile>& info) {
    switch (info.param) {
    case Meanwhile::NewShow:
        return "NewShow";
    case Meanwhile::ShowLeft:
        return "ShowLeft";
    case Meanwhile::SlideLeft:
        return "SlideLeft";
    case Meanwhile::ReadinessGone:
        return "ReadinessGone";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlideReadinessMeanwhileTest,
                         testing::Values(Meanwhile::NewShow, Meanwhile::ShowLeft,
                                         Meanwhile::SlideLeft, Meanwhile::ReadinessGone),
                         meanwhileName);

// A file that keeps changing is drawn as it is after two answers; the same
// place in the next show is another slide, prepared again.
TEST_F(SlideReadinessTest, SlideThatKeepsChangingIsDrawnAfterTwoAnswersOfItsOwnShow) {
    // Far more rounds than the two answered here, so the third paint's success can't come from the
    // file being ready.
    fake.images.preparations[kA] = 100;
    for (int answer = 1; answer <= 2; ++answer) {
        EXPECT_FALSE(paint());
        fake.images.finishPreparing();
        EXPECT_EQ(repaints, answer);
    }
    const auto asked = fake.images.prepared.size();
    EXPECT_TRUE(paint());
    // The third paint draws without asking the loader again.
    EXPECT_EQ(fake.images.prepared.size(), asked);

    readiness->startShow();
    EXPECT_FALSE(paint());
}

TEST_F(SlideReadinessTest, FirstSlideAwaitedHoldsPaintsOffAndTellsOfAShowStartedMeanwhile) {
    bool startingDuringTheWait = false;
    fake.images.whileAwaiting = [&] { startingDuringTheWait = readiness->startingShow(); };
    EXPECT_TRUE(readiness->awaitFirstSlide(fake.images, kA, {960, 540}));
    EXPECT_TRUE(startingDuringTheWait);
    EXPECT_FALSE(readiness->startingShow());

    // Runs inside awaitFirstSlide(), so a second show replaces the one being awaited; the outer
    // call reports that by returning false.
    fake.images.whileAwaiting = [&] { readiness->startShow(); };
    EXPECT_FALSE(readiness->awaitFirstSlide(fake.images, kA, {960, 540}));
    EXPECT_FALSE(readiness->startingShow());
}

} // namespace
