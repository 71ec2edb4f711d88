// The end-of-track decisions of the audio back end on a virtual clock: each
// case is a script of what the stream showed, and what the machine was to do
// at each step.

#include "platform/trackendmachine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::TrackEndMachine;
using Action = TrackEndMachine::Action;
using State = TrackEndMachine::State;

enum class Event {
    Play,
    Observe,
    Tick,
    EndOfStream,
    DecodeError,
    OutputError,
    HandOver,
    DataEnded,
    // Drains until the step's reading's position (as a time).
    DrainFor,
    // Held still for the step's reading's position (as a time), resumed now.
    PausedFor,
};

struct Step {
    std::int64_t at;
    Event event;
    // For Observe: position, duration, latency, rendered end, data end at sink.
    TrackEndMachine::Reading reading{};
    Action expected = Action::None;
};

TrackEndMachine::Reading at(std::int64_t position, std::int64_t duration = -1,
                            std::int64_t latency = 0, std::int64_t rendered = -1,
                            bool sinkHasEnd = false) {
    return {position, duration, latency, rendered, sinkHasEnd};
}

// The stream holds an earlier track's last moments ahead of this one's sound.
TrackEndMachine::Reading queuedAt(std::int64_t rendered) {
    TrackEndMachine::Reading reading = at(0, -1, 0, rendered);
    reading.queued = true;
    return reading;
}

struct Case {
    std::string name;
    bool opened;
    std::int64_t fileLengthMs;
    std::vector<Step> steps;
    State finalState;
    friend std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }
};

Action run(TrackEndMachine& machine, const Step& step) {
    switch (step.event) {
    case Event::Play:
        return machine.play(step.at);
    case Event::Observe:
        return machine.observe(step.at, step.reading);
    case Event::Tick:
        return machine.tick(step.at);
    case Event::EndOfStream:
        return machine.endOfStream(step.at);
    case Event::DecodeError:
        return machine.decodeFailed(step.at);
    case Event::OutputError:
        return machine.outputFailed(step.at);
    case Event::HandOver:
        machine.handOver(step.at);
        return Action::None;
    case Event::DataEnded:
        return machine.dataEnded(step.at);
    case Event::DrainFor:
        machine.drainFor(step.at, step.reading.positionMs);
        return Action::None;
    case Event::PausedFor:
        machine.pausedFor(step.reading.positionMs);
        return Action::None;
    }
    return Action::None;
}

class TrackEndMachineTest : public ::testing::TestWithParam<Case> {};

TEST_P(TrackEndMachineTest, DecidesAsObserved) {
    const Case& c = GetParam();
    TrackEndMachine machine;
    machine.loaded(c.opened, c.fileLengthMs);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        EXPECT_EQ(run(machine, step), step.expected) << "step " << i << " at " << step.at << " ms";
    }
    EXPECT_EQ(machine.state(), c.finalState);
}

const Step kPlay{0, Event::Play};

// A track of one second whose stream started sounding 40 ms after play().
const std::vector<Step> kToldNearTheEnd = {
    kPlay,
    {40, Event::Observe, at(0, 1000)},
    {100, Event::Observe, at(60, 1000)},
    {900, Event::Observe, at(860, 1000)},
    // 40 ms left: as long as a new stream takes to start.
    {1000, Event::Observe, at(960, 1000), Action::TellEndEarly},
};

