/*
 * Drives mp3Player through whole playlists on the fake platform, with no real sound. The end of a
 * track, or a failed load, becomes a notice that the fake audio holds until deliverPending()
 * passes it on, and the player then steps to its next track. Results are read from three places:
 * the log lines, the list of plays, and the music index, which the testing hooks reach without
 * naming a player. The tests cover stepping past the end, replacing a player in mid-track, empty
 * lists and tracks that fail to load.
 */
#include "music/mp3player.h"
#include "music/mp3player_testing.h"
#include "platform/fake/fakeplatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Play = std::pair<int, std::string>;

class Mp3PlayerTest : public ::testing::Test {
protected:
    void addTracks(const std::string& folder, const std::vector<std::string>& names) {
        for (const auto& name : names) {
            fake.files.addFile(folder + "/" + name);
        }
    }

    // Lets every track that is playing run to its end, as the main loop would
    // deliver the ends, until the player falls silent.
    void playToTheEnd() {
        // Notices are delivered before asking what plays, because a track that failed to load has
        // only a pending notice and the list may still go on after it. The bound turns a playlist
        // that never ends into a failure instead of a hang.
        for (int guard = 0; guard < 1000; ++guard) {
            fake.audio.deliverPending();
            platform::fake::FakeAudioOutput* output = fake.audio.playing();
            if (!output) {
                return;
            }
            output->finish();
        }
        FAIL() << "the playlist never ended";
    }

    platform::fake::FakePlatform fake;
};

TEST_F(Mp3PlayerTest, ThreeTracksThenSilentForGood) {
    // The picture among the tracks must be passed over; it appears neither in the log nor in the
    // plays.
    addTracks("/m", {"1.mp3", "2.mp3", "cover.jpg", "3.mp3"});
    mp3Player player;

    EXPECT_TRUE(player.set1stMusic({"/m"}, false));
    EXPECT_TRUE(player.isPlaying());
    // stop() ends the current track and starts the next, so two calls lead to 3.mp3 and only the
    // third leaves the player silent.
    player.stop();
    player.stop();
    EXPECT_TRUE(player.isPlaying());
    player.stop();
    EXPECT_FALSE(player.isPlaying());
    player.stop();

    EXPECT_FALSE(player.isPlaying());
    EXPECT_THAT(fake.log.lines, ElementsAre("GetAllJpg dir: /m", "set1stMusic path=/m/1.mp3",
                                            "stop path=/m/2.mp3", "stop path=/m/3.mp3"));
    // The number in each pair tells which audio output played the track; it stays 0 here because
    // the same output is loaded again each time.
    EXPECT_THAT(fake.audio.plays,
                ElementsAre(Play{0, "/m/1.mp3"}, Play{0, "/m/2.mp3"}, Play{0, "/m/3.mp3"}));
    // The index goes on counting past the end: four stops take it from 0 to 4, although the list
    // has only three tracks.
    EXPECT_EQ(mp3PlayerTesting::currentMusicIndex(), 4);
    EXPECT_EQ(fake.audio.created, 1) << "one player reloads itself for every track";
}

TEST_F(Mp3PlayerTest, StopsLongAfterTheEndStaySilent) {
    addTracks("/m", {"1.mp3"});
    mp3Player player;
    player.set1stMusic({"/m"}, false);
    // The index wraps to a negative value; compared with its sign it is never
    // a place in the list.
    mp3PlayerTesting::setMusicIndex(std::numeric_limits<std::int32_t>::max());
    player.stop();
    player.stop();

    // The first stop() wraps the largest value to the smallest, and the second adds one more.
    // Neither starts a track, so one play and the two lines from set1stMusic() are all there is.
    EXPECT_EQ(mp3PlayerTesting::currentMusicIndex(), std::numeric_limits<std::int32_t>::min() + 1);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(fake.audio.plays.size(), 1U);
    EXPECT_EQ(fake.log.lines.size(), 2U);
}

TEST_F(Mp3PlayerTest, CancelOnASilentPlayerDoesNothing) {
    addTracks("/m", {"1.mp3", "2.mp3"});
    mp3Player fresh;
    // The index is read here rather than taken to be zero, as the check is only that cancel()
    // leaves it unchanged.
    const std::int32_t before = mp3PlayerTesting::currentMusicIndex();
    fresh.cancel();
    EXPECT_EQ(mp3PlayerTesting::currentMusicIndex(), before);
    EXPECT_THAT(fake.log.lines, IsEmpty());

    fresh.set1stMusic({"/m"}, false);
    playToTheEnd();
    const auto lines = fake.log.lines;
    fresh.cancel();

    // The ends of two tracks brought the index to 2, one past the last place, and cancel() on the
    // finished player must not move it further.
    EXPECT_EQ(mp3PlayerTesting::currentMusicIndex(), 2);
    EXPECT_EQ(fake.log.lines, lines);
    EXPECT_EQ(fake.audio.plays.size(), 2U);
}

