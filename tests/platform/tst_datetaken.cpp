// When pictures were taken: the metadata reader on files that exiftool and
// the formats' own encoders wrote, on hand-made EXIF blocks that lie about
// their offsets, and the whole way through a real decoder process.

#include "platform/background.h"
#include "platform/decoder/datetaken.h"
#include "platform/qt/files/posixfilesystem.h"
#include "platform/qt/images/decoderdates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using platform::decoder::DateFields;
using platform::decoder::readDateTaken;

namespace {

// True means the tool was found, ended within a minute and exited with 0. Everything else is
// logged and gives false, so callers wrap it in QVERIFY.
bool run(const QString& program, const QStringList& arguments) {
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        qWarning("%s is not installed (scripts/install-deps installs it)", qPrintable(program));
        return false;
    }
    QProcess process;
    // Runs in the child before the tool starts: the kernel then kills the tool if the test dies
    // first, so no encoder is left behind.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Puts the tool's error output into what readAll() returns for the warning below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(found, arguments);
    // The wait comes first because exit status and code mean something only once the process has
    // ended. It also returns false when the tool could not be started.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // After a timeout the tool is still running. Killing it and waiting again reaps it and
        // collects its last output; for a tool that has already ended both calls do nothing.
        process.kill();
        process.waitForFinished(5000);
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

bool picture(const QString& path, const char* format) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path, format);
}

// exiftool writes the tags given ("-DateTimeOriginal=...") into the file.
bool tagged(const QString& path, const QStringList& tags) {
    return run("exiftool", QStringList{"-q", "-overwrite_original"} + tags + QStringList{path});
}

// A file that cannot be opened gives nullopt, the same answer as a file without a date, so text()
// shows "none" for both.
std::optional<DateFields> dateOf(const QString& path, const std::string& mimeType = {}) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<DateFields> date = readDateTaken(fd, mimeType);
    ::close(fd);
    return date;
}

// One string for the whole answer lets QCOMPARE print a readable difference. The offset is in
// signed minutes and appears only if the file gave one: -05:30 ends the text with " -330".
QString text(const std::optional<DateFields>& d) {
    if (!d) {
        return "none";
    }
    QString out = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d->year, d->month, d->day,
                                    d->hour, d->minute, d->second);
    if (d->hasOffset) {
        out += QString::asprintf(" %+d", d->offsetMinutes);
    }
    return out;
}

// --- EXIF blocks built by hand, inside a JPEG's APP1 segment ---

void put16(QByteArray& b, int at, unsigned v, bool little) {
    // 0x8769 is stored as 69 87 in little endian and as 87 69 in big endian.
    b[at] = char(little ? v & 0xff : v >> 8);
    b[at + 1] = char(little ? v >> 8 : v & 0xff);
}
void put32(QByteArray& b, int at, std::uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) {
        // Little endian shifts by 0, 8, 16, 24 and big endian by 24, 16, 8, 0, so 26 becomes 1a 00
        // 00 00 or 00 00 00 1a.
        b[at + i] = char(little ? (v >> (8 * i)) & 0xff : (v >> (8 * (3 - i))) & 0xff);
    }
}

// A TIFF block whose first directory points to an EXIF directory holding
// DateTimeOriginal; the numbers that a lying file would change can be set.
struct Block {
    bool little = true;
    // Offsets count from the start of the TIFF block; 8 is just past its header.
    std::uint32_t firstOffset = 8;
    unsigned firstCount = 1;
    // The first directory starts at 8 and takes 2 bytes of count, 12 for its one entry and 4 for
    // the link to a next directory: 8 + 18 = 26.
    std::uint32_t exifPointer = 26;
    // The 19 characters of the date and the NUL that ends it.
    std::uint32_t dateCount = 20;
    // The EXIF directory is also 18 bytes long, so the text starts at 26 + 18 = 44 and ends with
    // the block at 64.
    std::uint32_t dateOffset = 44;
    QByteArray date = "2020:05:06 07:08:09";
    // A negative value keeps the whole block; any other is the number of bytes kept.
    int truncateTo = -1;

