#pragma once

// What every AudioOutput promises its listener, as cases run over each back
// end: the double the player's tests drive and the real one. A rig makes the
// outputs and the tracks, and runs the event loop the notices come from:
//
//   std::unique_ptr<platform::AudioOutput> create(platform::AudioOutputListener&);
//   std::string goodTrack();     // plays to its end in well under a second
//   std::string otherTrack();    // another such track
//   std::string missingTrack();  // cannot be opened
//   // Runs the event loop until done() or the rig's bound; done() then.
//   bool runUntil(const std::function<bool()>& done);
//   // Runs the event loop for longer than a good track lasts.
//   void runPastATrack();

#include "platform/audiooutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace contract {

// Counts the notices, and those that came from inside a call into the output.
class CountingListener : public platform::AudioOutputListener {
public:
    void trackEnded() override {
        ++ends;
        if (insideCall) {
            ++endsInsideCall;
        }
        if (onEnd) {
            onEnd();
        }
    }
    int ends = 0;
    int endsInsideCall = 0;
    bool insideCall = false;
    std::function<void()> onEnd;
};

template <typename Rig> class AudioOutputContract : public ::testing::Test {
protected:
    AudioOutputContract() : output(rig.create(listener)) {}

    bool load(const std::string& path) {
        listener.insideCall = true;
        const bool loaded = output->load(path);
        listener.insideCall = false;
        return loaded;
    }
    void play() {
        listener.insideCall = true;
        output->play();
        listener.insideCall = false;
    }
    void halt() {
        listener.insideCall = true;
        output->halt();
        listener.insideCall = false;
    }
    bool ended(int count) {
        return rig.runUntil([&] { return listener.ends >= count; });
    }

    Rig rig;
    CountingListener listener;
    std::unique_ptr<platform::AudioOutput> output;
};

TYPED_TEST_SUITE_P(AudioOutputContract);

// Playing from play() until its end is told, once, later.
TYPED_TEST_P(AudioOutputContract, AGoodTrackEndsOnce) {
    ASSERT_TRUE(this->load(this->rig.goodTrack()));
    EXPECT_FALSE(this->output->isPlaying());
    this->play();
    EXPECT_TRUE(this->output->isPlaying());
    ASSERT_TRUE(this->ended(1));
    EXPECT_FALSE(this->output->isPlaying());
    this->rig.runPastATrack();
    EXPECT_EQ(this->listener.ends, 1);
    EXPECT_EQ(this->listener.endsInsideCall, 0);
}

// Told once play() is asked, from the event loop, never before.
TYPED_TEST_P(AudioOutputContract, AMissingTrackFailsToLoadAndEndsOnceOncePlayed) {
    EXPECT_FALSE(this->load(this->rig.missingTrack()));
    this->rig.runPastATrack();
    EXPECT_EQ(this->listener.ends, 0);
    this->play();
    EXPECT_EQ(this->listener.ends, 0);
    ASSERT_TRUE(this->ended(1));
    EXPECT_FALSE(this->output->isPlaying());
    this->rig.runPastATrack();
    EXPECT_EQ(this->listener.ends, 1);
    EXPECT_EQ(this->listener.endsInsideCall, 0);
}

TYPED_TEST_P(AudioOutputContract, NothingLoadedNothingPlays) {
    this->play();
    EXPECT_FALSE(this->output->isPlaying());
    this->rig.runPastATrack();
    EXPECT_EQ(this->listener.ends, 0);
}

// No notice after halt, for a good track or one that failed to load.
TYPED_TEST_P(AudioOutputContract, NoNoticeAfterHalt) {
    for (const std::string& track : {this->rig.goodTrack(), this->rig.missingTrack()}) {
        this->load(track);
        this->play();
        this->halt();
        EXPECT_FALSE(this->output->isPlaying()) << track;
        this->rig.runPastATrack();
        EXPECT_EQ(this->listener.ends, 0) << track;
    }
}