std::vector<Step> toldThen(std::vector<Step> more) {
    std::vector<Step> steps = kToldNearTheEnd;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, TrackEndMachineTest,
    ::testing::Values(
        // Held for 3 s at 500 ms: the first look after it, before the sink
        // moves again, is no stall, and the end comes by what was heard.
        Case{"aPauseIsNoStallAndNoTimePlayed", true, 1000,
             {kPlay,
              {40, Event::Observe, at(0, 1000)},
              {500, Event::Observe, at(460, 1000)},
              {3500, Event::PausedFor, at(3000)},
              {3520, Event::Observe, at(460, 1000)},
              {4000, Event::Observe, at(940, 1000)},
              {4020, Event::Observe, at(960, 1000), Action::TellEndEarly}},
             State::Told},
        // The server gone: the track keeps its length in silence, and a
        // pause of 2 s adds as much.
        Case{"anOutageKeepsTimeAcrossAPause", true, 1000,
             {kPlay,
              {100, Event::OutputError},
              {1500, Event::PausedFor, at(2000)},
              {2900, Event::Tick},
              {3000, Event::Tick, {}, Action::TellEnd}},
             State::Ended},
        Case{"toldAheadByTheStreamsOwnStartThenDrainsToItsEndOfStream", true, 1000,
             toldThen({{1000, Event::HandOver},
                       {1030, Event::Observe, at(990, 1000, 2000)},
                       {1040, Event::EndOfStream}}),
             State::Drained},
        Case{"aSlowSinksTailIsNotCutBeforeItsLatencyHasPassed", true, 1000,
             toldThen({{1000, Event::Observe, at(960, 1000, 2000, 1000)},
                       {1000, Event::HandOver},
                       // 40 ms left + 2000 ms in the sink + a 500 ms margin.
                       {2000, Event::Observe, at(1000, 1000, 1000, 1000)},
                       {3000, Event::Observe, at(1000, 1000, 0, 1000)},
                       {3539, Event::Tick}}),
             State::Draining},
        Case{"aTailWithNoEndOfStreamGoesAfterItsLatencyAndMargin", true, 1000,
             toldThen({{1000, Event::Observe, at(960, 1000, 2000, 1000)},
                       {1000, Event::HandOver},
                       {2500, Event::Observe, at(1000, 1000, 500, 1000)},
                       {3540, Event::Tick}}),
             State::Drained},
        Case{"aTailThatStopsMovingGoes", true, 1000,
             // 40 ms left + 5000 ms in the sink + a margin: only the stall
             // ends it at 3000 ms.
             toldThen({{1000, Event::Observe, at(960, 1000, 5000)},
                       {1000, Event::HandOver},
                       {2999, Event::Observe, at(960, 1000, 5000)},
                       {3000, Event::Observe, at(960, 1000, 5000)}}),
             State::Drained},
        Case{"anEndOfStreamBeforeTheHandOverLeavesNothingToDrain", true, 1000,
             toldThen({{1010, Event::EndOfStream}, {1020, Event::HandOver}}), State::Drained},
        Case{"anEndOfStreamEndsAtOnce",
             true,
             0,
             {kPlay, {50, Event::Observe, at(10)}, {400, Event::EndOfStream, {}, Action::TellEnd}},
             State::Ended},
        Case{"aStreamThatNeverStartsIsPassedOverAfterTwoSeconds",
             true,
             1000,
             {kPlay,
              {500, Event::Observe, at(0)},
              {1999, Event::Tick},
              {2000, Event::Tick, {}, Action::TellEnd}},
             State::Ended},
        Case{"aStreamThatStopsMovingIsPassedOver",
             true,
             60000,
             {kPlay,
              {540, Event::Observe, at(500, 60000)},
              {1500, Event::Observe, at(500, 60000)},
              {2539, Event::Observe, at(500, 60000)},
              {2540, Event::Observe, at(500, 60000), Action::TellEnd}},
             State::Ended},
        Case{"aDecodeErrorBeforeAnySoundIsToldAtOnceWhateverTheHeaderClaims",
             true,
             1000,
             {kPlay,
              {30, Event::Observe, at(-1, 20 * 60 * 1000)},
              {40, Event::DecodeError, {}, Action::TellEnd}},
             State::Ended},
        Case{"aDecodeErrorIsToldOnceWhatReachedTheSinkHasSounded",
             true,
             0,
             {kPlay,
              {140, Event::Observe, at(100, -1, 50, 400)},
              {150, Event::DecodeError},
              {400, Event::Observe, at(360, -1, 50, 400)},
              {440, Event::Observe, at(400, -1, 50, 400), Action::TellEnd}},
             State::Ended},
        Case{"aDecodeErrorWhoseSinkStopsIsToldByItsDeadline",
             true,
             0,
             {kPlay,
              {140, Event::Observe, at(100, -1, 50, 400)},
              {150, Event::DecodeError},
              // 300 ms held + 50 ms latency + 500 ms margin.
              {999, Event::Observe, at(200, -1, 50, 400)},
              {1000, Event::Tick, {}, Action::TellEnd}},
             State::Ended},
        Case{"aDecodeErrorBeforePlayIsToldAtPlay",
             true,
             1000,
             {{0, Event::DecodeError}, {10, Event::Play, {}, Action::TellEnd}},
             State::Ended},
        // The whole of a short track reached a sink that began to sound 1.5 s
        // after play(): its end is due by its own first sound, not by when
        // its data came.
        Case{"aShortTrackOnASinkThatStartsLateIsNotCut",
             true,
             0,
             {kPlay,
              {50, Event::Observe, at(0, -1, 100, 1000, true)},
              {1500, Event::Observe, at(0, -1, 100, 1000, true)},
              // By when its data came: 1000 ms + 100 ms latency + 500 ms.
              {1650, Event::Tick},
              {1700, Event::Observe, at(200, -1, 100, 1000, true)},
              {2400, Event::Observe, at(900, -1, 100, 1000, true)},
              // By its first sound, 1500 ms: the same 1600 ms later.
              {3099, Event::Observe, at(900, -1, 100, 1000, true)},
              {3100, Event::Observe, at(900, -1, 100, 1000, true), Action::TellEnd}},
             State::Ended},
        Case{"theEndOfDataWithNoEndOfStreamIsPassedOver",
             true,
             0,
             {kPlay,
              {540, Event::Observe, at(500, -1, 100, 1000, true)},
              // 500 ms left + 100 ms latency + 500 ms margin.
              {1600, Event::Observe, at(1000, -1, 100, 1000, true)},
              {1640, Event::Observe, at(1040, -1, 100, 1000, true), Action::TellEnd}},
             State::Ended},
        Case{"aFailingOutputKeepsTheTracksLengthByItsFrames",
             true,
             3000,
             {kPlay,
              {100, Event::Observe, at(60, 3000)},
              {110, Event::OutputError},
              {2999, Event::Tick},
              {3000, Event::Tick, {}, Action::TellEnd}},
             State::Ended},
        Case{"aFailingOutputIsNotHeldByAHeadersClaim",
             true,
             1000,
             {kPlay,
              {100, Event::Observe, at(60, 20 * 60 * 1000)},
              {110, Event::OutputError},
              {999, Event::Tick},
              {1000, Event::Tick, {}, Action::TellEnd}},
             State::Ended},
        Case{
            "anOutputThatFailsBeforePlayKeepsTimeFromPlay",
            true,
            1000,
            {{0, Event::OutputError}, {500, Event::Play}, {1500, Event::Tick, {}, Action::TellEnd}},
            State::Ended},
        Case{"aFileWithNoFramesOnAFailingOutputIsPassedOverAtOnce",
             true,
             0,
             {kPlay, {20, Event::OutputError, {}, Action::TellEnd}},
             State::Ended},
        Case{"aFileThatCouldNotBeOpenedIsToldAtPlay",
             false,
             0,
             {{0, Event::Play, {}, Action::TellEnd}},
             State::Ended},
        Case{"aDecoderWaitingForTheNextFileIsToldTheSinksLatencyAndAChainAhead",
             true,
             1000,
             {kPlay,
              {40, Event::Observe, at(0, 1000)},
              {100, Event::Observe, at(60, 1000, 30, 200)},
              {700, Event::DataEnded},
              // 1000 - 30 ms of latency - 60 ms to chain: 910.
              {949, Event::Observe, at(909, 1000, 30, 1000)},
              {950, Event::Observe, at(910, 1000, 30, 1000), Action::TellEndEarly}},
             State::Told},
        Case{"onceTheDataHasEndedTheFramesAreTheLengthNotTheHeader",
             true,
             1000,
             {kPlay,
              {40, Event::Observe, at(0, 20 * 60 * 1000)},
              {100, Event::Observe, at(60, 20 * 60 * 1000, 0, 300)},
              {500, Event::DataEnded},
              {939, Event::Observe, at(899, 20 * 60 * 1000, 0, 1000)},
              {980, Event::Observe, at(940, 20 * 60 * 1000, 0, 1000), Action::TellEndEarly}},
             State::Told},
        Case{"aDataEndIsNotToldBeforeTheSinkHasBeenGivenTheRest",
             true,
             1000,
             // The sink has been given less than the frames hold: that is
             // no end.
             {kPlay,
              {40, Event::Observe, at(0, 1000)},
              {400, Event::DataEnded},
              {600, Event::Observe, at(560, 1000, 0, 600)}},
             State::Playing},
        Case{"waitingBehindAnEarlierTracksLastMomentsIsNoStall",
             true,
             1000,
             {kPlay,
              {1000, Event::Observe, queuedAt(200)},
              {2500, Event::Observe, queuedAt(400)},
              {2900, Event::Observe, at(20, 1000, 0, 400)},
              {3000, Event::Observe, at(120, 1000, 0, 500)},
              {4900, Event::Tick}},
             State::Playing},
        Case{"aQueuedTracksPositionIsTheEarlierTracksAndNotBelieved",
             true,
             5000,
             // Read while it waited behind a track of 2 s, the position was
             // that track's: its own, lower, still counts as progress.
             {kPlay,
              {100, Event::Observe,
               [] {
                   TrackEndMachine::Reading reading = queuedAt(-1);
                   reading.positionMs = 2000;
                   return reading;
               }()},
              {300, Event::Observe, at(100, 5000)},
              {1300, Event::Observe, at(1100, 5000)},
              {2150, Event::Tick}},
             State::Playing},
        Case{"anEarlierTracksLastMomentsAreLetOutUntilTheirTime",
             true,
             0,
             {{100, Event::DrainFor, at(900)},
              {500, Event::Observe, at(400)},
              {899, Event::Tick}},
             State::Draining},
        Case{"anEarlierTracksLastMomentsGoAtTheirTime",
             true,
             0,
             {{100, Event::DrainFor, at(900)}, {500, Event::Observe, at(400)}, {900, Event::Tick}},
             State::Drained},
        Case{"aPositionAheadOfTheClockIsNotBelieved",
             true,
             1000,
             {kPlay,
              {100, Event::Observe, at(5000, 1000)},
              {500, Event::Observe, at(5000, 1000)},
              {960, Event::Observe, at(5000, 1000)},
              {980, Event::Tick},
              {990, Event::Tick, {}, Action::TellEndEarly}},
             State::Told}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(TrackEndMachine, IsPlayingFromPlayUntilItsEndIsTold) {
    TrackEndMachine machine;
    machine.loaded(true, 1000);
    EXPECT_FALSE(machine.playing());
    machine.play(0);
    EXPECT_TRUE(machine.playing());
    machine.observe(100, at(60, 1000));
    machine.outputFailed(200);
    EXPECT_TRUE(machine.playing());
    EXPECT_EQ(machine.tick(1000), Action::TellEnd);
    EXPECT_FALSE(machine.playing());
}

TEST(TrackEndMachine, DueTimesLeadToTheEarlyEnd) {
    TrackEndMachine machine;
    machine.loaded(true, 1000);
    machine.play(0);
    machine.observe(40, at(0, 1000));
    machine.observe(100, at(60, 1000));
    // 940 ms left, told 40 ms ahead: due in 900 ms.
    EXPECT_EQ(machine.nextDue(100), 1000);
}

} // namespace