    // The parts are written at fixed places whatever the fields say, so a changed offset or count
    // alters what the block claims and not where things lie.
    QByteArray bytes() const {
        // The zero fill supplies what is not written below: the empty next-directory links at 22
        // and 40, and the NUL after the date at 63.
        QByteArray b(64, '\0');
        b[0] = b[1] = little ? 'I' : 'M';
        put16(b, 2, 42, little);
        put32(b, 4, firstOffset, little);
        put16(b, 8, firstCount, little);
        // The first directory's one entry: the EXIF pointer tag, type 4 (a 32-bit number), count
        // 1, and the pointer itself as its value.
        put16(b, 10, 0x8769, little);
        put16(b, 12, 4, little);
        put32(b, 14, 1, little);
        put32(b, 18, exifPointer, little);
        put16(b, 26, 1, little);
        // The EXIF directory's one entry: DateTimeOriginal, type 2 (text). Twenty bytes do not fit
        // in an entry, so it holds their offset instead.
        put16(b, 28, 0x9003, little);
        put16(b, 30, 2, little);
        put32(b, 32, dateCount, little);
        put32(b, 36, dateOffset, little);
        // Replaces as many bytes as it inserts, so the block stays 64 long as long as the date has
        // at most 20 characters.
        b.replace(44, date.size(), date);
        return truncateTo >= 0 ? b.left(truncateTo) : b;
    }
};

// Start marker, one APP1 segment and end marker, with no image data between them: enough for a
// reader of metadata, not for a decoder of pixels.
QByteArray jpegWith(const QByteArray& tiff) {
    // The length is given because the literal holds two NULs, and a plain C string would stop at
    // the first. TIFF offsets count from after these six bytes.
    QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray file("\xff\xd8", 2);
    file += "\xff\xe1";
    // The segment length is big endian whatever the TIFF block's order, and counts its own two
    // bytes: 6 + 64 + 2 = 72, written 00 48.
    file += char((exif.size() + 2) >> 8);
    file += char((exif.size() + 2) & 0xff);
    file += exif;
    file += QByteArray("\xff\xd9", 2);
    return file;
}

// Reads dates until told to stop.
class Progress : public platform::WorkProgress {
public:
    bool isCancelled() const override { return false; }
    // Keeps the latest count, which the tests compare with the number of paths they passed in.
    void report(std::int64_t count) override { last = count; }
    std::int64_t last = 0;
};

} // namespace

// The test functions share one directory, filled once by initTestCase(). Two of them change
// modification times in it, and each sets the time it relies on itself.
class TestDateTaken : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheDateEachFormatCarries_data();
    void readsTheDateEachFormatCarries();
    void believesNoOffsetOrDateThatLeadsOutOfTheBlock_data();
    void believesNoOffsetOrDateThatLeadsOutOfTheBlock();
    void theDecoderProcessGivesEachFileItsDateElseItsTime();
    void aDecoderThatLiesIsReplacedAndItsFileGoesByItsTime_data();
    void aDecoderThatLiesIsReplacedAndItsFileGoesByItsTime();
    void withoutADecoderEveryFileGoesByItsTime();

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

// Qt Test runs this first and skips the other tests if it fails, so one missing tool stops the
// whole program here. The dates differ between most formats, so that an answer from the wrong file
// shows.
void TestDateTaken::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QStringList date{"-DateTimeOriginal=2019:03:04 05:06:07"};
    QVERIFY(picture(path("dated.jpg"), "JPEG") && tagged(path("dated.jpg"), date));
    QVERIFY(picture(path("offset.jpg"), "JPEG") &&
            tagged(path("offset.jpg"), date + QStringList{"-OffsetTimeOriginal=-05:30"}));
    // A date of another kind is not the date taken.
    QVERIFY(picture(path("modified.jpg"), "JPEG") &&
            tagged(path("modified.jpg"), {"-ModifyDate=2001:01:01 01:01:01"}));
    // Carries no EXIF, and is also the source of both JPEG XL files below.
    QVERIFY(picture(path("plain.jpg"), "JPEG"));
    QVERIFY(picture(path("dated.png"), "PNG") &&
            tagged(path("dated.png"), {"-DateTimeOriginal=2018:01:02 03:04:05"}));
    QVERIFY(picture(path("dated.tif"), "TIFF") &&
            tagged(path("dated.tif"), {"-DateTimeOriginal=2017:06:07 08:09:10"}));
    // A camera's RAW file built on TIFF, as a DNG is.
    QVERIFY(QFile::copy(path("dated.tif"), path("camera.dng")) &&
            tagged(path("camera.dng"), {"-DNGVersion=1.4.0.0", "-Make=Camera",
                                        "-DateTimeOriginal=2016:02:29 23:59:59"}));
    // The phone formats, encoded from the dated JPEG with its metadata.
    QVERIFY(run("heif-enc", {"-q", "50", path("dated.jpg"), "-o", path("dated.heic")}));
    QVERIFY(run("avifenc", {path("dated.jpg"), path("dated.avif")}));
    // Made from the undated JPEG, so the date can come only from what exiftool adds to the JPEG XL
    // file.
    QVERIFY(run("cjxl", {path("plain.jpg"), path("dated.jxl")}) &&
            tagged(path("dated.jxl"), {"-DateTimeOriginal=2015:12:31 00:00:01"}));
    QVERIFY(run("cjxl", {path("plain.jpg"), path("plain.jxl")}));
}

