/*
 * Turns what is observed of one stream into state changes and, where the listener must be told, an
 * Action. The event methods store times, lengths and flags in the members, and most then leave the
 * decision to check(), which compares them with now; nextDue() works out from the same fields when
 * to look again. loaded() must come before play(), and observe() feeds in readings for as long as
 * watching() holds. No clock is read here: the caller passes now, on the same time base
 * throughout.
 */
#include "platform/trackendmachine.h"

#include <algorithm>

namespace platform {

using Action = TrackEndMachine::Action;
using State = TrackEndMachine::State;

namespace {

// Bounds of the lead a stream's own start suggests.
constexpr std::int64_t kLeastLeadMs = 10;
constexpr std::int64_t kMostLeadMs = 1000;

} // namespace

// Resets everything but the timing, so that no deadline, flag or reading of the previous track
// carries over. A failed load is only recorded as Broken; play() tells it. A negative length
// counts as 0, unknown.
void TrackEndMachine::loaded(bool opened, std::int64_t fileLengthMs) {
    *this = TrackEndMachine(m_timing);
    m_state = opened ? State::Loaded : State::Broken;
    m_fileLengthMs = std::max<std::int64_t>(0, fileLengthMs);
}

Action TrackEndMachine::play(std::int64_t now) {
    switch (m_state) {
    case State::Broken:
        return end();
    case State::Loaded:
        m_playedAt = now;
        m_lastProgressAt = now;
        if (m_failedBeforePlay) {
            return end();
        }
        if (m_outputFailedBeforePlay) {
            m_state = State::OutputFailed;
            // With an unknown length of 0 the deadline is now, and check() tells the end at once.
            m_deadline = now + m_fileLengthMs;
            return check(now);
        }
        m_state = State::Starting;
        return Action::None;
    default:
        return Action::None;
    }
}

Action TrackEndMachine::observe(std::int64_t now, const Reading& reading) {
    if (!watching()) {
        return Action::None;
    }
    // Stored before any decision, as check() reads the length, latency and rendered end from here.
    m_last = reading;
    if (reading.queued && (m_state == State::Starting || m_state == State::Told ||
                           m_state == State::Draining || m_state == State::DecodeFailed)) {
        // Not begun, behind an earlier track's last moments: its own time
        // starts when they are over.
        m_lastProgressAt = now;
        if (m_state == State::Starting) {
            m_playedAt = now;
        }
    }
    // Only ever raised, so a reading that falls back or is -1 does not undo what was heard.
    if (!reading.queued && reading.positionMs > m_lastPosition) {
        m_lastPosition = reading.positionMs;
    }
    // A position of 0 is where a stream that has not started yet stands.
    if (!reading.queued && reading.positionMs > 0 && reading.positionMs == m_lastPosition &&
        m_lastPosition > m_progressPosition) {
        m_progressPosition = m_lastPosition;
        m_lastProgressAt = now;
        if (m_state == State::Starting) {
            m_state = State::Playing;
            // The position says how long ago the sound began.
            m_startDelayMs = std::max<std::int64_t>(0, now - m_playedAt - reading.positionMs);
        }
    }
    // All the data is in the sink: its end of stream is due once that has
    // sounded, counted from its first sound. A sink that starts late (one
    // waking from suspend, or a busy sound server) holds a short track whose
    // data came whole before any of it played: until it starts, the due time
    // moves on with the clock, and only a stall passes the track over.
    if (reading.sinkHasEnd && (!m_dataEndSeen || m_state == State::Starting) &&
        m_lastPosition >= 0 && reading.renderedEndMs >= 0) {
        m_dataEndSeen = true;
        // With 3000 rendered, 2800 heard, a latency of 50 and a margin of 500, the end of stream
        // is due 750 ms from now. Once playing, this is not worked out again.
        m_dataEndDeadline = now + std::max<std::int64_t>(0, reading.renderedEndMs - played(now)) +
                            reading.latencyMs + m_timing.marginMs;
    }
    if (m_state == State::Draining && reading.renderedEndMs >= 0 && m_lastPosition >= 0) {
        // Sound that really reached the sink is let out, whatever the
        // length was thought to be.
        m_deadline = std::max(m_deadline, now + reading.renderedEndMs - played(now) +
                                              reading.latencyMs + m_timing.marginMs);
    }
    return check(now);
}

Action TrackEndMachine::endOfStream(std::int64_t now) {
    switch (m_state) {
    case State::Starting:
    case State::Playing:
    case State::DecodeFailed:
        return end();
    case State::Told:
        // The end has been told already; the flag lets handOver() go straight to Drained.
        m_streamEnded = true;
        return Action::None;
    case State::Draining:
        m_state = State::Drained;
        return Action::None;
    default:
        (void)now;
        return Action::None;
    }
}

Action TrackEndMachine::dataEnded(std::int64_t now) {
    switch (m_state) {
    case State::Starting:
    case State::Playing:
        // Switches ahead() to the latency plus chainMs and soundLength() to the frames. The check
        // follows at once because a short track may already be inside the longer lead: a latency
        // of 100 and a chainMs of 60 make it 160 ms.
        m_nextMayFollow = true;
        return check(now);
    default:
        return Action::None;
    }
}

Action TrackEndMachine::decodeFailed(std::int64_t now) {
    // Taken before the state changes: the sound at the sink that is still to be heard, which
    // decides whether the failure is told now or after it.
    const std::int64_t rest = heldAtSinkMs(now);
    const std::int64_t limit = now + rest + m_last.latencyMs + m_timing.marginMs;
    switch (m_state) {
    case State::Loaded:
        m_failedBeforePlay = true;
        return Action::None;
    case State::Starting:
    case State::Playing:
        if (rest <= 0) {
            return end();
        }
        m_state = State::DecodeFailed;
        m_deadline = limit;
        return check(now);
    case State::Told:
        // Nothing can be told twice, so the failure only caps the deadline that handOver() will
        // set.
        m_tailLimit = rest > 0 ? limit : now;
        return Action::None;
    case State::Draining:
        m_deadline = std::min(m_deadline, limit);
        m_tailLimit = m_deadline;
        return check(now);
    default:
        return Action::None;
    }
}

Action TrackEndMachine::outputFailed(std::int64_t now) {
    switch (m_state) {
    case State::Loaded:
        m_outputFailedBeforePlay = true;
        return Action::None;
    case State::Starting:
    case State::Playing:
    case State::DecodeFailed:
        m_state = State::OutputFailed;
        // Played at 1000 with 180000 ms of frames, a failure at 5000 is told at 181000. A length
        // of 0, or one already past, tells it now.
        m_deadline = std::max(now, m_playedAt + m_fileLengthMs);
        return check(now);
    case State::Told:
        m_streamEnded = true;
        return Action::None;
    case State::Draining:
        m_state = State::Drained;
        return Action::None;
    default:
        return Action::None;
    }
}

Action TrackEndMachine::tick(std::int64_t now) {
    return check(now);
}

void TrackEndMachine::handOver(std::int64_t now) {
    if (m_state != State::Told) {
        return;
    }
    if (m_streamEnded) {
        m_state = State::Drained;
        return;
    }
    m_state = State::Draining;
    const std::int64_t heard = std::max<std::int64_t>(0, played(now));
    // The longest claim wins, so that no sound is cut. With a length of 3000, 2960 heard, a
    // latency of 50 and a margin of 500, the stream has until 590 ms from now.
    const std::int64_t rest =
        std::max({std::int64_t{0}, length() - heard, m_last.renderedEndMs - heard});
    m_deadline = now + rest + m_last.latencyMs + m_timing.marginMs;
    if (m_tailLimit) {
        m_deadline = std::min(m_deadline, *m_tailLimit);
    }
    // The result can be dropped: a draining stream gives no action, it only becomes Drained.
    check(now);
}

void TrackEndMachine::drainFor(std::int64_t now, std::int64_t untilMs) {
    m_state = State::Draining;
    // Restarts the stall count, which would otherwise run from this stream's last progress.
    m_lastProgressAt = now;
    m_deadline = untilMs;
    m_tailLimit = untilMs;
    check(now);
}

bool TrackEndMachine::watching() const {
    // Told is included so that the position is still current when handOver() works out the rest.
    // OutputFailed is not: it runs on the clock alone.
    return m_state == State::Starting || m_state == State::Playing || m_state == State::Told ||
           m_state == State::Draining || m_state == State::DecodeFailed;
}

// Follows the conditions of check(), so a new deadline there needs its counterpart here. Empty in
// states that wait for a call and not for a time, such as Told.
std::optional<std::int64_t> TrackEndMachine::nextDue(std::int64_t now) const {
    std::optional<std::int64_t> due;
    auto consider = [&](std::int64_t at) { due = due ? std::min(*due, at) : at; };
    switch (m_state) {
    case State::Starting:
    case State::Playing: {
        consider(m_lastProgressAt + m_timing.stallMs);
        if (m_dataEndSeen) {
            consider(m_dataEndDeadline);
        }
        const std::int64_t len = soundLength();
        const std::int64_t heard = played(now);
        if (len > 0 && heard >= 0) {
            // Reckons that the sound runs on with the clock: of 3000 ms, with 2000 heard and 40
            // ahead, 960 ms remain before the end can be told.
            consider(now + std::max<std::int64_t>(0, len - heard - ahead()));
        }
        break;
    }
    case State::DecodeFailed:
    case State::Draining:
        consider(m_lastProgressAt + m_timing.stallMs);
        consider(m_deadline);
        break;
    case State::OutputFailed:
        consider(m_deadline);
        break;
    default:
        break;
    }
    if (due) {
        // A time already past is due now, so the caller never gets a negative wait.
        due = std::max(*due, now);
    }
    return due;
}

Action TrackEndMachine::check(std::int64_t now) {
    const bool stalled = now - m_lastProgressAt >= m_timing.stallMs;
    switch (m_state) {
    case State::Starting:
    case State::Playing: {
        const std::int64_t len = soundLength();
        const std::int64_t heard = played(now);
        // Tested before the stall, so a track within its lead is told early even when it has
        // stopped moving. An unknown length or position rules this out, which leaves the end of
        // stream, the data's deadline or a stall.
        if (len > 0 && heard >= 0 && len - heard <= ahead()) {
            m_state = State::Told;
            return Action::TellEndEarly;
        }
        if (stalled || (m_dataEndSeen && now >= m_dataEndDeadline)) {
            return end();
        }
        return Action::None;
    }
    case State::DecodeFailed:
        if (stalled || now >= m_deadline || played(now) >= m_last.renderedEndMs) {
            return end();
        }
        return Action::None;
    case State::OutputFailed:
        return now >= m_deadline ? end() : Action::None;
    case State::Draining:
        if (stalled || now >= m_deadline) {
            m_state = State::Drained;
        }
        return Action::None;
    default:
        return Action::None;
    }
}

// The event methods ignore Ended, so TellEnd comes at most once for each loaded().
Action TrackEndMachine::end() {
    m_state = State::Ended;
    return Action::TellEnd;
}

std::int64_t TrackEndMachine::played(std::int64_t now) const {
    if (m_lastPosition < 0) {
        return -1;
    }
    // A position of 5000 reported 300 ms after play() counts as 300. Pauses and queued time move
    // m_playedAt on, so they are not counted either.
    return std::min(m_lastPosition, now - m_playedAt);
}

std::int64_t TrackEndMachine::lead() const {
    // A start delay of 120 with a leadMs of 40 gives 40, a delay of 5 gives 10, and an unknown
    // delay takes leadMs.
    return std::clamp(std::min(m_startDelayMs.value_or(m_timing.leadMs), m_timing.leadMs),
                      kLeastLeadMs, kMostLeadMs);
}

std::int64_t TrackEndMachine::ahead() const {
    if (!m_nextMayFollow) {
        return lead();
    }
    return std::max<std::int64_t>(0, m_last.latencyMs) + m_timing.chainMs;
}

std::int64_t TrackEndMachine::length() const {
    return std::max(m_last.durationMs, m_fileLengthMs);
}

std::int64_t TrackEndMachine::soundLength() const {
    // Once the decoder has read it all, the frames the file holds are the
    // length, whatever a header claimed; the sink may not have been given
    // all of their sound yet.
    if (m_nextMayFollow && m_fileLengthMs > 0) {
        return std::max(m_fileLengthMs, m_last.renderedEndMs);
    }
    return length();
}

std::int64_t TrackEndMachine::heldAtSinkMs(std::int64_t now) const {
    // An unknown rendered end counts as nothing held, so a decode failure is then told without
    // waiting.
    if (m_last.renderedEndMs < 0) {
        return 0;
    }
    return m_last.renderedEndMs - std::max<std::int64_t>(0, played(now));
}

void TrackEndMachine::pausedFor(std::int64_t pausedMs) {
    if (pausedMs <= 0) {
        return;
    }
    // All the times move together; leaving one behind would make the pause count as sound heard, a
    // stall or a missed deadline. Those not in use are set anew before they are read.
    m_playedAt += pausedMs;
    m_lastProgressAt += pausedMs;
    m_deadline += pausedMs;
    m_dataEndDeadline += pausedMs;
    if (m_tailLimit) {
        *m_tailLimit += pausedMs;
    }
}

} // namespace platform
