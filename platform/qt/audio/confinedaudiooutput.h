#pragma once

// The sound output whose tracks are decoded by the sound decoder process.

#include "platform/audiooutput.h"

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace platform::qt {

class SoundDecoderProcess;

// Each track's file goes, as an open descriptor, to the confined sound
// decoder; its decoded sound comes back and is played on one long-lived
// stream (SampleStream), after the sound of the track before it, so that
// tracks follow one another without a gap and each ends when its sound does.
// The application itself parses nothing of a music file. The ends are told
// by each track's TrackEndMachine, as AudioOutput promises.
// Each track is played at its ReplayGain level by replayGain, with a
// limiter. keepFading takes over a stream whose fade is still on its way to the ear,
// for as many milliseconds, when the output lets it go.
using KeepFading = std::function<void(QObject* sound, std::int64_t ms)>;
std::unique_ptr<AudioOutput> makeConfinedAudioOutput(AudioOutputListener& listener,
                                                     SoundDecoderProcess& decoder,
                                                     KeepFading keepFading, ReplayGain replayGain);

} // namespace platform::qt
