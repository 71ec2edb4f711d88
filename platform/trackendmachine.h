#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// When one track's end is to be told, and when its sound may be dropped:
// the decisions of an audio back end, kept apart from the media library that
// plays the sound, so that each of them follows from what was observed and
// can be tried on a virtual clock. One machine per stream; every time is in
// milliseconds on one monotonic clock of the caller's.
//
//   Idle ─load─▶ Loaded ─play─▶ Starting ─sound─▶ Playing ─near the end─▶ Told
//                                  │                │     or data ended      ▲
//                                  └────────────────┴──── data ended ────────┘
//     │                            │                │                      │
//     └─load fails─▶ Broken        ├─ end of stream ┤             handOver │
//                      │ play      ├─ no progress ──┤                      ▼
//                      ▼           ├─ decode error ─▶ DecodeFailed      Draining
//                    Ended ◀───────┴─ output error ─▶ OutputFailed        │
//                      ▲                              (keeps time)        ▼
//                      └──────────────────────────────────────────── Drained
//
// Told: the end was told ahead of time so that the next track starts while
// this one still sounds; after handOver the rest plays out on its own
// (Draining) until the stream's own end of stream, or at most until what was
// left, plus the sink's latency, plus a margin, has passed, or until it makes
// no progress. A decode failure is told once what reached the sink has
// sounded; an output failure (no server, the server gone, the sink refusing)
// is told after the track's own length by its frames, so that an outage does
// not use up a playlist in a moment.
class TrackEndMachine {
public:
    enum class State {
        Idle,
        Loaded,
        Broken,
        Starting,
        Playing,
        Told,
        Draining,
        DecodeFailed,
        OutputFailed,
        Ended,
        Drained,
    };

    // What the caller must do now.
    enum class Action {
        None,
        // Tell the listener that the track is over.
        TellEnd,
        // Tell the listener ahead of the last sound: the stream goes on
        // sounding until handOver() and after.
        TellEndEarly,
    };

    struct Timing {
        // The end is told at most this long before the last sound, and less
        // when the stream's own start showed that a new stream takes less
        // from play() to its first sound. Told too early, two tracks sound
        // at once; the first stream of a process starts slower than the
        // rest (GStreamer loads its plugins), so its start is no measure.
        std::int64_t leadMs = 40;
        // A stream whose position does not move for this long while its sink
        // is fine has stopped decoding.
        std::int64_t stallMs = 2000;
        // Allowed beyond the expected end of a stream's sound before it is
        // taken as over.
        std::int64_t marginMs = 500;
        // How long a waiting decoder takes, once given the next file, to
        // bring its first sound to the sink.
        std::int64_t chainMs = 60;
    };

    // One look at the stream; -1 where it does not tell.
    struct Reading {
        // What has been heard: the stream's clock, which runs with the sink.
        std::int64_t positionMs = -1;
        // The stream's own idea of its length (it may trust a header).
        std::int64_t durationMs = -1;
        // What the sink holds that has not been heard yet.
        std::int64_t latencyMs = 0;
        // The end of the decoded sound that has reached the sink.
        std::int64_t renderedEndMs = -1;
        // The end of the data has reached the sink.
        bool sinkHasEnd = false;
        // The stream carries an earlier track's last moments ahead of this
        // one's sound, which has not begun yet: waiting for them is no stall.
        bool queued = false;
    };

    TrackEndMachine() = default;
    explicit TrackEndMachine(Timing timing) : m_timing(timing) {}

    // fileLengthMs: the track's length by its frames, 0 when unknown.
    void loaded(bool opened, std::int64_t fileLengthMs);
    Action play(std::int64_t now);
    Action observe(std::int64_t now, const Reading& reading);
    Action endOfStream(std::int64_t now);
    // The decoder has read the whole of the track and waits, with the rest
    // in the sink, for a next file to follow in the same stream: the end is
    // then told ahead of the last sound by what the sink holds beyond it (its
    // latency) and the timing's chainMs, so that the next track's first data
    // reaches the sink before this one's last has been played out.
    Action dataEnded(std::int64_t now);
    Action decodeFailed(std::int64_t now);
    Action outputFailed(std::int64_t now);
    // Deadlines passed with nothing new observed.
    Action tick(std::int64_t now);
    // The stream was held still for pausedMs (paused, then resumed): every
    // time the machine waits for moves on by as much, so that a pause is
    // neither a stall nor time played.
    void pausedFor(std::int64_t pausedMs);
    // The listener moved on after a told end: the rest sounds on its own.
    void handOver(std::int64_t now);
    // A stream that carries earlier tracks' last moments, and nothing more of
    // its own, plays them out on its own until its end of stream, no
    // progress, or untilMs.
    void drainFor(std::int64_t now, std::int64_t untilMs);

    State state() const { return m_state; }
    // Told as playing: from play() until its end is told.
    bool playing() const {
        return m_state == State::Starting || m_state == State::Playing ||
               m_state == State::DecodeFailed || m_state == State::OutputFailed;
    }
    // Nothing more is to be heard from the stream: it may be dropped.
    bool finished() const { return m_state == State::Ended || m_state == State::Drained; }
    // Whether the stream is still being asked for readings.
    bool watching() const;
    // How long the stream took from play() to its first sound, once known:
    // what the next track's end is to be told ahead by.
    std::optional<std::int64_t> startDelayMs() const { return m_startDelayMs; }
    // When tick() must run at the latest, if anything is due.
    std::optional<std::int64_t> nextDue(std::int64_t now) const;

private:
    Action check(std::int64_t now);
    Action end();
    // What has been heard: never more than the time since play().
    std::int64_t played(std::int64_t now) const;
    // The length by the stream or by the frames, whichever is longer: an end
    // told early would cut the track.
    std::int64_t length() const;
    // The length to tell the end by.
    std::int64_t soundLength() const;
    // How long before the last sound the end is told: what this stream took
    // from play() to its first sound, as the next one will take about as
    // long, but never more than the timing's lead.
    std::int64_t lead() const;
    // How long before the last sound the end is told, all told.
    std::int64_t ahead() const;
    std::int64_t heldAtSinkMs(std::int64_t now) const;

    Timing m_timing;
    State m_state = State::Idle;
    std::int64_t m_fileLengthMs = 0;
    std::int64_t m_playedAt = 0;
    Reading m_last;
    std::int64_t m_lastPosition = -1;
    std::int64_t m_lastProgressAt = 0;
    std::int64_t m_progressPosition = 0;
    // Decode failure: told at the latest then. Draining: dropped then.
    std::int64_t m_deadline = 0;
    bool m_failedBeforePlay = false;
    bool m_outputFailedBeforePlay = false;
    bool m_streamEnded = false;
    // All the data reached the sink: its end of stream is due by then.
    bool m_dataEndSeen = false;
    std::int64_t m_dataEndDeadline = 0;
    // A told stream failed to decode: its rest ends by then.
    std::optional<std::int64_t> m_tailLimit;
    std::optional<std::int64_t> m_startDelayMs;
    // The decoder waits at the end of the data for a next file.
    bool m_nextMayFollow = false;
};

} // namespace platform
