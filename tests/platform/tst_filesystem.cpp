// The file system service on real folders made in a temporary folder, and the
// file-type answers against the desktop's MIME database itself.

#include "platform/qt/files/naturalorder.h"
#include "platform/qt/files/posixfilesystem.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using platform::EntryKind;
using platform::FolderListing;
using platform::kTypeImage;
using platform::kTypeMp3;
using platform::qt::appendNaturalKey;
using platform::qt::naturalCompare;
using platform::qt::naturalLess;
using platform::qt::PosixFileSystem;

// Runs the file system service against real entries made with plain POSIX calls in one temporary
// folder, and holds its natural order, folder listings, file types and read-ahead to independent
// answers: fixed tables, a second instance that is told nothing, or Qt's own MIME database. Names
// stay std::string from end to end, because some hold bytes that are not UTF-8 and a QString would
// not carry them unchanged; the metatype below lets such strings be test data columns. The
// read-ahead tests follow one protocol: announce folders with willList, list them, and call
// walkStopped when a walk is given up. The tests share the temporary folder, so each one makes
// entries under names of its own.
Q_DECLARE_METATYPE(std::string)

namespace {

// Names made of the bytes the order treats apart: digits and zeros, both
// cases, a dot, UTF-8 and bytes that are not; runs long enough to pass the
// one-byte length of a key, and a shared start longer than eight bytes.
std::vector<std::string> awkwardNames(std::size_t count, unsigned seed) {
    // Zero stands twice among the 14 bytes, so runs with leading zeros turn up often. The array
    // has no terminator, so sizeof is exactly the number of choices.
    static const char alphabet[] = {'0', '0', '1', '2', '9',    'a',    'A',
                                    'b', 'B', '.', '-', '\xc3', '\xa9', '\xff'};
    // The engine's sequence is fixed by the standard and is used without a distribution, so a seed
    // gives the same names on every run and a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<std::string> names = {"",
                                      "0",
                                      "00",
                                      "a",
                                      std::string(300, '8'),
                                      std::string(255, '7'),
                                      std::string(254, '9'),
                                      std::string(300, '0'),
                                      "x1",
                                      "holiday-2021-0001.jpg",
                                      "holiday-2021-01.jpg",
                                      "Holiday-2021-1.JPG"};
    // Appended piece by piece: GCC 12 warns falsely on "x" + std::string.
    std::string zeros = "x";
    // 302 bytes that strip to "x1", the same as the short name in the list above: a pair that
    // differs in nothing but leading zeros, with a run too long for one byte to count.
    zeros.append(300, '0').append("1");
    names.push_back(zeros);
    // The fixed names come first and are never cut, so a count below their number still returns
    // them all. Random names may repeat; a caller that needs distinct ones must filter.
    while (names.size() < count) {
        std::string name = random() % 4 == 0 ? "holiday-2021-" : "";
        const std::size_t length = 1 + random() % 7;
        for (std::size_t i = 0; i < length; ++i) {
            name += alphabet[random() % sizeof alphabet];
        }
        names.push_back(name);
    }
    return names;
}

// The name as the order reads it before its ties: letters folded, leading
// zeros gone.
std::string foldedAndStripped(const std::string& name) {
    // Zeros are dropped until a run's first other digit, which sets inRun and keeps the zeros
    // after it. So "a007" gives "a7", "a100" stays whole, and a run of zeros alone vanishes: "00"
    // gives "".
    std::string out;
    bool inRun = false;
    for (char c : name) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !inRun && c == '0') {
            continue;
        }
        inRun = digit;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return out;
}

// Comparisons promise a sign and not a size, so results of two different functions can be compared
// only after this.
int signOf(int v) {
    return (v > 0) - (v < 0);
}

std::vector<std::string> namesOf(const FolderListing& listing) {
    std::vector<std::string> names;
    for (const auto& entry : listing.entries) {
        names.push_back(entry.name);
    }
    return names;
}

