// The real file system and sound back end held to the promises their doubles
// keep: the same cases, over folders on disk and tracks played through a
// sound server (run under tools/with-pulse).

#include "contract/audiooutput_contract.h"
#include "contract/filesystem_contract.h"
#include "contract/sandbox.h"
#include "platform/mp3fixture.h"
#include "platform/qt/audio/qtaudiobackend.h"
#include "platform/qt/files/posixfilesystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Root reads every folder whatever its mode, so a check of what an ordinary
// user may read runs in a child that has given up root for nobody.
void becomeNobody() {
    if (::geteuid() != 0) {
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
        std::fprintf(stderr, "cannot give up root\n");
        std::_Exit(2);
    }
}

class RealFileSystemRig {
public:
    platform::FileSystem& files() { return m_files; }
    void add(std::string_view line) { m_sandbox.add(line); }
    void lock(std::string_view relative) { m_sandbox.lock(relative); }
    std::string path(std::string_view relative = {}) const { return m_sandbox.path(relative); }
    void expectAsUser(const std::function<bool()>& check) {
        EXPECT_EXIT(
            {
                becomeNobody();
                std::_Exit(check() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }

private:
    testing_support::Sandbox m_sandbox;
    platform::qt::PosixFileSystem m_files;
};

// Two short tones, made once for the whole run.
class Tracks {
public:
    static const Tracks& get() {
        static const Tracks tracks;
        return tracks;
    }
    std::string good, other, missing;

private:
    Tracks() {
        if (!m_dir.isValid()) {
            throw std::runtime_error("no folder for the tracks");
        }
        const std::string folder = QFile::encodeName(m_dir.path()).toStdString();
        good = folder + "/good.mp3";
        other = folder + "/other.mp3";
        missing = folder + "/missing.mp3";
        if (!testing_support::makeToneMp3(good, 440, 0.3) ||
            !testing_support::makeToneMp3(other, 660, 0.3)) {
            throw std::runtime_error("sox could not make the tracks");
        }
    }
    QTemporaryDir m_dir;
};

// Bounds generous enough for a sanitizer build on a loaded machine: a wait
// that ends early when its condition holds costs nothing more.
constexpr int kEndBoundMs = 20000;
constexpr int kPastATrackMs = 1500;

class RealAudioRig {
public:
    std::unique_ptr<platform::AudioOutput> create(platform::AudioOutputListener& listener) {
        return m_backend.createOutput(listener);
    }
    std::string goodTrack() const { return Tracks::get().good; }
    std::string otherTrack() const { return Tracks::get().other; }
    std::string missingTrack() const { return Tracks::get().missing; }
    bool runUntil(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < kEndBoundMs) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return done();
    }
    void runPastATrack() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kPastATrackMs) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }

private:
    platform::qt::QtAudioBackend m_backend;
};

} // namespace

namespace contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Real, FileSystemContract, RealFileSystemRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Real, AudioOutputContract, RealAudioRig);
} // namespace contract

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
