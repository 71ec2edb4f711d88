/*
 * Plays no sound: outputs record what they are told, and end-of-track notices wait in the
 * backend's queue until deliverPending() passes them to the listeners. Each notice carries its
 * output's generation from when it was queued. load() and halt() raise that number, so a notice
 * queued before either is dropped at delivery. Outputs hold a reference to the backend and use it
 * when destroyed, so the backend must outlive them.
 */
#include "platform/fake/fakeaudio.h"

#include <algorithm>

namespace platform::fake {

FakeAudioOutput::FakeAudioOutput(FakeAudioBackend& backend, AudioOutputListener& listener)
    : m_backend(backend), m_listener(listener) {}

FakeAudioOutput::~FakeAudioOutput() {
    m_backend.forget(this);
}

bool FakeAudioOutput::load(const std::string& path) {
    ++m_generation;
    m_playing = false;
    m_paused = false;
    m_loaded = path;
    m_loadFailed = std::find(m_backend.failing.begin(), m_backend.failing.end(), path) !=
                   m_backend.failing.end();
    return !m_loadFailed;
}

void FakeAudioOutput::play() {
    if (m_loaded.empty()) {
        return;
    }
    // A failed load is reported through the queue, not by calling the listener here, so the
    // caller's play() returns before it hears that the track ended.
    if (m_loadFailed) {
        m_backend.post(this);
        return;
    }
    m_playing = true;
    m_backend.plays.emplace_back(
        static_cast<int>(std::find(m_backend.outputs.begin(), m_backend.outputs.end(), this) -
                         m_backend.outputs.begin()),
        m_loaded);
}

void FakeAudioOutput::halt() {
    ++m_generation;
    m_playing = false;
    m_paused = false;
}

void FakeAudioOutput::fadeOut() {
    m_faded = true;
    m_backend.fades.emplace_back(m_loaded, m_playing);
}

void FakeAudioOutput::finish() {
    // A held track does not end, as a real one does not.
    if (!m_playing || m_paused) {
        return;
    }
    m_playing = false;
    m_backend.post(this);
}

std::unique_ptr<AudioOutput> FakeAudioBackend::createOutput(AudioOutputListener& listener) {
    auto output = std::make_unique<FakeAudioOutput>(*this, listener);
    outputs.push_back(output.get());
    ++created;
    return output;
}

FakeAudioOutput* FakeAudioBackend::playing() const {
    for (auto* output : outputs) {
        if (output && output->isPlaying()) {
            return output;
        }
    }
    return nullptr;
}

void FakeAudioBackend::post(FakeAudioOutput* output) {
    m_pending.push_back({output, output->m_generation});
}

void FakeAudioBackend::forget(FakeAudioOutput* output) {
    // Notices hold raw pointers, which deliverPending() would otherwise follow into a destroyed
    // output.
    std::erase_if(m_pending, [output](const Notice& n) { return n.output == output; });
    // Keep indices stable for plays: a destroyed output leaves a hole.
    std::replace(outputs.begin(), outputs.end(), output, static_cast<FakeAudioOutput*>(nullptr));
}

int FakeAudioBackend::deliverPending() {
    int delivered = 0;
    // Bounded, so that a player that never settles fails the test instead of hanging it.
    for (int guard = 0; !m_pending.empty() && guard < 1'000'000; ++guard) {
        // Copied and removed before the listener runs, since trackEnded() may queue more notices
        // or destroy outputs, and both change the queue.
        Notice notice = m_pending.front();
        m_pending.pop_front();
        // For example, finish() queues generation 1 and load() then makes it 2: the notice is
        // skipped and not counted.
        if (notice.generation != notice.output->m_generation) {
            continue; // halted or reloaded since
        }
        ++delivered;
        notice.output->m_listener.trackEnded();
    }
    return delivered;
}

} // namespace platform::fake
