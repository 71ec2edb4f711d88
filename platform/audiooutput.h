#pragma once

#include "platform/tracktags.h"

#include <cstdint>
#include <memory>
#include <string>

// The contract between an AudioPlayer and the sound back end that plays its
// tracks. Everything here runs on the main thread.
//
// An output holds one track at a time and tells its listener, once per
// track, that the player should move on: trackEnded(). What that notice
// means depends on how the track went, and the back end decides it from
// what it observes, never from a file's own claims about itself:
//
//   played     the track sounded to (nearly) its end. The notice may come a
//              little before the last sound, so that the next track follows
//              without a gap: as long before as the sink holds beyond what
//              it reports as heard, plus the time the next file takes to
//              reach it, when a load() from inside the notice can follow on
//              in the same stream (a file with frames, while the decoder
//              waits at this one's end); else as long before as a new stream
//              takes to start sounding. The track's last moments go on sounding
//              until the sink has played them out (its own end of stream, or
//              at most what was left, plus the latency the sink reports, plus
//              a margin), unless the output is halted outside the notice or
//              destroyed.
//   broken     the file could not be opened (missing, not a regular file,
//              empty): told once play() is asked, later, from the event loop.
//   undecodable the file cannot be decoded or stops decoding: a stream or
//              decode error, a position that does not move for about 2 s
//              while the sink is fine, or an end of data that no end of
//              stream follows. Told as soon as that is known and whatever
//              reached the sink has sounded; a header's claimed duration
//              never holds it back.
//   no output  the sound output itself failed (no sound server, the server
//              gone, the sink refusing the stream). The track then keeps its
//              own length by its frames, silently, before it is told: an
//              outage must not use up a playlist in a moment, and the music
//              comes back with the server on a later track.
//
// Always, the notice comes later, from the event loop: never from inside
// load(), play() or halt(), never for a track that was halted or replaced by
// another load(), and never after the output is destroyed.
//
// From inside trackEnded() the listener may call halt(), load(), play() and
// isPlaying() on the same output, as the player does to go on to the next
// track: halt() there lets a track whose end was told early finish sounding,
// and load() of the next track starts it beside those last moments. Any halt
// from outside a notice silences everything the output still sounds. The
// output may also be destroyed from inside its own notice: nothing of it is
// touched after.

namespace platform {

// Told by an AudioOutput when its track is over.
class AudioOutputListener {
public:
    virtual ~AudioOutputListener() = default;
    // The loaded track is over, or about to be (see above): move on.
    virtual void trackEnded() = 0;
    // What the loaded track says about itself, as a confined decoder read
    // it: at most once a track, later, from the event loop, never for a
    // track halted or replaced. An output that reads no tags never tells.
    virtual void tagsRead(const TrackTags& tags) { (void)tags; }
};

// The sound back end of one AudioPlayer.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Loads one file, replacing what was loaded; false when it cannot be
    // opened (the listener then hears trackEnded() once play() is asked).
    virtual bool load(const std::string& path) = 0;
    // Starts the loaded track; nothing when none is loaded or it already
    // plays.
    virtual void play() = 0;
    // Halts the sound; no trackEnded() follows for the halted track.
    virtual void halt() = 0;
    // True from play() until the track's end is told.
    virtual bool isPlaying() const = 0;
    // Fades whatever this output sounds to silence over kFadeOutMs, and keeps
    // it silent from then on: what it plays after is not heard. Meant for an
    // output about to be halted or dropped, whose last moments then fade
    // rather than cut: a halt, a load or the output's end during the fade
    // lets the fade play out before that sound goes.
    virtual void fadeOut() { halt(); }
    // Holds the playing track still, silent, where it is; resume() goes on
    // from there. It is still playing (isPlaying()), and no end is told
    // while it is held. Nothing when no track plays.
    virtual void pause() {}
    virtual void resume() {}
    virtual bool isPaused() const { return false; }
    // What is known of the loaded track: its length at least, when the file
    // tells it; empty texts where it does not say.
    virtual TrackTags trackTags() const { return {}; }
    // What has been heard of the loaded track; -1 while unknown.
    virtual std::int64_t positionMs() const { return -1; }
};

// How long Stop Music and quitting take to fade the sound out.
inline constexpr int kFadeOutMs = 500;

// Which of a file's ReplayGain tags evens out its loudness: none, the
// track's own, or the album's (a track's when it has no album gain).
enum class ReplayGain { Off, Track, Album };

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual std::unique_ptr<AudioOutput> createOutput(AudioOutputListener& listener) = 0;
    // The loudness of everything the outputs sound, from 0 (silent) to 1
    // (the files as they are); at once, for the outputs that sound already.
    virtual void setVolume(double volume) { (void)volume; }
    // For the outputs made from now on. Off at first.
    virtual void setReplayGain(ReplayGain mode) { (void)mode; }
};

} // namespace platform
