#pragma once

// The sound decoder process, started, fed and replaced by the application.

#include "platform/qt/audio/replaygain.h"
#include "platform/tracktags.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::qt {

// The sound decoder process (foldershow-sound-decoder) as the application
// sees it: started ahead of need, given one track at a time, and read
// without waiting, from the main thread. Whatever it says is checked; a
// decoder that dies, says something malformed, or gives nothing for
// kDeadline while its sound is wanted is killed and reaped, and the next
// one started at once, so that the next track has a decoder that is ready.
class SoundDecoderProcess {
public:
    // How long a decoder may take to bring the next stretch of sound.
    static constexpr std::chrono::milliseconds kDeadline{2000};
    // How long a new decoder may take to load GStreamer and lock down.
    static constexpr std::chrono::milliseconds kStartDeadline{10000};

    // What one look at the decoder brought.
    struct Event {
        enum class Kind {
            // Nothing yet.
            Nothing,
            Tags,
            // samples holds the next stretch of the track's sound.
            Samples,
            // The track is over: decoded whole, or not.
            Decoded,
            Undecodable,
            // No decoder of this system knows its format: missing says which.
            MissingDecoder,
            // The decoder failed (died, hung, spoke nonsense) and was
            // replaced: the track is lost.
            Failed,
        };
        Kind kind = Kind::Nothing;
        TrackTags tags;
        // With Tags: the track's ReplayGain tags, those that are in bounds.
        GainTags gains;
        std::vector<char> samples;
        std::string missing;
    };

    // helperPath: the decoder program; empty for the one installed beside
    // the application.
    explicit SoundDecoderProcess(std::string helperPath = {});
    ~SoundDecoderProcess();
    SoundDecoderProcess(const SoundDecoderProcess&) = delete;
    SoundDecoderProcess& operator=(const SoundDecoderProcess&) = delete;

    // Starts a decoder if none is running or on its way; does not wait.
    void prepare();
    // Gives the decoder the track open at fd (the descriptor stays the
    // caller's), for owner, the output that will read it. A track still
    // being decoded is dropped with its decoder. False when no decoder could
    // be started: the track is lost.
    bool decode(int fd, const void* owner);
    // Whether owner's track waits for a decoder that is still starting.
    bool starting(const void* owner) const;
    // The next thing the decoder said about owner's track, without waiting;
    // Failed when it is past its deadline, or the decoder has been given
    // another owner's track since.
    Event poll(const void* owner);
    // owner's sound is not wanted for now (the output holds enough): the
    // deadline starts again when it is.
    void holdOff(const void* owner);
    // Drops owner's track if it is still being decoded, and its decoder
    // with it.
    void cancel(const void* owner);

    // The running decoder's process id, ready or not; 0 when none runs.
    pid_t processId() const { return m_pid; }
    // The parts of its lockdown the last decoder that got ready applied
    // (platform::decoder::Confinement bits).
    std::uint32_t confinement() const { return m_confinement; }

    static std::string defaultHelperPath();

private:
    enum class Start { Ready, NotYet, Failed };
    Start ready(int timeoutMs);
    bool send(int fd);
    void stop();
    void replace();
    Event failed();

    std::string m_helperPath;
    pid_t m_pid = 0;
    int m_socket = -1;
    bool m_ready = false;
    bool m_busy = false;
    const void* m_owner = nullptr;
    // The track given while the decoder was starting: sent once it is ready.
    int m_pendingFd = -1;
    std::uint64_t m_id = 0;
    std::uint64_t m_cpuLimitMicros = 0;
    std::uint32_t m_confinement = 0;
    std::chrono::steady_clock::time_point m_readyBy{};
    std::chrono::steady_clock::time_point m_dueBy{};
    bool m_saidWhy = false;
};

} // namespace platform::qt