// Pairs let one QCOMPARE check names, kinds and order together.
std::vector<std::pair<std::string, EntryKind>> entriesOf(const FolderListing& listing) {
    std::vector<std::pair<std::string, EntryKind>> entries;
    for (const auto& entry : listing.entries) {
        entries.emplace_back(entry.name, entry.kind);
    }
    return entries;
}

} // namespace

// Qt runs all the slots on one object, so entries made by one test are still there for the next. A
// new test needs unused names: folder() and link() fail on a name that exists.
class TestFileSystem : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and every data row; when it fails, Qt does not run the test itself.
    void init() { QVERIFY(m_dir.isValid()); }

    void ordersNamesNaturally_data();
    void ordersNamesNaturally();
    void sortsIntoOneOrderWhateverTheStart();
    void keysOrderNamesAsTheyCompare();
    void listsEveryEntryWithItsKindInOrder();
    void listsManyNamesInTheOrderTheyCompareIn();
    void refusesWhatIsNotAReadableFolder();
    void tellsAFolderThroughALinkByItsIdentity();
    void followsLinksToSayWhetherAPathExists();
    void typesFilesByName_data();
    void typesFilesByName();
    void agreesWithTheMimeDatabase_data();
    void agreesWithTheMimeDatabase();
    void resolvesAliasesForConformance();
    void readsAheadWhatAPlainReadGives();
    void readsAheadNoEarlierThanTheAnnouncement();
    void endsWithFoldersAnnouncedAndNeverListed();
    void forgetsWhatAStoppedWalkAnnounced();

