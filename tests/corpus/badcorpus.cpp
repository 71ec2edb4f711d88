/*
 * Builds a temporary tree of awkward picture and music files on disk and records, beside each, the
 * result expected of it. The constructor makes the root folder, then fills the picture side and
 * after it the music side; files are written first and their paths then go to add, which appends a
 * Case. The cases are read back through listed as the expected result of the walk, and
 * removeAfterWalk deletes the files set aside to vanish before their turn. The destructor takes
 * the whole tree away.
 */
#include "corpus/badcorpus.h"

#include "corpus/media.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corpus {

namespace {

// The target need not exist, and a relative one is resolved from the folder that holds the link,
// not from the working directory.
void makeLink(const std::string& target, const std::string& link) {
    std::filesystem::create_symlink(target, link);
}

void makeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
}

} // namespace

BadCorpus::BadCorpus() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "foldershow-corpus-XXXXXX").string();
    // mkdtemp writes the unique name over the six X's in pattern itself, so the path is read back
    // from that string. It creates the folder with mode 0700, hence the chmod below.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make the corpus folder");
    }
    m_root = pattern;
    // Walked by an unprivileged user too.
    ::chmod(m_root.c_str(), 0755);
    // A constructor that throws gets no destructor call, so the half-built tree has to be removed
    // here before the exception goes on.
    try {
        buildPictures();
        buildMusic();
    } catch (...) {
        removeTree(m_root);
        throw;
    }
}

BadCorpus::~BadCorpus() {
    removeTree(m_root);
}

void BadCorpus::add(Side side, std::string name, Outcome outcome, std::vector<std::string> paths) {
    m_cases.push_back({std::move(name), side, std::move(paths), outcome});
}

std::vector<std::string> BadCorpus::listed(Side side) const {
    std::vector<std::string> out;
    for (const Case& c : m_cases) {
        // A case may bring several paths, as the crowd does with four; they stay together and in
        // the order they were given.
        if (c.side == side && c.outcome != Outcome::Absent) {
            out.insert(out.end(), c.paths.begin(), c.paths.end());
        }
    }
    return out;
}

void BadCorpus::removeAfterWalk() {
    // The result of unlink is ignored, so a path that is already gone does no harm and a second
    // call changes nothing.
    for (const std::string& path : m_removeAfterWalk) {
        ::unlink(path.c_str());
    }
}