void TestDateTaken::readsTheDateEachFormatCarries_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("JPEG") << "dated.jpg"
                          << "image/jpeg"
                          << "2019-03-04 05:06:07";
    // Five and a half hours west of UTC: -(5 * 60 + 30) = -330 minutes.
    QTest::newRow("JPEG with its offset") << "offset.jpg"
                                          << "image/jpeg"
                                          << "2019-03-04 05:06:07 -330";
    QTest::newRow("JPEG with only a modify date") << "modified.jpg"
                                                  << "image/jpeg"
                                                  << "none";
    QTest::newRow("JPEG without EXIF") << "plain.jpg"
                                       << "image/jpeg"
                                       << "none";
    QTest::newRow("PNG eXIf") << "dated.png"
                              << "image/png"
                              << "2018-01-02 03:04:05";
    QTest::newRow("TIFF") << "dated.tif"
                          << "image/tiff"
                          << "2017-06-07 08:09:10";
    // A leap day's last second: 29 February is a real date in 2016 and must not be refused.
    QTest::newRow("DNG") << "camera.dng"
                         << "image/x-adobe-dng"
                         << "2016-02-29 23:59:59";
    QTest::newRow("HEIF") << "dated.heic"
                          << "image/heif"
                          << "2019-03-04 05:06:07";
    QTest::newRow("AVIF") << "dated.avif"
                          << "image/avif"
                          << "2019-03-04 05:06:07";
    QTest::newRow("JPEG XL Exif box") << "dated.jxl"
                                      << "image/jxl"
                                      << "2015-12-31 00:00:01";
    QTest::newRow("JPEG XL without") << "plain.jxl"
                                     << "image/jxl"
                                     << "none";
}

void TestDateTaken::readsTheDateEachFormatCarries() {
    QFETCH(QString, file);
    QFETCH(QString, mimeType);
    QFETCH(QString, expected);
    QCOMPARE(text(dateOf(path(file), mimeType.toStdString())), expected);
}

// Each bad row changes one thing in a block that is otherwise readable, so a "none" can be put
// down to that change.
void TestDateTaken::believesNoOffsetOrDateThatLeadsOutOfTheBlock_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("expected");
    const Block good;
    QTest::newRow("well formed") << good.bytes() << "2020-05-06 07:08:09";
    Block big = good;
    // Turns round the byte-order mark and every number after it together, so the block is still
    // consistent.
    big.little = false;
    QTest::newRow("big endian") << big.bytes() << "2020-05-06 07:08:09";
    Block b = good;
    b.firstOffset = 0xfffffff0u;
    QTest::newRow("first directory past the end") << b.bytes() << "none";
    b = good;
    // 65535 entries of 12 bytes would need 786420 bytes. The first entry is still intact, yet the
    // impossible count must spoil the whole directory.
    b.firstCount = 0xffff;
    QTest::newRow("directory longer than the block") << b.bytes() << "none";
    b = good;
    b.exifPointer = 0xffffffffu;
    QTest::newRow("EXIF directory past the end") << b.bytes() << "none";
    b = good;
    // The pointer leads back to the directory that holds it, where there is no date; a reader that
    // kept following it would go round for ever.
    b.exifPointer = 8;
    QTest::newRow("EXIF directory is the first again") << b.bytes() << "none";
    b = good;
    // Added in 32 bits, 0xfffffffc + 20 wraps round to 16, which looks like a place inside the
    // block. The bounds check has to survive that.
    b.dateOffset = 0xfffffffcu;
    QTest::newRow("date past the end") << b.bytes() << "none";
    b = good;
    // The offset still leads to a good date; the count alone must be enough to refuse it.
    b.dateCount = 0x7fffffffu;
    QTest::newRow("date of two gigabytes") << b.bytes() << "none";
    b = good;
    // Leaves six characters of the date, "2020:0", at 44 to 49.
    b.truncateTo = 50;
    QTest::newRow("date cut short") << b.bytes() << "none";
    b = good;
    // Ends after the EXIF entry's tag, before its type, count and offset.
    b.truncateTo = 30;
    QTest::newRow("directory cut short") << b.bytes() << "none";
    b = good;
    b.date = "0000:00:00 00:00:00";
    QTest::newRow("zero date") << b.bytes() << "none";
    // From here on each row replaces the date, the one field changed since the last reset, so b is
    // not reset again.
    b.date = "    :  :     :  :  ";
    QTest::newRow("blank date") << b.bytes() << "none";
    b.date = "2020:13:06 07:08:09";
    QTest::newRow("thirteenth month") << b.bytes() << "none";
    b.date = "2020:05:06 24:00:00";
    QTest::newRow("hour 24") << b.bytes() << "none";
    // The separators may differ; the digits in their places are what counts.
    b.date = "2020-05-06T07:08:09";
    QTest::newRow("dashes and T") << b.bytes() << "2020-05-06 07:08:09";
}

