#pragma once

// Sound outputs whose tracks end when the test says, told as the event loop would.

#include "platform/audiooutput.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::fake {

class FakeAudioBackend;

// One output: records what it was told. Its track ends only when the test
// says so (finish()) or, for a failing path, when the backend's pending
// notices are delivered.
class FakeAudioOutput : public AudioOutput {
public:
    FakeAudioOutput(FakeAudioBackend& backend, AudioOutputListener& listener);
    ~FakeAudioOutput() override;
    bool load(const std::string& path) override;
    void play() override;
    void halt() override;
    bool isPlaying() const override { return m_playing; }
    // Noted, and the output keeps playing as the real one does, unheard.
    void fadeOut() override;
    bool faded() const { return m_faded; }
    void pause() override { m_paused = m_playing; }
    void resume() override { m_paused = false; }
    bool isPaused() const override { return m_paused; }
    TrackTags trackTags() const override { return {{}, {}, {}, m_loaded.empty() ? 0 : 2000}; }

    const std::string& loaded() const { return m_loaded; }
    // The loaded track plays to its end: queues the notice.
    void finish();
    // The loaded track's tags are read, as a confined decoder tells them.
    void tellTags(const TrackTags& tags) { m_listener.tagsRead(tags); }

private:
    friend class FakeAudioBackend;
    FakeAudioBackend& m_backend;
    AudioOutputListener& m_listener;
    std::string m_loaded;
    bool m_loadFailed = false;
    bool m_playing = false;
    bool m_faded = false;
    bool m_paused = false;
    std::uint64_t m_generation = 0;
};

class FakeAudioBackend : public AudioBackend {
public:
    std::unique_ptr<AudioOutput> createOutput(AudioOutputListener& listener) override;
    void setVolume(double value) override { volume = value; }
    void setReplayGain(ReplayGain mode) override { replayGain = mode; }

    double volume = 1.0;
    // fadeOut() calls on any output, as (path loaded then, whether playing).
    std::vector<std::pair<std::string, bool>> fades;
    ReplayGain replayGain = ReplayGain::Off;

    // Paths whose load fails (as a missing, empty or non-MP3 file would).
    std::vector<std::string> failing;
    // Every play() of a track, in order, as (output number, path).
    std::vector<std::pair<int, std::string>> plays;
    // The live outputs.
    std::vector<FakeAudioOutput*> outputs;
    int created = 0;

    // The output that plays now, if any.
    FakeAudioOutput* playing() const;
    // Delivers queued end notices, as the main loop would, until none is left.
    // Returns how many were delivered.
    int deliverPending();
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    friend class FakeAudioOutput;
    struct Notice {
        FakeAudioOutput* output;
        std::uint64_t generation;
    };
    void post(FakeAudioOutput* output);
    void forget(FakeAudioOutput* output);
    std::deque<Notice> m_pending;
};

} // namespace platform::fake
