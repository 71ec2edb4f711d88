/*
 * Checks which files FileUtil gathers from chosen folders, in what order, what it logs on the way
 * and how it shuffles the result. The tests lay out a tree in the fake file system, run GetAllFile
 * over it and compare the list, the log lines and the number of random values drawn. FileUtil is
 * handed none of the fakes, so a FakePlatform has to exist while it runs; the fixtures hold one as
 * a member. The walk tests keep the shuffle off to see the bare order, and the shuffle tests
 * script the random values so that the outcome can be worked out by hand.
 */
#include "media/fileutil.h"
#include "platform/fake/fakeplatform.h"
#include "unit/faketree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::FakeTree;

// The log expected of a walk: a line for each chosen folder in the order chosen, whether or not
// the folder yields a file.
std::vector<std::string> dirLines(const std::vector<std::string>& folders) {
    std::vector<std::string> lines;
    for (const auto& folder : folders) {
        lines.push_back("GetAllJpg dir: " + folder);
    }
    return lines;
}

// The walk over folders in memory, whose file system keeps the real one's
// promises (the contract tests hold both to them).
class FileUtilWalk : public ::testing::Test {
protected:
    // Starts from an empty list with the shuffle off, so what comes back is the walk's own order.
    std::vector<std::string> walk(const std::vector<std::string>& folders,
                                  std::int32_t fileType = FileUtil::kImages) {
        std::vector<std::string> list;
        FileUtil().GetAllFile(folders, list, fileType, false);
        return list;
    }

    // GoogleTest builds a new fixture for each test, so files, log and random values do not carry
    // over from one test to the next.
    platform::fake::FakePlatform fake;
};

TEST_F(FileUtilWalk, DepthFirstPreOrderInNaturalOrderAcrossChosenFolders) {
    FakeTree sb{fake.files,
                {"one/img10.jpg", "one/img2.jpg", "one/IMG3.JPG", "one/readme.txt", "one/sub/a.png",
                 "one/sub/m/n/c.gif", "one/sub/z.jpg", "one/zz.jpg", "one/b\xff.jpg", "two/e.jpg",
                 "two/empty/"}};
    // Chosen against the alphabet: the folders are walked in the order given, and natural order
    // applies within a folder. There a subfolder's files stand at the place of its name, so those
    // of sub come between img10.jpg and zz.jpg. The name with the byte \xff, which is not valid
    // UTF-8, has to come back unchanged.
    const std::vector<std::string> chosen = sb.paths({"two", "one"});

    EXPECT_EQ(walk(chosen), sb.paths({"two/e.jpg", "one/b\xff.jpg", "one/img2.jpg", "one/IMG3.JPG",
                                      "one/img10.jpg", "one/sub/a.png", "one/sub/m/n/c.gif",
                                      "one/sub/z.jpg", "one/zz.jpg"}));
    // One line per chosen folder, none for the folders below them.
    EXPECT_EQ(fake.log.lines, dirLines(chosen));
}

TEST_F(FileUtilWalk, ImagesOfEveryKindOnlyMp3ForMusic) {
    FakeTree sb{fake.files,
                {"k/a.jpg", "k/b.JPG", "k/c.png", "k/d.gif", "k/e.tif", "k/f.webp", "k/g.svg",
                 "k/h.mp3", "k/i.ogg", "k/j.flac", "k/l.wav", "k/m.txt", "k/noext", "k/n.m4a",
                 "k/o.m3u"}};
    const auto images =
        sb.paths({"k/a.jpg", "k/b.JPG", "k/c.png", "k/d.gif", "k/e.tif", "k/f.webp", "k/g.svg"});
    const auto music = sb.paths({"k/h.mp3"});
    // Every audio format, but not a playlist.
    const auto allAudio = sb.paths({"k/h.mp3", "k/i.ogg", "k/j.flac", "k/l.wav", "k/n.m4a"});
    // Values other than 1 and 3 fall back to mp3 alone, as 0 and -1 show. The cases refer to the
    // vectors above instead of copying them, so those must stay alive through the loop.
    struct {
        std::int32_t fileType;
        const std::vector<std::string>& expected;
    } const cases[] = {{1, images}, {2, music}, {0, music}, {-1, music}, {3, allAudio}};
    for (const auto& c : cases) {
        EXPECT_EQ(walk({sb.path("k")}, c.fileType), c.expected) << "fileType " << c.fileType;
    }
}

// Layout lines are in FakeTree's notation; chosen and expected hold paths relative to its root, in
// the order the walk should take and return them.
struct OddCase {
    const char* name;
    std::vector<const char*> layout;
    std::vector<const char*> chosen;
    std::vector<const char*> expected;
};