private:
    // The relative part is appended as raw bytes, which is how a name such as "caf\xe9.jpg"
    // reaches the disk unchanged.
    std::string path(const std::string& relative) const {
        return QFile::encodeName(m_dir.path()).toStdString() + "/" + relative;
    }
    // A failed check here returns from this helper only: the failure is recorded, but the calling
    // test goes on. The same holds for folder() and link(). The parent folder must exist already.
    void touch(const std::string& relative) {
        const int fd = ::open(path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    void folder(const std::string& relative) { QCOMPARE(::mkdir(path(relative).c_str(), 0755), 0); }
    // The target is stored as written and is resolved from the folder the link lies in, not from
    // m_dir: "sub" in show/link means show/sub.
    void link(const std::string& relative, const std::string& target) {
        QCOMPARE(::symlink(target.c_str(), path(relative).c_str()), 0);
    }

    std::vector<std::string> namesIn(const std::string& relative) {
        return namesOf(m_files.listFolder(path(relative)));
    }

    // Declared before m_files, so it is destroyed after it: the service is gone before its folders
    // are removed.
    QTemporaryDir m_dir;
    PosixFileSystem m_files;
};

// Qt calls this first and then runs the test once per row. The column names must match those given
// to QFETCH.
void TestFileSystem::ordersNamesNaturally_data() {
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after");
    auto row = [](const char* name, std::string a, std::string b) {
        QTest::newRow(name) << std::move(a) << std::move(b);
    };
    row("numbers by value", "img2.jpg", "img10.jpg");
    // Both values are too large for a signed 64-bit integer, so the order must not depend on
    // converting the digits. The second number has one digit more.
    row("numbers by value, long", "a99999999999999999999", "a100000000000000000000");
    row("letters without case", "a.jpg", "B.jpg");
    row("letters without case, later", "photo a", "Photo B");
    // With letters folded the two are equal, so the bytes decide: 'B' is 0x42 and 'b' is 0x62.
    row("case tie: byte order", "B.jpg", "b.jpg");
    row("fewer leading zeros first", "img1.jpg", "img01.jpg");
    row("leading zeros do not change the value", "img01.jpg", "img2.jpg");
    // The 'b' and 'c' after the equal numbers decide first. If zeros counted as soon as they were
    // met, "a1c" would come first for having fewer.
    row("zeros decide only at the end", "a01b", "a1c");
    row("prefix first", "img", "img2");
    row("end before a dot", "a", "a.jpg");
    row("digits before letters", "9", "a");
    // 'z' is 0x7a and the first byte of the other name is 0xc3. Read as signed chars, 0xc3 would
    // be negative and sort before every ASCII letter.
    row("ASCII before UTF-8", "zebra", "\xc3\xa9t\xc3\xa9");
    row("UTF-8 by unsigned bytes", "\xc3\xa9", "\xc3\xb6");
    row("hidden name by its dot", ".hidden", "a");
    row("not UTF-8 at all", "caf\xe9", "caf\xff");
}

void TestFileSystem::ordersNamesNaturally() {
    QFETCH(std::string, before);
    QFETCH(std::string, after);
    QVERIFY(naturalLess(before, after));
    // The reverse and the self comparison must both be false; std::sort has undefined behaviour
    // with a predicate that breaks this.
    QVERIFY(!naturalLess(after, before));
    QVERIFY(!naturalLess(before, before));
}

void TestFileSystem::sortsIntoOneOrderWhateverTheStart() {
    const std::vector<std::string> expected = {
        ".hidden",  "1",         "01",         "2",         "10",        "A",       "a",
        "a1",       "a01",       "a2",         "a10",       "a10b",      "B",       "b",
        "img9.jpg", "img10.jpg", "img010.jpg", "IMG11.JPG", "img11.jpg", "\xc3\xa9"};
    std::vector<std::string> names = expected;
    // std::sort is not stable, so two different names that compared as equal could land in either
    // order and fail some round. Passing from many starts shows that the ties are settled too, as
    // with "IMG11.JPG" before "img11.jpg".
    std::mt19937 shuffler(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(names.begin(), names.end(), shuffler);
        std::sort(names.begin(), names.end(), naturalLess);
        QCOMPARE(names, expected);
    }
}

void TestFileSystem::keysOrderNamesAsTheyCompare() {
    // Every ordered pair is compared, 160,000 for 400 names, so both directions and each name
    // against itself are covered.
    const std::vector<std::string> names = awkwardNames(400, 11);
    std::vector<std::string> keys;
    for (const std::string& name : names) {
        // The key is appended to what the string holds, so each name starts from a fresh empty
        // one.
        appendNaturalKey(keys.emplace_back(), name);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < names.size(); ++j) {
            // std::string compares its chars as unsigned, so bytes above 0x7f in a key sort after
            // ASCII.
            const int byKey = signOf(keys[i].compare(keys[j]));
            // A key that differs must give the same order as the full comparison. Equal keys are
            // allowed only for names that differ in case or leading zeros at most, the ties a
            // caller still has to settle with naturalCompare.
            if (byKey != 0) {
                QVERIFY2(byKey == signOf(naturalCompare(names[i], names[j])),
                         (names[i] + " | " + names[j]).c_str());
            } else {
                QVERIFY2(foldedAndStripped(names[i]) == foldedAndStripped(names[j]),
                         (names[i] + " | " + names[j]).c_str());
            }
        }
    }
}