// What Play All does when pressed again while a track plays: cancel the
// current player, make the new one, drop the old, start the new playlist.
TEST_F(Mp3PlayerTest, PlayAllAgainReplacesThePlayerWhileATrackPlays) {
    addTracks("/old", {"1.mp3", "2.mp3", "3.mp3"});
    addTracks("/new", {"a.mp3", "b.mp3"});
    auto current = std::make_unique<mp3Player>();
    current->set1stMusic({"/old"}, false);
    fake.audio.playing()->finish();
    fake.audio.deliverPending(); // track 1 of the old list plays now

    if (current->isPlaying()) {
        current->cancel();
    }
    // cancel() on a playing player steps on just as stop() does, so the last old track starts
    // briefly before the player is dropped.
    EXPECT_EQ(fake.audio.plays.back(), (Play{0, "/old/3.mp3"}));
    auto next = std::make_unique<mp3Player>();
    // The assignment destroys the old player only after the new one exists, so for a moment there
    // are two, and dropping the old one must silence its own output.
    current = std::move(next);
    EXPECT_EQ(fake.audio.playing(), nullptr) << "a dropped player falls silent";
    fake.random.values = {1}; // shuffled: b, a
    EXPECT_TRUE(current->set1stMusic({"/new"}, true));
    playToTheEnd();

    EXPECT_THAT(fake.log.lines,
                ElementsAre("GetAllJpg dir: /old", "set1stMusic path=/old/1.mp3",
                            "stop path=/old/2.mp3", "stop path=/old/3.mp3", "GetAllJpg dir: /new",
                            "set1stMusic path=/new/b.mp3", "stop path=/new/a.mp3"));
    // The new player has an output of its own, number 1, while the old tracks all ran on number 0.
    EXPECT_THAT(fake.audio.plays,
                ElementsAre(Play{0, "/old/1.mp3"}, Play{0, "/old/2.mp3"}, Play{0, "/old/3.mp3"},
                            Play{1, "/new/b.mp3"}, Play{1, "/new/a.mp3"}));
}

TEST_F(Mp3PlayerTest, NoTracksPlaysNothing) {
    addTracks("/m", {"notes.txt", "song.ogg"});
    // Three ways to have no tracks: no folder at all, a folder without any mp3 file, and a folder
    // that does not exist.
    const std::vector<std::vector<std::string>> choices{{}, {"/m"}, {"/nowhere"}};
    for (const auto& folders : choices) {
        mp3Player player;
        fake.log.lines.clear();
        // An empty list still returns true, so a caller has to ask isPlaying() to learn whether
        // anything started.
        EXPECT_TRUE(player.set1stMusic(folders, true));
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(fake.audio.pendingCount(), 0U);
        std::vector<std::string> walked;
        for (const auto& folder : folders) {
            walked.push_back("GetAllJpg dir: " + folder);
        }
        EXPECT_EQ(fake.log.lines, walked) << "no track line";
    }
    EXPECT_THAT(fake.audio.plays, IsEmpty());
}

// One row of the table: the paths that refuse to load, and the paths expected to play, in order.
struct BrokenCase {
    const char* name;
    std::vector<std::string> failing;
    std::vector<std::string> played;
};

// Names the case in test names, rather than its bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class Mp3PlayerBrokenTracks : public Mp3PlayerTest,
                              public ::testing::WithParamInterface<BrokenCase> {};

// A track that cannot be loaded ends at once, by way of the back end's
// notice, so the list goes on past it.
TEST_P(Mp3PlayerBrokenTracks, ArePassedOver) {
    addTracks("/m", {"1.mp3", "2.mp3", "3.mp3"});
    // Set before set1stMusic(), which loads the first track at once; otherwise the case with a
    // broken first track would not fail.
    fake.audio.failing = GetParam().failing;
    mp3Player player;
    player.set1stMusic({"/m"}, false);
    playToTheEnd();

    std::vector<std::string> played;
    for (const auto& play : fake.audio.plays) {
        played.push_back(play.second);
    }
    EXPECT_EQ(played, GetParam().played);
    // The log is the same in every case because a line is written for each track tried, while the
    // plays hold only those that loaded.
    EXPECT_THAT(fake.log.lines, ElementsAre("GetAllJpg dir: /m", "set1stMusic path=/m/1.mp3",
                                            "stop path=/m/2.mp3", "stop path=/m/3.mp3"));
    EXPECT_FALSE(player.isPlaying());
}

// The name of each case becomes the end of its test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp3PlayerBrokenTracks,
    ::testing::Values(BrokenCase{"None", {}, {"/m/1.mp3", "/m/2.mp3", "/m/3.mp3"}},
                      BrokenCase{"Middle", {"/m/2.mp3"}, {"/m/1.mp3", "/m/3.mp3"}},
                      BrokenCase{"First", {"/m/1.mp3"}, {"/m/2.mp3", "/m/3.mp3"}},
                      BrokenCase{"Last", {"/m/3.mp3"}, {"/m/1.mp3", "/m/2.mp3"}},
                      BrokenCase{"All", {"/m/1.mp3", "/m/2.mp3", "/m/3.mp3"}, {}}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// Each failed load waits for its notice, so the calls do not nest one inside another; otherwise a
// list this long could exhaust the stack.
TEST_F(Mp3PlayerTest, LongRunOfBrokenTracksTakesOneNoticeEach) {
    constexpr int kTracks = 10'000;
    for (int i = 0; i < kTracks; ++i) {
        // Starting at 100000 gives every name six digits, up to 109999, so sorting by name and by
        // number agree.
        const std::string path = "/m/t" + std::to_string(100000 + i) + ".mp3";
        fake.files.addFile(path);
        fake.audio.failing.push_back(path);
    }
    mp3Player player;
    player.set1stMusic({"/m"}, false);
    EXPECT_EQ(fake.audio.pendingCount(), 1U) << "nothing moves on before the main loop runs";

    // One notice for each track: no track is skipped from inside the player.
    EXPECT_EQ(fake.audio.deliverPending(), kTracks);
    EXPECT_EQ(mp3PlayerTesting::currentMusicIndex(), kTracks);
    // One line for the folder, one for the first track and one for each of the other 9,999 make
    // 10,001; the last notice finds no track to start and logs nothing.
    EXPECT_EQ(fake.log.lines.size(), 2U + kTracks - 1U);
    EXPECT_FALSE(player.isPlaying());
}

} // namespace
