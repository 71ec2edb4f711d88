/*
 * Supplies an audio backend without any output: createOutput() ignores its listener and returns
 * null, so callers must test the result.
 */
#pragma once

#include "platform/audiooutput.h"

namespace platform::qt {

// Placeholder until implemented.
class QtAudioBackend : public AudioBackend {
public:
    std::unique_ptr<AudioOutput> createOutput(AudioOutputListener&) override { return nullptr; }
};

} // namespace platform::qt