void TestFileSystem::listsEveryEntryWithItsKindInOrder() {
    folder("show");
    for (const char* name : {"img10.jpg", "img2.jpg", "B.jpg", "a.jpg", ".hidden", "caf\xe9.jpg"}) {
        touch(std::string("show/") + name);
    }
    folder("show/sub");
    // One link leads to a folder and one to nothing. Both must be listed, and both as Unknown: the
    // listing does not say what a link leads to.
    link("show/link", "sub");
    link("show/dead", "nowhere");
    const auto listing = m_files.listFolder(path("show"));
    QVERIFY(listing.readable);
    std::vector<std::string> names;
    for (const auto& entry : listing.entries) {
        names.push_back(entry.name);
    }
    const std::vector<std::string> expected = {
        ".hidden", "a.jpg", "B.jpg", "caf\xe9.jpg", "dead", "img2.jpg", "img10.jpg", "link", "sub"};
    QCOMPARE(names, expected);
    // The result of find_if is used without a test for end, which holds because the QCOMPARE above
    // has already left the test if a name was absent. Ask only for names in expected.
    auto kindOf = [&](const std::string& name) {
        return std::find_if(listing.entries.begin(), listing.entries.end(),
                            [&](const auto& e) { return e.name == name; })
            ->kind;
    };
    QCOMPARE(kindOf("sub"), EntryKind::Folder);
    QCOMPARE(kindOf("a.jpg"), EntryKind::NotFolder);
    QCOMPARE(kindOf("link"), EntryKind::Unknown);
    QCOMPARE(kindOf("dead"), EntryKind::Unknown);
    // QTemporaryDir cannot name it to remove it.
    ::unlink(path("show/caf\xe9.jpg").c_str());
}

void TestFileSystem::listsManyNamesInTheOrderTheyCompareIn() {
    folder("many");
    std::vector<std::string> names;
    for (std::string name : awkwardNames(600, 5)) {
        std::replace(name.begin(), name.end(), '.', '_'); // no "." or ".."
        // 255 bytes is the usual limit for one name, so the 300-byte names are left out while the
        // run of 255 sevens stays. A repeated name would reopen the same file and then be expected
        // twice in a listing that has it once.
        if (name.empty() || name.size() > 255 ||
            std::find(names.begin(), names.end(), name) != names.end()) {
            continue;
        }
        touch("many/" + name);
        names.push_back(name);
    }
    // The expected order comes from naturalLess itself, so this ties the listing's order to the
    // comparison on a folder of several hundred names.
    std::sort(names.begin(), names.end(), naturalLess);
    QCOMPARE(namesIn("many"), names);
    for (const std::string& name : names) {
        ::unlink(path("many/" + name).c_str()); // QTemporaryDir cannot name them all
    }
}

void TestFileSystem::refusesWhatIsNotAReadableFolder() {
    touch("plain.jpg");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
    // listing that did that would hang instead of refusing.
    QCOMPARE(::mkfifo(path("pipe").c_str(), 0644), 0);
    for (const std::string& p : {path("plain.jpg"), path("missing"), path("pipe"), std::string()}) {
        const auto listing = m_files.listFolder(p);
        QVERIFY2(!listing.readable, p.c_str());
        QVERIFY(listing.entries.empty());
    }
}

void TestFileSystem::tellsAFolderThroughALinkByItsIdentity() {
    folder("real");
    folder("other");
    link("alias", "real");
    const auto real = m_files.listFolder(path("real"));
    QVERIFY(real.readable);
    // The id belongs to the folder and not to the path used to reach it. A walk can therefore
    // recognise a folder it meets again through a link.
    QCOMPARE(m_files.listFolder(path("alias")).id, real.id);
    QVERIFY(!(m_files.listFolder(path("other")).id == real.id));
}

void TestFileSystem::followsLinksToSayWhetherAPathExists() {
    touch("file.mp3");
    folder("dir");
    link("toDir", "dir");
    link("toFile", "file.mp3");
    link("dangling", "gone");
    struct Case {
        std::string name;
        bool exists;
        bool isFolder;
    };
    for (const Case& c : {Case{"file.mp3", true, false}, Case{"dir", true, true},
                          Case{"toDir", true, true}, Case{"toFile", true, false},
                          Case{"dangling", false, false}, Case{"missing", false, false}}) {
        // Starts as the opposite of the right answer, so a call that leaves it untouched fails. It
        // must be written even when the path does not exist: false for "dangling" and "missing".
        bool isFolder = !c.isFolder;
        QVERIFY2(m_files.fileExists(path(c.name), &isFolder) == c.exists, c.name.c_str());
        QVERIFY2(isFolder == c.isFolder, c.name.c_str());
    }
    // A caller that does not care about the kind may pass null.
    QVERIFY(m_files.fileExists(path("dir"), nullptr));
}