void BadCorpus::buildPictures() {
    const std::string dir = pictures();
    makeFolder(dir);
    const QByteArray jpeg = encodePicture("jpg", 64, 48, kPictureColour);
    const QByteArray png = encodePicture("png", 64, 48, kPictureColour);
    // Returns the full path of the file it writes, so that the file exists by the time add records
    // the case. Subfolders are made before the call.
    auto file = [&](const std::string& relative, const QByteArray& bytes) {
        const std::string path = dir + "/" + relative;
        writeBytes(path, bytes);
        return path;
    };

    add(Side::Picture, "good JPEG", Outcome::Shown, {file("good.jpg", jpeg)});
    add(Side::Picture, "good PNG", Outcome::Shown, {file("good.png", png)});
    add(Side::Picture, "truncated JPEG", Outcome::Either,
        {file("truncated.jpg", jpeg.left(jpeg.size() / 2))});
    add(Side::Picture, "zero-byte .jpg", Outcome::Empty, {file("zero.jpg", {})});
    add(Side::Picture, "text named .png", Outcome::Empty,
        {file("text.png", "this is not a picture, only text that says so\n")});
    add(Side::Picture, "PNG declaring 100000 x 100000, no data", Outcome::Empty,
        {file("huge.png", pngHeaderOnly(100000, 100000, false))});
    add(Side::Picture, "PNG declaring 100000 x 100000, a scrap of data", Outcome::Empty,
        {file("huge scrap.png", pngHeaderOnly(100000, 100000, true))});
    add(Side::Picture, "GIF, broken second frame", Outcome::Shown,
        {file("gif broken second frame.gif", gifWithBrokenFrame(16, 12, kPictureColour, true))});
    add(Side::Picture, "GIF, broken only frame", Outcome::Either,
        {file("gif broken only frame.gif", gifWithBrokenFrame(16, 12, kPictureColour, false))});

    makeFolder(dir + "/photo.jpg");
    add(Side::Picture, "folder named photo.jpg", Outcome::Shown,
        {file("photo.jpg/inside.png", png)});

    // Opening a FIFO for reading blocks until a writer comes, and none does here, so a plain open
    // would hang.
    makeFifo(dir + "/pipe.jpg");
    add(Side::Picture, "FIFO named pipe.jpg", Outcome::Empty, {dir + "/pipe.jpg"});

    // /dev/zero has no end of file: reading it to the end would never finish.
    makeLink("/dev/zero", dir + "/device.jpg");
    add(Side::Picture, "link to /dev/zero", Outcome::Empty, {dir + "/device.jpg"});

    // The socket stands beside the pictures folder, not in it, so the walk meets it through the
    // link alone.
    makeSocketFile(m_root + "/sock");
    makeLink(m_root + "/sock", dir + "/socket.jpg");
    add(Side::Picture, "link to a unix socket", Outcome::Empty, {dir + "/socket.jpg"});

    makeLink("nowhere.jpg", dir + "/dangling.jpg");
    add(Side::Picture, "dangling link", Outcome::Absent, {dir + "/dangling.jpg"});

    // Each link names the other, so resolving either one reaches no file and the system gives up
    // with ELOOP.
    makeLink("cycle-b.jpg", dir + "/cycle-a.jpg");
    makeLink("cycle-a.jpg", dir + "/cycle-b.jpg");
    add(Side::Picture, "links in a cycle", Outcome::Absent,
        {dir + "/cycle-a.jpg", dir + "/cycle-b.jpg"});

    makeFolder(dir + "/loop");
    // ".." is taken from the loop folder, so back leads to the pictures folder itself. A walk that
    // followed it would find good.png again as loop/back/good.png, which the second case below
    // rules out.
    makeLink("..", dir + "/loop/back");
    add(Side::Picture, "folder link back up the tree", Outcome::Shown,
        {file("loop/inside.png", png)});
    add(Side::Picture, "folder link back up the tree, not walked again", Outcome::Absent,
        {dir + "/loop/back/good.png", dir + "/loop/back/loop/inside.png"});

    // The file is there for the walk and so counts as listed; it is the later read that finds
    // nothing.
    const std::string deleted = file("deleted.png", png);
    m_removeAfterWalk.push_back(deleted);
    add(Side::Picture, "deleted between the walk and its slide", Outcome::Empty, {deleted});

    const std::string unreadable = file("unreadable.png", png);
    ::chmod(unreadable.c_str(), 0);
    add(Side::Picture, "unreadable file (mode 000)", Outcome::Empty, {unreadable});

    // The picture goes in before the folder loses its permissions, because an unprivileged user
    // could not create it afterwards.
    makeFolder(dir + "/locked");
    const std::string lockedInside = file("locked/inside.png", png);
    ::chmod((dir + "/locked").c_str(), 0);
    add(Side::Picture, "unreadable folder (mode 000)", Outcome::Absent, {lockedInside});

    // \xe9 opens a three-byte sequence but a space follows it, and \xff and \xfe occur nowhere in
    // UTF-8.
    add(Side::Picture, "name not valid UTF-8", Outcome::Shown, {file("caf\xe9 \xff\xfe.png", png)});
    add(Side::Picture, "name with a newline", Outcome::Shown, {file("new\nline.png", png)});

    // PATH_MAX is 4096 with the terminating zero: 4095 bytes is the longest
    // path a file can be opened by.
    makeFolder(dir + "/long");
    add(Side::Picture, "path of 4095 bytes", Outcome::Shown,
        {makeLongPath(dir + "/long", 4095, ".png", png)});
    makeFolder(dir + "/over");
    add(Side::Picture, "path of 4300 bytes", Outcome::Absent,
        {makeLongPath(dir + "/over", 4300, ".png", png)});

    // Each level adds two bytes, so 1000 levels add 2000, which leaves room below PATH_MAX: this
    // is about depth, not length.
    std::string deep = dir + "/deep";
    makeFolder(deep);
    for (int i = 0; i < 1000; ++i) {
        deep += "/d";
        if (::mkdir(deep.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot make a folder 1000 deep");
        }
    }
    // The file helper puts the pictures folder in front again, so that prefix and its slash are
    // cut off here.
    add(Side::Picture, "tree 1000 folders deep", Outcome::Shown,
        {file(deep.substr(dir.size() + 1) + "/deep.png", png)});

    // Mostly files that are no pictures, as in a folder of documents, and a
    // few pictures among them so that the show stays short.
    makeFolder(dir + "/crowd");
    std::vector<std::string> crowdPictures;
    char name[64];
    for (int i = 0; i < 100000; ++i) {
        // True for 12500, 37500, 62500 and 87500, which makes four pictures and 99996 empty text
        // files.
        if (i % 25000 == 12500) {
            std::snprintf(name, sizeof name, "/crowd/n%06d.png", i);
            // The name begins with a slash, and name + 1 skips it because the helper adds its own.
            crowdPictures.push_back(file(name + 1, png));
            continue;
        }
        std::snprintf(name, sizeof name, "%s/crowd/n%06d.txt", dir.c_str(), i);
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw std::runtime_error(std::string("cannot create ") + name);
        }
        ::close(fd);
    }
    add(Side::Picture, "folder of 100000 entries", Outcome::Shown, crowdPictures);
}

