// The doubles the logic's tests run on, held to the promises of the services
// they stand in for.

#include "contract/audiooutput_contract.h"
#include "contract/filesystem_contract.h"
#include "platform/fake/fakeaudio.h"
#include "platform/fake/fakefilesystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace contract {

class FakeFileSystemRig {
public:
    platform::FileSystem& files() { return m_files; }
    void add(std::string_view line) {
        const auto arrow = line.find(" -> ");
        // The arrow is looked for first, so a link whose target ends in a slash is still a link.
        // In "c/alias -> ../a" it is found at 7 and its four characters are skipped: the link is
        // "/contract/c/alias", the target stays "../a".
        if (arrow != std::string_view::npos) {
            m_files.addLink(path(line.substr(0, arrow)), std::string(line.substr(arrow + 4)));
        } else if (!line.empty() && line.back() == '/') {
            m_files.addFolder(path(line.substr(0, line.size() - 1)));
        } else {
            m_files.addFile(path(line));
        }
    }
    void lock(std::string_view relative) { m_files.lock(path(relative)); }
    std::string path(std::string_view relative = {}) const {
        return relative.empty() ? std::string(kRoot)
                                : std::string(kRoot) + "/" + std::string(relative);
    }
    // Runs the check in this process, with no change of user; only folders passed to lock are
    // meant to be unreadable.
    void expectAsUser(const std::function<bool()>& check) { EXPECT_TRUE(check()); }

private:
    static constexpr std::string_view kRoot = "/contract";
    platform::fake::FakeFileSystem m_files;
};

// Time passes as the test's loop says: each track that plays runs to its end,
// and the notices queued are delivered.
class FakeAudioRig {
public:
    // Registered before any output is created, so every case finds this path failing.
    FakeAudioRig() { m_backend.failing.push_back(missingTrack()); }
    std::unique_ptr<platform::AudioOutput> create(platform::AudioOutputListener& listener) {
        return m_backend.createOutput(listener);
    }
    std::string goodTrack() const { return "/music/good.mp3"; }
    std::string otherTrack() const { return "/music/other.mp3"; }
    std::string missingTrack() const { return "/music/missing.mp3"; }
    bool runUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 1000 && !done(); ++step) {
            // A turn that moves nothing ends the wait early, and done() is asked once more for the
            // result.
            if (!step_()) {
                break;
            }
        }
        return done();
    }
    void runPastATrack() {
        // A paused track still counts as playing, so every turn reports movement and only the
        // bound of 1000 ends this loop.
        for (int step = 0; step < 1000 && step_(); ++step) {
        }
    }

private:
    // One turn of the loop; false when nothing moved.
    bool step_() {
        bool moved = false;
        for (auto* output : m_backend.outputs) {
            if (output && output->isPlaying()) {
                output->finish();
                moved = true;
            }
        }
        // deliverPending stands left of || so that it runs even when a track has just finished;
        // swapped, a true moved would skip the delivery.
        return m_backend.deliverPending() > 0 || moved;
    }
    platform::fake::FakeAudioBackend m_backend;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, FileSystemContract, FakeFileSystemRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, AudioOutputContract, FakeAudioRig);
} // namespace contract