void TestFileSystem::typesFilesByName_data() {
    QTest::addColumn<std::string>("name");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("mp3");
    auto row = [](const std::string& name, bool image, bool mp3) {
        QTest::newRow(name.c_str()) << name << image << mp3;
    };
    // Upper-case suffixes, a compound one and a name with several dots are all images by name.
    for (const char* name : {"a.jpg", "b.JPG", "c.jpeg", "d.png", "e.gif", "f.tif", "g.tiff",
                             "h.webp", "i.svg", "j.bmp", "k.svg.gz", "photo.2021.05.jpg"}) {
        row(name, true, false);
    }
    row("song.mp3", false, true);
    row("SONG.MP3", false, true);
    // Near misses: other audio types, no suffix, an empty suffix, and a hidden name that merely
    // begins with ".mp3".
    for (const char* name : {"a.ogg", "a.flac", "a.wav", "a.m4a", "a.mp2", "a.txt", "noext",
                             "README", "archive.tar.gz", "a.", ".mp3rc"}) {
        row(name, false, false);
    }
}

void TestFileSystem::typesFilesByName() {
    QFETCH(std::string, name);
    QFETCH(bool, image);
    QFETCH(bool, mp3);
    // The name alone decides: nothing is made on disk, and a folder in the
    // path does not count.
    for (const std::string& p : {"/nowhere.d/" + name, name}) {
        // The type may be an empty string when the name tells nothing; typeConformsTo must then
        // answer false for both.
        const std::string type = m_files.typeOfFile(p);
        QCOMPARE(m_files.typeConformsTo(type, kTypeImage), image);
        QCOMPARE(m_files.typeConformsTo(type, kTypeMp3), mp3);
    }
}

void TestFileSystem::agreesWithTheMimeDatabase_data() {
    QTest::addColumn<QStringList>("names");
    // Each row in one order through one cache: a later name must not get an
    // answer remembered for an earlier one unless the database agrees.
    QTest::newRow("suffixes") << QStringList{"a.jpg", "B.JPG", "c.Png", "d.mp3",  "E.MP3",  "f.txt",
                                             ".jpg",  "g.",    "h.tar", "main.C", "main.c", "X.GS"};
    // An answer remembered for "gz" from the first name would be wrong for "y.tar.gz" and
    // "logo.svg.gz". "w.gz" then checks that the compound names have not spoiled the plain suffix.
    QTest::newRow("compound suffixes")
        << QStringList{"x.gz", "y.tar.gz", "Z.TAR.GZ", "logo.svg.gz", "w.gz", "notes.2021.txt"};
    // Here the suffix alone may not be enough: some names have none, and "123.vdr" and "12.vdr"
    // differ only before it.
    QTest::newRow("whole names") << QStringList{
        "README", "readme.md",  "Makefile",  "makefile.am", "CMakeLists.txt", "core",  "noext",
        "file~",  "photo.jpg~", "libz.so.1", "x.1",         "123.vdr",        "12.vdr"};
}

void TestFileSystem::agreesWithTheMimeDatabase() {
    QFETCH(QStringList, names);
    // A fresh instance for each row, so nothing remembered from another row can help or harm.
    PosixFileSystem files;
    const QMimeDatabase database;
    // The second round asks for the same names once every one has been seen, so an answer changed
    // by a later name shows up.
    for (int round = 0; round < 2; ++round) {
        for (const QString& name : names) {
            const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
            // The database always returns some type. Its default one means that nothing matched,
            // which the service reports as an empty string.
            const QString expected = type.isDefault() ? QString() : type.name();
            QCOMPARE(QString::fromStdString(files.typeOfFile("/d/" + name.toStdString())),
                     expected);
        }
    }
}