void BadCorpus::buildMusic() {
    const std::string dir = music();
    makeFolder(dir);
    const QByteArray tone = toneMp3(440, kTrackSeconds);
    // Checked before a track is written; otherwise the good cases would be empty files marked as
    // Played.
    if (tone.isEmpty()) {
        throw std::runtime_error("sox could not make an MP3 (libsox-fmt-mp3 missing?)");
    }
    auto file = [&](const std::string& name, const QByteArray& bytes) {
        const std::string path = dir + "/" + name;
        writeBytes(path, bytes);
        return path;
    };

    // Natural order puts the numbers first: the broken track stands between
    // two good ones, and a good one ends the list.
    add(Side::Track, "good MP3", Outcome::Played, {file("01 good.mp3", tone)});
    add(Side::Track, "text named .mp3, between two good tracks", Outcome::Skipped,
        {file("02 text.mp3", "this is not music, only text that says so\n")});
    add(Side::Track, "good MP3 after a broken one", Outcome::Played, {file("03 good.mp3", tone)});
    add(Side::Track, "zero-byte .mp3", Outcome::Skipped, {file("04 zero.mp3", {})});
    add(Side::Track, "MP3 of tags only", Outcome::Skipped,
        {file("05 tags only.mp3", id3HeaderOnly())});
    add(Side::Track, "truncated MP3", Outcome::Either,
        {file("06 truncated.mp3", tone.left(tone.size() / 2))});
    add(Side::Track, "upper-case .MP3", Outcome::Played, {file("07 LOUD.MP3", tone)});

    makeFifo(dir + "/08 fifo.mp3");
    add(Side::Track, "FIFO named .mp3", Outcome::Skipped, {dir + "/08 fifo.mp3"});

    const std::string unreadable = file("09 unreadable.mp3", tone);
    ::chmod(unreadable.c_str(), 0);
    add(Side::Track, "unreadable .mp3 (mode 000)", Outcome::Skipped, {unreadable});

    // The bytes are those of the good tracks, so nothing but the removal can make this one
    // skipped.
    const std::string deleted = file("10 deleted.mp3", tone);
    m_removeAfterWalk.push_back(deleted);
    add(Side::Track, "deleted between the walk and its turn", Outcome::Skipped, {deleted});

    add(Side::Track, "name not valid UTF-8", Outcome::Played,
        {file("11 \xe9t\xe9 \xff\xfe.mp3", tone)});
    // Four bytes of content are enough, as the walk is to leave the file out of the list.
    add(Side::Track, "other audio (.wav)", Outcome::Absent, {file("12 tone.wav", "RIFF")});
    add(Side::Track, "good MP3 at the end", Outcome::Played, {file("13 last.mp3", tone)});
}

} // namespace corpus