// Names the case in test names, rather than its bytes.
void PrintTo(const OddCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in testing::Test a second
// time, as FileUtilWalk already derives from it.
class FileUtilOddTrees : public FileUtilWalk, public ::testing::WithParamInterface<OddCase> {};

TEST_P(FileUtilOddTrees, ListsWhatIsThereAndEnds) {
    const OddCase& c = GetParam();
    FakeTree sb{fake.files};
    for (const char* line : c.layout) {
        // Lines go in one at a time because FakeTree's constructor takes an initializer list,
        // which cannot be made from a vector. A link may be added before its target, as a/pics is
        // before b/y.jpg.
        sb.add(line);
    }
    std::vector<std::string> chosen, expected;
    for (const char* relative : c.chosen) {
        chosen.push_back(sb.path(relative));
    }
    for (const char* relative : c.expected) {
        expected.push_back(sb.path(relative));
    }
    EXPECT_EQ(walk(chosen), expected);
    // A missing folder or a file chosen directly still gets its line, though it adds nothing to
    // the list.
    EXPECT_EQ(fake.log.lines, dirLines(chosen));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileUtilOddTrees,
    ::testing::Values(
        OddCase{"FileChosenDirectly", {"pic.jpg"}, {"pic.jpg"}, {}},
        OddCase{"MissingFolderChosen", {"here/x.jpg"}, {"gone", "here"}, {"here/x.jpg"}},
        OddCase{"OverlappingChoicesGiveDuplicates",
                {"a/x.jpg", "a/b/y.jpg"},
                {"a", "a/b"},
                {"a/b/y.jpg", "a/x.jpg", "a/b/y.jpg"}},
        OddCase{"HiddenEntriesKept", {"h/.a.jpg", "h/.z/x.jpg"}, {"h"}, {"h/.a.jpg", "h/.z/x.jpg"}},
        OddCase{"LinkToFolderFollowed",
                {"a/x.jpg", "a/pics -> ../b", "b/y.jpg"},
                {"a"},
                {"a/pics/y.jpg", "a/x.jpg"}},
        OddCase{"LinkToFileListedUnderItsOwnName",
                {"a/alias.jpg -> ../b/real.jpg", "b/real.jpg"},
                {"a"},
                {"a/alias.jpg"}},
        OddCase{
            "DanglingLinkSkipped", {"a/gone.jpg -> nowhere.jpg", "a/x.jpg"}, {"a"}, {"a/x.jpg"}},
        OddCase{"LinkToParentEnds",
                {"a/b/up -> ..", "a/b/y.jpg", "a/x.jpg"},
                {"a"},
                {"a/b/y.jpg", "a/x.jpg"}},
        // The link leads above the chosen folder: that folder is walked once,
        // down to where it would lead back into the way down.
        OddCase{"LinkToGrandparentEnds",
                {"top/a/b/link -> ../..", "top/a/b/y.jpg", "top/t.jpg"},
                {"top/a"},
                {"top/a/b/link/t.jpg", "top/a/b/y.jpg"}},
        OddCase{"LinksToEachOtherEnd",
                {"p/q.jpg", "p/toR -> ../r", "r/s.jpg", "r/toP -> ../p"},
                {"p", "r"},
                {"p/q.jpg", "p/toR/s.jpg", "r/s.jpg", "r/toP/q.jpg"}}),
    [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

TEST_F(FileUtilWalk, UnreadableFoldersContributeNothingSilently) {
    FakeTree sb{fake.files, {"a/b.jpg", "a/locked/secret.jpg", "a/z.jpg", "shut/inside.jpg"}};
    // Locked once their files are in place, so both folders do hold a picture that the walk must
    // not return. a/z.jpg sorts after a/locked and shows that the walk goes on past a folder it
    // cannot list.
    sb.lock("a/locked");
    sb.lock("shut");
    const std::vector<std::string> chosen = sb.paths({"shut", "a"});
    const std::vector<std::string> expected = sb.paths({"a/b.jpg", "a/z.jpg"});

    EXPECT_EQ(walk(chosen), expected);
    EXPECT_EQ(fake.log.lines, dirLines(chosen));
}

TEST_F(FileUtilWalk, ThousandFoldersDeep) {
    std::string deep = "r";
    // Builds r/d/d/... with a thousand levels of d. The deepest file is expected first, because d
    // sorts before top.jpg in r.
    for (int i = 0; i < 1000; ++i) {
        deep += "/d";
    }
    FakeTree sb{fake.files, {"r/top.jpg"}};
    sb.add(deep + "/bottom.jpg");
    EXPECT_EQ(walk({sb.path("r")}), sb.paths({deep + "/bottom.jpg", "r/top.jpg"}));
}

TEST_F(FileUtilWalk, SubfolderWalkAppendsAndLogsNothing) {
    FakeTree sb{fake.files, {"a/x.jpg", "a/b/y.jpg"}};
    // The entry already in the list has to stay in front: GetAllFileSub appends and does not
    // clear. The line per chosen folder comes from GetAllFile, so the log stays empty here.
    std::vector<std::string> list{"kept"};
    FileUtil().GetAllFileSub(sb.path("a"), list, FileUtil::kImages);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", sb.path("a/b/y.jpg"), sb.path("a/x.jpg")}));
    EXPECT_THAT(fake.log.lines, IsEmpty());
}

// The file system, with a record of what the walk announces and lists
// through it, in one sequence.
class AnnouncementRecorder : public platform::FileSystem {
public:
    // Keeps a reference and does not own the file system, which must outlive the recorder.
    explicit AnnouncementRecorder(platform::FileSystem& files) : m_files(files) {}
    platform::FolderListing listFolder(const std::string& path) override {
        // Noted before the call is passed on, so events follow the order in which the walk asks.
        events.push_back("list " + path);
        return m_files.listFolder(path);
    }
    void willList(const std::vector<std::string>& folders) override {
        for (const auto& folder : folders) {
            // One event per folder, although the folders are passed on in a single call; the test
            // can then look up each one by itself.
            events.push_back("announce " + folder);
        }
        m_files.willList(folders);
    }
    bool fileExists(const std::string& path, bool* isFolder) override {
        return m_files.fileExists(path, isFolder);
    }
    std::string typeOfFile(const std::string& path) override { return m_files.typeOfFile(path); }
    bool typeConformsTo(const std::string& type, std::string_view identifier) override {
        return m_files.typeConformsTo(type, identifier);
    }

    std::vector<std::string> events;

private:
    platform::FileSystem& m_files;
};

// A folder announced and never listed would be read for nothing, after the
// walk, and its listing kept for a later one. So the walk announces the real
// folders of each folder it enters (but the first entry, which it lists at
// once), and lists each of them once afterwards, even one it then leaves as
// already on the way down; it announces no link, whose target it has yet to
// judge.
TEST_F(FileUtilWalk, ListsEachFolderItAnnouncesOnceAfterwards) {
    // The root, r and r/a each hold a 0.jpg that sorts first, so none of their subfolders is the
    // first entry, which would go unannounced. r/up leads back to the root, where r is met again
    // as r/up/r: announced and listed, then left because it is on the way down.
    FakeTree sb{fake.files,
                {"0.jpg", "r/0.jpg", "r/a/0.jpg", "r/a/deep/y.jpg", "r/a/toB -> ../b", "r/a/x.jpg",
                 "r/b/", "r/up -> ..", "r/z.jpg"}};
    AnnouncementRecorder recorder(fake.files);
    fake.useFileSystem(&recorder);
    EXPECT_EQ(walk({sb.path("r")}), sb.paths({"r/0.jpg", "r/a/0.jpg", "r/a/deep/y.jpg", "r/a/x.jpg",
                                              "r/up/0.jpg", "r/z.jpg"}));

    std::vector<std::string> announced;
    for (std::size_t i = 0; i < recorder.events.size(); ++i) {
        const std::string& event = recorder.events[i];
        if (event.rfind("announce ", 0) != 0) {
            continue;
        }
        const std::string folder = event.substr(9);
        announced.push_back(folder);
        // Counting starts at the announcement itself, so a folder listed only before it gives 0
        // and one listed twice after it gives 2; both fail.
        EXPECT_EQ(std::count(recorder.events.begin() + static_cast<std::ptrdiff_t>(i),
                             recorder.events.end(), "list " + folder),
                  1)
            << folder;
    }
    // Announcements come as folders are entered: a and b on entering r, deep on entering r/a, and
    // r/up/r on entering the root through the link. The links toB and up are absent.
    EXPECT_EQ(announced, sb.paths({"r/a", "r/b", "r/a/deep", "r/up/r"}));
}

// The shuffle, over a tree in memory whose walk order is known.
class FileUtilShuffle : public ::testing::Test {
protected:
    // Files named in walk order under /m; the result without the "/m/".
    std::vector<std::string> gather(const std::vector<std::string>& names, bool shuffle) {
        for (const auto& name : names) {
            fake.files.addFile("/m/" + name);
        }
        std::vector<std::string> list;
        // With no names, no folder is chosen at all, which differs from choosing /m and finding no
        // picture in it.
        FileUtil().GetAllFile(names.empty() ? std::vector<std::string>{}
                                            : std::vector{std::string("/m")},
                              list, FileUtil::kImages, shuffle);
        for (auto& path : list) {
            // Drops the three characters of "/m/", with which each path found under /m begins.
            path.erase(0, 3);
        }
        return list;
    }

    platform::fake::FakePlatform fake;
};

struct ShuffleCase {
    std::vector<std::uint32_t> script;
    std::vector<std::string> expected;
};

void PrintTo(const ShuffleCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.script);
}

class FileUtilShuffleScripts : public FileUtilShuffle,
                               public ::testing::WithParamInterface<ShuffleCase> {};

// Not Fisher-Yates: every place is swapped with one drawn from the whole list.
TEST_P(FileUtilShuffleScripts, SwapsEachPlaceWithOneDrawnFromTheWholeList) {
    // One value is used per place, reduced modulo the length of the list, so a script for three
    // files needs three values.
    fake.random.values = GetParam().script;
    EXPECT_EQ(gather({"A.jpg", "B.jpg", "C.jpg"}, true), GetParam().expected);
    EXPECT_EQ(fake.random.drawn, 3U);
}

// With 1, 0, 1 the list ABC becomes BAC, then ABC, then ACB. With 5, 7, 2 the places drawn are 2,
// 1 and 2: the first swap gives CBA, and the other two swap an entry with itself.
INSTANTIATE_TEST_SUITE_P(Scripts, FileUtilShuffleScripts,
                         ::testing::Values(ShuffleCase{{1, 0, 1}, {"A.jpg", "C.jpg", "B.jpg"}},
                                           ShuffleCase{{5, 7, 2}, {"C.jpg", "B.jpg", "A.jpg"}}));

TEST_F(FileUtilShuffle, OneEntryStaysButIsStillDrawnFor) {
    // 9 modulo 1 is 0, so the entry is swapped with itself, yet the value is used up.
    fake.random.values = {9};
    EXPECT_THAT(gather({"only.jpg"}, true), ElementsAre("only.jpg"));
    EXPECT_EQ(fake.random.drawn, 1U);
}

TEST_F(FileUtilShuffle, LongerListKeepsEveryEntryAsOftenAsBefore) {
    for (int i = 0; i < 30; ++i) {
        fake.files.addFile("/m/f" + std::to_string(i) + ".jpg");
    }
    for (int i = 0; i < 5; ++i) {
        fake.files.addFile("/m/sub/s" + std::to_string(i) + ".jpg");
    }
    // A fixed start makes the 40 values the same on every run. The unsigned arithmetic wraps
    // around at 32 bits, which is well defined.
    for (std::uint32_t v = 12345; fake.random.values.size() < 40; v = v * 1103515245U + 12345U) {
        fake.random.values.push_back(v);
    }
    // Overlapping choices, so that some entries are there twice.
    const std::vector<std::string> chosen{"/m", "/m/sub"};
    std::vector<std::string> walked, shuffled;
    FileUtil().GetAllFile(chosen, walked, FileUtil::kImages, false);
    FileUtil().GetAllFile(chosen, shuffled, FileUtil::kImages, true);

    // /m gives its 30 files and the 5 in sub, and /m/sub gives those 5 again. The unshuffled walk
    // draws nothing, so the 40 draws all belong to the second call.
    ASSERT_EQ(walked.size(), 40U);
    EXPECT_EQ(fake.random.drawn, 40U);
    EXPECT_NE(shuffled, walked);
    // Sorted, the two lists are equal only if each path occurs equally often in both, so an entry
    // lost or doubled by the swaps would show.
    std::sort(walked.begin(), walked.end());
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, walked);
}

TEST_F(FileUtilShuffle, OffKeepsWalkOrderAndDrawsNothing) {
    // Values are on hand, so a count of 0 means that none was asked for.
    fake.random.values = {1, 2, 3};
    EXPECT_THAT(gather({"A.jpg", "B.jpg", "C.jpg"}, false), ElementsAre("A.jpg", "B.jpg", "C.jpg"));
    EXPECT_EQ(fake.random.drawn, 0U);
}

TEST_F(FileUtilShuffle, NothingChosenLogsAndDrawsNothing) {
    EXPECT_THAT(gather({}, true), IsEmpty());
    EXPECT_THAT(fake.log.lines, IsEmpty());
    EXPECT_EQ(fake.random.drawn, 0U);
}

TEST_F(FileUtilShuffle, NothingFoundDrawsNothing) {
    // The folder is walked but its one file is no picture, so the shuffle gets an empty list with
    // no place to draw for.
    EXPECT_THAT(gather({"notes.txt"}, true), IsEmpty());
    EXPECT_EQ(fake.random.drawn, 0U);
}

} // namespace