void TestFileSystem::resolvesAliasesForConformance() {
    for (const char* alias : {"audio/mpeg", "audio/x-mp3", "audio/mp3", "audio/x-mpeg"}) {
        QVERIFY2(m_files.typeConformsTo(alias, kTypeMp3), alias);
        QVERIFY(!m_files.typeConformsTo(alias, kTypeImage));
    }
    for (const char* other : {"audio/ogg", "audio/flac", "audio/mp4", "audio/x-wav", ""}) {
        QVERIFY2(!m_files.typeConformsTo(other, kTypeMp3), other);
    }
    // Image types by name or by descent.
    for (const char* image : {"image/jpeg", "image/pjpeg", "image/x-canon-cr2"}) {
        QVERIFY2(m_files.typeConformsTo(image, kTypeImage), image);
    }
    QVERIFY(!m_files.typeConformsTo("text/plain", kTypeImage));
    // A type the database does not know conforms to nothing.
    QVERIFY(!m_files.typeConformsTo("no/such-type", kTypeImage));
}

// Depth first as a collector walks: a folder's subfolders announced as it
// is entered, then listed one by one. Each listing must be what a file
// system that was told nothing reads at that moment, on more folders than
// are ever read ahead at once, through a link and at a cycle.
void TestFileSystem::readsAheadWhatAPlainReadGives() {
    for (int i = 0; i < 300; ++i) {
        const std::string top = "tree/f" + std::to_string(i);
        QVERIFY(QDir().mkpath(QString::fromStdString(path(top))));
        // Neighbouring folders get different file names, so a listing handed out for the wrong
        // folder is likely to show.
        touch(top + "/Img" + std::to_string(i % 7) + ".jpg");
        if (i % 60 == 0) {
            folder(top + "/inner");
            touch(top + "/inner/a.png");
            // From tree/fN/inner, "../.." is tree itself, so this link closes a cycle. It is
            // listed as Unknown, and visit goes down only into entries of kind Folder, so the walk
            // does not go round.
            link(top + "/inner/up", "../..");
        }
    }
    PosixFileSystem ahead;
    PosixFileSystem plain;
    int listings = 0;
    std::function<void(const std::string&, int)> visit = [&](const std::string& at, int depth) {
        // Nothing on disk changes during the walk, so the announced read and the plain one must
        // agree in everything: readability, identity, names, kinds and order.
        const FolderListing read = ahead.listFolder(at);
        const FolderListing now = plain.listFolder(at);
        ++listings;
        QCOMPARE(read.readable, now.readable);
        QVERIFY(read.id == now.id);
        QCOMPARE(entriesOf(read), entriesOf(now));
        std::vector<std::string> subfolders;
        for (const auto& entry : read.entries) {
            if (entry.kind == EntryKind::Folder) {
                subfolders.push_back(at + "/" + entry.name);
            }
        }
        // All the subfolders are announced before the first is listed. At the top that is 300 at
        // once; deeper announcements are then made while most of those are still waiting.
        ahead.willList(subfolders);
        for (const std::string& subfolder : subfolders) {
            if (depth < 4) {
                visit(subfolder, depth + 1);
            } else {
                (void)ahead.listFolder(subfolder); // as the walk does when it stops
            }
        }
    };
    visit(path("tree"), 0);
    // The top, the 300 folders and the five inner ones, at 0, 60, 120, 180 and 240. A failed check
    // inside visit leaves only that call, so the count also shows that no branch was cut short.
    QCOMPARE(listings, 1 + 300 + 5);
}