void TestDateTaken::believesNoOffsetOrDateThatLeadsOutOfTheBlock() {
    QFETCH(QByteArray, block);
    QFETCH(QString, expected);
    QFile file(path("made.jpg"));
    // Every row writes the same file, so the previous row's bytes must go.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(jpegWith(block));
    // Writes out what is buffered before dateOf() opens the file through a descriptor of its own.
    file.close();
    QCOMPARE(text(dateOf(file.fileName(), "image/jpeg")), expected);
}

void TestDateTaken::theDecoderProcessGivesEachFileItsDateElseItsTime() {
    // An old modification time, so that it cannot be mistaken for now.
    const std::int64_t modified = 1'000'000'000;
    const QByteArray plain = QFile::encodeName(path("plain.jpg"));
    utimbuf times{modified, modified};
    QVERIFY(::utime(plain.constData(), &times) == 0);
    // A plain open for reading would block on a FIFO that has no writer, so this path would hang a
    // reader that did not look out for it.
    QVERIFY(::mkfifo(QFile::encodeName(path("fifo.jpg")).constData(), 0600) == 0);

    platform::qt::PosixFileSystem files;
    platform::qt::DecoderDates dates(&files);
    Progress progress;
    const std::vector<std::string> paths{
        path("offset.jpg").toStdString(), path("dated.heic").toStdString(), plain.toStdString(),
        path("gone.jpg").toStdString(), path("fifo.jpg").toStdString()};
    const std::vector<std::int64_t> got = dates.datesTaken(paths, progress);

    // The offset is given in seconds, -19800, which makes the moment 10:36:07 UTC.
    const QDateTime offset(QDate(2019, 3, 4), QTime(5, 6, 7), Qt::OffsetFromUTC, -330 * 60);
    // The HEIC has no offset, so its date is taken in this machine's own time zone.
    const QDateTime local(QDate(2019, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    // In the order of the paths: date with offset, local date, modification time of the undated
    // file, then 0 for the missing file and for the FIFO.
    const std::vector<std::int64_t> expected{offset.toSecsSinceEpoch(), local.toSecsSinceEpoch(),
                                             modified, 0, 0};
    QCOMPARE(got, expected);
    // Files that gave no time count as done too.
    QCOMPARE(progress.last, std::int64_t(paths.size()));
    // One process served the whole list: neither the missing file nor the FIFO cost it its life.
    QCOMPARE(dates.decodersStarted(), 1);
}

// A decoder of Python that speaks the protocol: its first answer, in its
// first life only, is the one under test; every other is 2001-02-03
// 04:05:06 UTC.
const char* const kLiar = R"py(#!/usr/bin/python3
import os, socket, struct, sys, time
MAGIC = 0x66734431
s = socket.socket(fileno=3)
s.send(struct.pack("<IIIIQQ", MAGIC, 1, 0, 0, 0, 0))
mark = sys.argv[0] + ".lied"
def reply(rid, status=0, y=2001, mo=2, d=3, h=4, mi=5, se=6, has=1, off=0, kind=5, later=0):
    return struct.pack("<IIQIiiiiiiIi4xQ", MAGIC, kind, rid + later, status, y, mo, d, h, mi, se,
                       has, off, 0)
while True:
    msg, anc, flags, addr = s.recvmsg(256, socket.CMSG_SPACE(16))
    if not msg:
        break
    for level, kind, data in anc:
        for i in range(0, len(data) - len(data) % 4, 4):
            fd = struct.unpack_from("i", data, i)[0]
            if LIE != "fd":
                os.close(fd)
    rid = struct.unpack_from("<Q", msg, 8)[0]
    if os.path.exists(mark):
        s.send(reply(rid))
        continue
    open(mark, "w").close()
    if LIE == "dies":
        os._exit(1)
    if LIE == "hangs":
        time.sleep(30)
    if LIE == "short":
        s.send(reply(rid)[:40])
    elif LIE == "fd":
        s.sendmsg([reply(rid)], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("i", fd))])
    else:
        s.send(eval("reply(rid, " + LIE + ")"))
)py";