// A track replaced by another load is never told, even one whose end was
// already due (a track that could not be opened); the one that replaced it
// is, once.
TYPED_TEST_P(AudioOutputContract, AReplacedTrackIsNeverTold) {
    for (const std::string& first : {this->rig.goodTrack(), this->rig.missingTrack()}) {
        this->listener.ends = 0;
        this->load(first);
        this->play();
        ASSERT_TRUE(this->load(this->rig.otherTrack()));
        this->play();
        ASSERT_TRUE(this->ended(1)) << first;
        this->rig.runPastATrack();
        EXPECT_EQ(this->listener.ends, 1) << first;
    }
}

// Nothing is told once the output is gone, not even an end already due.
TYPED_TEST_P(AudioOutputContract, NoNoticeAfterTheOutputIsGone) {
    for (const std::string& track : {this->rig.goodTrack(), this->rig.missingTrack()}) {
        this->output = this->rig.create(this->listener);
        this->load(track);
        this->play();
        this->output.reset();
        this->rig.runPastATrack();
        EXPECT_EQ(this->listener.ends, 0) << track;
    }
}

// As the player goes on: from inside the notice, halt and load the next track
// and play it; each track is told once, missing ones too.
TYPED_TEST_P(AudioOutputContract, TheListenerGoesOnFromInsideTheNotice) {
    std::vector<std::string> next{this->rig.missingTrack(), this->rig.otherTrack()};
    this->listener.onEnd = [&] {
        if (next.empty()) {
            return;
        }
        const std::string track = next.front();
        next.erase(next.begin());
        this->output->halt();
        this->output->load(track);
        this->output->play();
    };
    ASSERT_TRUE(this->load(this->rig.goodTrack()));
    this->play();
    ASSERT_TRUE(this->ended(3));
    EXPECT_FALSE(this->output->isPlaying());
    this->rig.runPastATrack();
    EXPECT_EQ(this->listener.ends, 3);
}

// The output may be destroyed from inside its own notice.
TYPED_TEST_P(AudioOutputContract, TheOutputMayGoFromInsideItsNotice) {
    this->listener.onEnd = [&] { this->output.reset(); };
    ASSERT_TRUE(this->load(this->rig.goodTrack()));
    this->play();
    ASSERT_TRUE(this->ended(1));
    EXPECT_EQ(this->output, nullptr);
    this->rig.runPastATrack();
    EXPECT_EQ(this->listener.ends, 1);
}

// Held, a track is still playing and tells nothing, however long; resumed,
// it goes on to its end, told once. Holding what does not play does nothing.
TYPED_TEST_P(AudioOutputContract, APausedTrackIsHeldUntilResumed) {
    this->output->pause();
    EXPECT_FALSE(this->output->isPaused());
    ASSERT_TRUE(this->load(this->rig.goodTrack()));
    this->play();
    this->output->pause();
    EXPECT_TRUE(this->output->isPaused());
    EXPECT_TRUE(this->output->isPlaying());
    this->rig.runPastATrack();
    EXPECT_EQ(this->listener.ends, 0);
    this->output->resume();
    EXPECT_FALSE(this->output->isPaused());
    ASSERT_TRUE(this->ended(1));
    EXPECT_FALSE(this->output->isPlaying());
    EXPECT_EQ(this->listener.endsInsideCall, 0);
}

REGISTER_TYPED_TEST_SUITE_P(AudioOutputContract, AGoodTrackEndsOnce,
                            AMissingTrackFailsToLoadAndEndsOnceOncePlayed,
                            NothingLoadedNothingPlays, NoNoticeAfterHalt, AReplacedTrackIsNeverTold,
                            NoNoticeAfterTheOutputIsGone, TheListenerGoesOnFromInsideTheNotice,
                            TheOutputMayGoFromInsideItsNotice, APausedTrackIsHeldUntilResumed);

} // namespace contract
