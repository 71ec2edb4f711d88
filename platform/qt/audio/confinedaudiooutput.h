#pragma once

// The sound output whose tracks are decoded by the sound decoder process.

#include "platform/audiooutput.h"

#include <memory>

namespace platform::qt {

class SoundDecoderProcess;

// Each track's file goes, as an open descriptor, to the confined sound
// decoder; its decoded sound comes back and is played on one long-lived
// stream (SampleStream), after the sound of the track before it, so that
// tracks follow one another without a gap and each ends when its sound does.
// The application itself parses nothing of a music file. The ends are told
// by each track's TrackEndMachine, as AudioOutput promises.
std::unique_ptr<AudioOutput> makeConfinedAudioOutput(AudioOutputListener& listener,
                                                     SoundDecoderProcess& decoder);

} // namespace platform::qt