// Most rows are Python arguments that spoil one field of reply(). The words "short", "fd", "dies"
// and "hangs" choose a branch of the script instead.
void TestDateTaken::aDecoderThatLiesIsReplacedAndItsFileGoesByItsTime_data() {
    QTest::addColumn<QString>("lie");
    QTest::newRow("another kind") << "kind=3";
    QTest::newRow("another request's id") << "later=1";
    QTest::newRow("status unknown") << "status=7";
    QTest::newRow("thirteenth month") << "mo=13";
    // The script's month is 2 unless told otherwise, so the day passes a plain 1 to 31 check and
    // fails only against the calendar.
    QTest::newRow("thirty-first of February") << "d=31";
    QTest::newRow("hour 24") << "h=24";
    QTest::newRow("second -1") << "se=-1";
    QTest::newRow("year 0") << "y=0";
    // 1140 minutes; reply() sets the offset flag by default, so the value counts.
    QTest::newRow("offset of 19 hours") << "off=19 * 60";
    QTest::newRow("offset flag 2") << "has=2";
    QTest::newRow("message cut short") << "short";
    // The reply itself is whole and its date valid; the descriptor sent along with it is what must
    // be refused.
    QTest::newRow("a descriptor along") << "fd";
    QTest::newRow("dies") << "dies";
    QTest::newRow("past its deadline") << "hangs";
}

void TestDateTaken::aDecoderThatLiesIsReplacedAndItsFileGoesByItsTime() {
    QFETCH(QString, lie);
    QCOMPARE(sizeof(platform::decoder::DateReply), std::size_t(64)); // as the script packs it
    // A new directory for each row, because the script leaves its ".lied" mark beside itself. With
    // an old mark there, even the first decoder would tell the truth.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString helper = dir.filePath("liar");
    QFile script(helper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Every LIE becomes a quoted Python string: with mo=13 the last branch evaluates "reply(rid,
    // mo=13)". An apostrophe in the value would end the string early, hence the escape.
    script.write(QByteArray(kLiar).replace("LIE", "'" + lie.toUtf8().replace('\'', "\\'") + "'"));
    // Must come before the script is run: it writes out the buffer, and Linux refuses to execute a
    // file that is open for writing.
    script.close();
    // The script compares its mode by name; the cases that are arguments go
    // to reply().
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    std::vector<std::string> paths;
    const std::int64_t modified = 1'100'000'000;
    // The first file meets the lie; the other two show that the replacement works and goes on
    // working.
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        const QString file = dir.filePath(name);
        // The copies carry a 2019 date, which is neither the script's answer nor the modification
        // time, so a date read from the file itself would be noticed.
        QVERIFY(QFile::copy(path("dated.jpg"), file));
        utimbuf times{modified, modified};
        QVERIFY(::utime(QFile::encodeName(file).constData(), &times) == 0);
        paths.push_back(file.toStdString());
    }
    platform::qt::PosixFileSystem files;
    platform::qt::DecoderDates dates(&files, helper.toStdString());
    Progress progress;
    const std::vector<std::int64_t> got = dates.datesTaken(paths, progress);
    const std::int64_t truth =
        QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC).toSecsSinceEpoch();
    // The first file falls back on its modification time and is not asked about again; the
    // replacement answers for the others.
    QCOMPARE(got, (std::vector<std::int64_t>{modified, truth, truth}));
    // The liar and one successor, which finds the mark and then serves both remaining files.
    QCOMPARE(dates.decodersStarted(), 2);
}

void TestDateTaken::withoutADecoderEveryFileGoesByItsTime() {
    const std::int64_t modified = 1'200'000'000;
    // This file does hold a date, so getting the modification time back shows that nothing in this
    // process read it instead.
    const QString file = path("dated.jpg");
    utimbuf times{modified, modified};
    QVERIFY(::utime(QFile::encodeName(file).constData(), &times) == 0);
    platform::qt::PosixFileSystem files;
    platform::qt::DecoderDates dates(&files, path("no-such-decoder").toStdString());
    Progress progress;
    // The same path twice must give two answers, one for each entry of the list.
    QCOMPARE(dates.datesTaken({file.toStdString(), file.toStdString()}, progress),
             (std::vector<std::int64_t>{modified, modified}));
    QCOMPARE(progress.last, std::int64_t(2));
}

// Gives the tests a QCoreApplication without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestDateTaken)
#include "tst_datetaken.moc"