// What "current" means for a walk: a folder read ahead is read after the
// walk announced it, never earlier; unannounced, it is read when asked.
void TestFileSystem::readsAheadNoEarlierThanTheAnnouncement() {
    folder("seen");
    touch("seen/1.jpg");
    folder("goes");
    folder("vanishes");
    touch("vanishes/x.jpg");
    PosixFileSystem files;
    files.willList({path("seen"), path("goes")});
    QCOMPARE(namesOf(files.listFolder(path("seen"))), std::vector<std::string>{"1.jpg"});
    QVERIFY(files.listFolder(path("goes")).readable);

    // Changed after they were read: a new announcement reads them anew.
    touch("seen/2.jpg");
    QCOMPARE(::rmdir(path("goes").c_str()), 0);
    // Both earlier announcements were used up by the listings above, so these are new ones, and
    // what was read before the changes must not be returned.
    files.willList({path("seen"), path("goes")});
    QCOMPARE(namesOf(files.listFolder(path("seen"))), (std::vector<std::string>{"1.jpg", "2.jpg"}));
    QVERIFY(!files.listFolder(path("goes")).readable);
    // No announcement follows this change. The last one was spent on the previous listing, so the
    // folder is read when asked and 3.jpg must be there.
    touch("seen/3.jpg");
    QCOMPARE(namesOf(files.listFolder(path("seen"))),
             (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));

    // Emptied and gone after its announcement: as it was at some moment
    // since, as a walk that came a moment earlier would have found it.
    files.willList({path("vanishes")});
    QCOMPARE(::unlink(path("vanishes/x.jpg").c_str()), 0);
    QCOMPARE(::rmdir(path("vanishes").c_str()), 0);
    const FolderListing gone = files.listFolder(path("vanishes"));
    const std::vector<std::string> names = namesOf(gone);
    // Three outcomes are right, depending on when the read happened: before the unlink it finds
    // x.jpg, between the two calls an empty folder, after the rmdir nothing readable.
    QVERIFY(!gone.readable || names.empty() || names == std::vector<std::string>{"x.jpg"});
}

// A walk cut short leaves folders announced; the file system still ends at
// once, without reading them all first.
void TestFileSystem::endsWithFoldersAnnouncedAndNeverListed() {
    std::vector<std::string> folders;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "left/" + std::to_string(i);
        QVERIFY(QDir().mkpath(QString::fromStdString(path(name))));
        folders.push_back(path(name));
    }
    // Each round destroys its instance with 399 of the 400 folders announced and unlisted. Listing
    // a different folder each time and repeating varies how far the reading has got when the end
    // comes.
    for (int round = 0; round < 20; ++round) {
        PosixFileSystem files;
        files.willList(folders);
        QVERIFY(files.listFolder(folders[round]).readable);
    }
}

// A walk stopped part way (cancelled) leaves folders announced, perhaps read
// already. The next walk on the same thread must not be handed those old
// listings: it finds the folders as they are when it announces them.
void TestFileSystem::forgetsWhatAStoppedWalkAnnounced() {
    std::vector<std::string> folders;
    folder("stopped");
    for (int i = 0; i < 12; ++i) {
        const std::string name = "stopped/" + std::to_string(i);
        folder(name);
        touch(name + "/old.jpg");
        folders.push_back(path(name));
    }
    PosixFileSystem files;
    files.willList(folders);
    QVERIFY(files.listFolder(folders[0]).readable);
    // Time for the readers to read the rest ahead.
    QTest::qWait(300);
    // Must come between the wait and the next announcement. Listings read ahead by now hold
    // old.jpg alone, and without this call one of them could answer for the second walk.
    files.walkStopped();

    // Starts at 1 because folder 0 was listed and its announcement is spent; the other eleven are
    // the ones left over.
    for (std::size_t i = 1; i < folders.size(); ++i) {
        touch("stopped/" + std::to_string(i) + "/new.jpg");
    }
    const std::vector<std::string> again(folders.begin() + 1, folders.end());
    files.willList(again);
    for (const std::string& folder : again) {
        // Both files must be there: new.jpg was made after the first walk stopped but before this
        // announcement.
        QCOMPARE(namesOf(files.listFolder(folder)),
                 (std::vector<std::string>{"new.jpg", "old.jpg"}));
    }
}

// Supplies main() and runs the slots. The .moc include after it is needed because the Q_OBJECT
// class is defined in a source file and not in a header.
QTEST_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
