// The command line as the program reads it, before any window or display:
// each option, the folders as the bytes given, and each error with its text
// and status.

#include "platform/qt/desktop/commandline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <vector>

using platform::qt::CommandLine;
using platform::qt::readCommandLine;

using Args = QList<QByteArray>;

// Test tables carry argument lists as columns, and Qt passes column values between a _data slot
// and its test by meta type, so Args has to be a known one.
Q_DECLARE_METATYPE(Args)

namespace {

// "@" at the start of an argument, or after "=", stands for the fixture's root.
CommandLine read(const Args& args, const QByteArray& root) {
    // Position 0 is the program's own name, as main() gets it; the row's arguments follow from 1.
    std::vector<std::string> expanded{"foldershow"};
    for (QByteArray arg : args) {
        // This replaces an "@" anywhere in the argument, so a row cannot hold a literal one. With
        // the root /tmp/t, "--music=@/music" becomes "--music=/tmp/t/music".
        arg.replace("@", root);
        expanded.push_back(arg.toStdString());
    }
    // The pointers are taken only once expanded is full: a push_back that moved its strings would
    // leave earlier pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& arg : expanded) {
        argv.push_back(arg.c_str());
    }
    // As for main(), argv ends with a null pointer that the count passed below leaves out.
    argv.push_back(nullptr);
    return readCommandLine(static_cast<int>(expanded.size()), argv.data());
}

// Puts the root into the expected folders just as read() puts it into the arguments, so that both
// sides of a comparison are full paths. The paths are copied, which leaves the fetched row as it
// was.
Args expand(const Args& paths, const QByteArray& root) {
    Args out;
    for (QByteArray path : paths) {
        out.append(path.replace("@", root));
    }
    return out;
}

// Copies the bytes without decoding them, so a folder name that is not valid UTF-8 is compared
// exactly and not after a lossy conversion.
Args asArgs(const std::vector<std::string>& paths) {
    Args out;
    for (const std::string& path : paths) {
        out.append(QByteArray::fromStdString(path));
    }
    return out;
}

// -1: not given.
int tristate(const std::optional<bool>& value) {
    // Folds three states into one table column: unset gives -1, false gives 0 and true gives 1. A
    // switch turned off thus differs from one never named.
    return value ? int(*value) : -1;
}

// Ends the errors about how the line is written: an unknown option, a missing or unexpected value,
// a bad volume or replaygain. Errors about folders and about the show's values come without it.
const QByteArray kHint = "Try 'foldershow --help' for more information.\n";

// What the command line set of how the show runs, one word a set option.
QByteArray describe(const platform::ShowOptionOverrides& show) {
    // The words come in the order of the tests below, not in the order typed, and an unset option
    // adds none. "--fade 0.3 --transition none" gives "transition=none fade=0.3", so expected
    // texts must keep this order, and an option set by mistake shows as an extra word.
    QByteArray out;
    const auto add = [&out](const std::string& word) {
        // No space goes before the first word, so nothing set gives an empty text, which
        // showOptions() relies on.
        out += (out.isEmpty() ? "" : " ") + QByteArray::fromStdString(word);
    };
    if (show.interval) {
        add("interval=" + platform::secondsText(*show.interval));
    }
    if (show.transition) {
        add("transition=" + std::string(platform::transitionName(*show.transition)));
    }
    if (show.fade) {
        add("fade=" + platform::secondsText(*show.fade));
    }
    if (show.order) {
        add("order=" + std::string(platform::orderName(*show.order)));
    }
    if (show.caption) {
        add("caption=" + std::string(platform::captionName(*show.caption)));
    }
    if (show.loop) {
        add(*show.loop ? "loop" : "no-loop");
    }
    if (show.screen) {
        add("screen=" + *show.screen);
    }
    return out;
}

} // namespace

// Qt Test runs initTestCase() first and cleanupTestCase() last, and feeds a slot from the one of
// the same name ending in _data. The slots share one folder tree, so a test that changes it must
// leave the folders named in other tables usable.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void runsWith_data();
    void runsWith();
    void endsAt_data();
    void endsAt();
    void folderThisUserCannotRead();
    void showOptions_data();
    void showOptions();
    void soundOptions_data();
    void soundOptions();
    void allAudioIsAskedFor();

private:
    // Removed with its contents when the test object goes, apart from what cleanupTestCase() has
    // to remove by hand.
    QTemporaryDir m_dir;
    // The path of m_dir as file system bytes, with no slash at its end; it takes the place of "@".
    QByteArray m_root;
};

void TestCommandLine::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_root = QFile::encodeName(m_dir.path());
    for (const QByteArray& folder :
         {QByteArray("pics"), QByteArray("more"), QByteArray("music"), QByteArray("a, b"),
          // Not valid UTF-8: must come back byte for byte.
          QByteArray("\xff\xfe-art")}) {
        // The plain system call takes the name as bytes, which QDir's QString could not carry for
        // the last folder. Mode 0755 matters too: folderThisUserCannotRead() reads "pics" as
        // another user and expects success.
        QVERIFY(::mkdir((m_root + "/" + folder).constData(), 0755) == 0);
    }
    // An empty file is enough: the rows that use it ask only whether a path is a folder or leads
    // through something that is not one.
    QFile file(m_dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Music of every format only when asked; unset otherwise, so that the
// window's remembered choice stands.
void TestCommandLine::allAudioIsAskedFor() {
    const CommandLine asked = read({"--all-audio", "--music", "@/music"}, m_root);
    QVERIFY2(!asked.exit, asked.toStderr.c_str());
    QCOMPARE(asked.options.allAudio, std::optional<bool>(true));
    QCOMPARE(read({"--music", "@/music"}, m_root).options.allAudio, std::optional<bool>());
}

// QDir cannot name what is not valid UTF-8, so it could not remove it.
void TestCommandLine::cleanupTestCase() {
    // rmdir() takes only an empty folder, so tests must put nothing in this one. Were it left
    // behind, the temporary root could not be removed either.
    QVERIFY(::rmdir((m_root + "/\xff\xfe-art").constData()) == 0);
}

void TestCommandLine::runsWith_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<Args>("pictures");
    QTest::addColumn<Args>("music");
    QTest::addColumn<int>("shufflePictures");
    QTest::addColumn<int>("shuffleMusic");
    QTest::addColumn<bool>("play");
    QTest::addColumn<bool>("asked");

    // The one row where nothing counts as asked; a single folder or switch is enough to turn that
    // true.
    QTest::newRow("nothing") << Args{} << Args{} << Args{} << -1 << -1 << false << false;
    QTest::newRow("picture folders in order")
        << Args{"@/pics", "@/more"} << Args{"@/pics", "@/more"} << Args{} << -1 << -1 << false
        << true;
    // The second folder has a comma and a space in its name, and must come back as one folder, not
    // split at either.
    QTest::newRow("bytes that are not UTF-8")
        << Args{"@/\xff\xfe-art", "@/a, b"} << Args{"@/\xff\xfe-art", "@/a, b"} << Args{} << -1
        << -1 << false << true;
    QTest::newRow("music repeated, both spellings")
        << Args{"--music", "@/music", "--music=@/\xff\xfe-art"} << Args{}
        << Args{"@/music", "@/\xff\xfe-art"} << -1 << -1 << false << true;
    QTest::newRow("switches on") << Args{"--shuffle-pictures", "--shuffle-music"} << Args{}
                                 << Args{} << 1 << 1 << false << true;
    QTest::newRow("switches off") << Args{"--no-shuffle-pictures", "--no-shuffle-music"} << Args{}
                                  << Args{} << 0 << 0 << false << true;
    // The two pairs are settled apart from each other: pictures go on then off and give 0, music
    // goes off then on and gives 1.
    QTest::newRow("the last of two contrary switches wins")
        << Args{"--shuffle-pictures", "--no-shuffle-pictures", "--no-shuffle-music",
                "--shuffle-music"}
        << Args{} << Args{} << 0 << 1 << false << true;
    // "--music" takes just the argument after it, so "@/more" is a picture folder again, and the
    // picture folders keep their order across the options between them.
    QTest::newRow("play, options among the folders")
        << Args{"@/pics", "--play", "--music", "@/music", "@/more"} << Args{"@/pics", "@/more"}
        << Args{"@/music"} << -1 << -1 << true << true;
}

void TestCommandLine::runsWith() {
    QFETCH(Args, args);
    QFETCH(Args, pictures);
    QFETCH(Args, music);
    QFETCH(int, shufflePictures);
    QFETCH(int, shuffleMusic);
    QFETCH(bool, play);
    QFETCH(bool, asked);

    const CommandLine line = read(args, m_root);
    QVERIFY2(!line.exit, line.toStderr.c_str());
    // A line that lets the program run prints nothing on either stream.
    QCOMPARE(line.toStdout, std::string());
    QCOMPARE(line.toStderr, std::string());
    QCOMPARE(asArgs(line.options.pictureFolders), expand(pictures, m_root));
    QCOMPARE(asArgs(line.options.musicFolders), expand(music, m_root));
    QCOMPARE(tristate(line.options.shufflePictures), shufflePictures);
    QCOMPARE(tristate(line.options.shuffleMusic), shuffleMusic);
    QCOMPARE(line.options.play, play);
    QCOMPARE(line.anythingAsked, asked);
}

void TestCommandLine::endsAt_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // a regular expression over the whole text
    QTest::addColumn<QByteArray>("err"); // exact, after expanding "@"

    // "(.|\\n)*" crosses line ends, which a plain dot does not match by default. The pattern also
    // fixes the order in which the options appear in the help.
    const QByteArray help = "Usage: foldershow \\[options\\] \\[FOLDER\\.\\.\\.\\]\\n(.|\\n)*"
                            "--music <FOLDER>(.|\\n)*--no-shuffle-pictures(.|\\n)*--play(.|\\n)*";
    QTest::newRow("help") << Args{"--help"} << 0 << help << QByteArray();
    QTest::newRow("-h") << Args{"-h"} << 0 << help << QByteArray();
    // Help asked for wins over what else is wrong.
    QTest::newRow("help with a missing folder")
        << Args{"@/nope", "--help"} << 0 << help << QByteArray();
    QTest::newRow("version") << Args{"--version"} << 0 << QByteArray("foldershow \\d+\\.\\d+\\n")
                             << QByteArray();
    // The unknown option is named without its dashes, while the errors about values below keep
    // them. "@/pics" exists, so the option is the only thing wrong.
    QTest::newRow("unknown option") << Args{"@/pics", "--bogus"} << 2 << QByteArray()
                                    << "foldershow: unknown option 'bogus'\n" + kHint;
    QTest::newRow("unknown short option")
        << Args{"-x"} << 2 << QByteArray() << "foldershow: unknown option 'x'\n" + kHint;
    QTest::newRow("music without its folder")
        << Args{"--music"} << 2 << QByteArray()
        << "foldershow: missing value after '--music'\n" + kHint;
    QTest::newRow("a value for a switch")
        << Args{"--play=yes"} << 2 << QByteArray()
        << "foldershow: unexpected value after '--play'\n" + kHint;
    // Only the folder that fails is named, although a good one comes before it.
    QTest::newRow("missing picture folder") << Args{"@/pics", "@/nope"} << 2 << QByteArray()
                                            << QByteArray("foldershow: @/nope: no such folder\n");
    QTest::newRow("missing music folder")
        << Args{"--music", "@/gone/deeper"} << 2 << QByteArray()
        << QByteArray("foldershow: @/gone/deeper: no such folder\n");
    QTest::newRow("a file, not a folder") << Args{"@/notes.txt"} << 2 << QByteArray()
                                          << QByteArray("foldershow: @/notes.txt: not a folder\n");
    // The system reports this case differently from a missing name, as a part of the path is not a
    // folder, but the text is the same.
    QTest::newRow("a path through a file")
        << Args{"@/notes.txt/x"} << 2 << QByteArray()
        << QByteArray("foldershow: @/notes.txt/x: no such folder\n");
    // After "--" nothing is an option: a folder may be named like one.
    QTest::newRow("after --") << Args{"--", "--play"} << 2 << QByteArray()
                              << QByteArray("foldershow: --play: no such folder\n");
    // An empty argument is still taken as a folder, and its empty name leaves the two colons with
    // just a space between them.
    QTest::newRow("an empty folder name")
        << Args{""} << 2 << QByteArray() << QByteArray("foldershow: : no such folder\n");

    // A bad value for how the show runs: one line naming it, no window.
    const auto bad = [](const char* row, const Args& args, const QByteArray& line) {
        // These rows share status 2, an empty standard output and one line of error without the
        // hint.
        QTest::newRow(row) << args << 2 << QByteArray() << "foldershow: " + line + "\n";
    };
    // Both bounds belong to the range: 0.1 is just under 0.2, and 3600.5 in the next row is just
    // over 3600.
    bad("interval below its range", {"--interval", "0.1"},
        "--interval '0.1': must be from 0.2 to 3600");
    bad("interval above its range", {"--interval=3600.5"},
        "--interval '3600.5': must be from 0.2 to 3600");
    bad("interval not a number", {"--interval", "2s"}, "--interval '2s': not a number of seconds");
    // A sign makes the text no number at all, so the error is not the one about the range, though
    // -1 lies below it.
    bad("interval with a sign", {"--interval", "-1"}, "--interval '-1': not a number of seconds");
    bad("interval with a comma", {"--interval", "2,5"},
        "--interval '2,5': not a number of seconds");
    bad("interval empty", {"--interval="}, "--interval '': not a number of seconds");
    // Half of the interval 1 is 0.5, and 0.6 is over it. The message gives the limit worked out
    // for this line.
    bad("fade over half the interval", {"--interval", "1", "--fade", "0.6"},
        "--fade '0.6': must be at most half the interval, 0.5");
    // Without an interval on the line, the limit comes from the longest one allowed: 3600 / 2 =
    // 1800, and 2000 is over it.
    bad("fade over half the longest interval", {"--fade", "2000"},
        "--fade '2000': must be at most 1800");
    bad("unknown transition", {"--transition", "wipe"},
        "--transition 'wipe': must be none or fade");
    bad("unknown order", {"--order=size"}, "--order 'size': must be walk, name or date");
    bad("order is case-sensitive", {"--order", "Name"},
        "--order 'Name': must be walk, name or date");
    bad("unknown caption", {"--caption", "path"},
        "--caption 'path': must be none, name, date or both");
    bad("empty screen", {"--screen="}, "--screen: needs a screen's name or number");
    QTest::newRow("interval without its value")
        << Args{"--interval"} << 2 << QByteArray()
        << "foldershow: missing value after '--interval'\n" + kHint;
    // The bars in the choices are escaped, since a bare one would split the pattern into
    // alternatives.
    QTest::newRow("help names every show option")
        << Args{"--help"} << 0
        << QByteArray("(.|\\n)*--interval <SECONDS>(.|\\n)*--transition <none\\|fade>(.|\\n)*"
                      "--fade <SECONDS>(.|\\n)*--order <walk\\|name\\|date>(.|\\n)*"
                      "--caption <none\\|name\\|date\\|both>(.|\\n)*--loop(.|\\n)*"
                      "--screen <NAME\\|NUMBER>(.|\\n)*")
        << QByteArray();
    QTest::newRow("volume above 100")
        << Args{"--volume", "101"} << 2 << QByteArray()
        << "foldershow: --volume takes a whole number from 0 to 100, not '101'\n" + kHint;
    QTest::newRow("volume not a number")
        << Args{"--volume=half"} << 2 << QByteArray()
        << "foldershow: --volume takes a whole number from 0 to 100, not 'half'\n" + kHint;
    QTest::newRow("replaygain of no kind")
        << Args{"--replaygain", "loud"} << 2 << QByteArray()
        << "foldershow: --replaygain takes off, track or album, not 'loud'\n" + kHint;
}

// The volume and the loudness mode as asked; unset when not asked, so that
// the remembered volume holds.
void TestCommandLine::soundOptions_data() {
    // -1 can stand for unset because a volume runs from 0 to 100; 0 is a real request for silence
    // and must not be read as unset.
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("volume");     // -1: unset
    QTest::addColumn<int>("replayGain"); // -1: unset, else the mode's number
    QTest::newRow("neither") << Args{"@/pics"} << -1 << -1;
    QTest::newRow("silent, album")
        << Args{"--volume", "0", "--replaygain", "album"} << 0 << int(platform::ReplayGain::Album);
    QTest::newRow("full, track") << Args{"--volume=100", "--replaygain=track"} << 100
                                 << int(platform::ReplayGain::Track);
    // Asking for "off" sets the option to Off, which is not the same as leaving it unset.
    QTest::newRow("off said") << Args{"--replaygain", "off", "--volume", "30"} << 30
                              << int(platform::ReplayGain::Off);
}

void TestCommandLine::soundOptions() {
    QFETCH(Args, args);
    QFETCH(int, volume);
    QFETCH(int, replayGain);
    const CommandLine line = read(args, m_root);
    QVERIFY2(!line.exit, line.toStderr.c_str());
    QCOMPARE(line.options.volume.value_or(-1), volume);
    QCOMPARE(line.options.replayGain ? int(*line.options.replayGain) : -1, replayGain);
    QVERIFY(line.anythingAsked);
}

void TestCommandLine::endsAt() {
    QFETCH(Args, args);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const CommandLine line = read(args, m_root);
    QVERIFY(line.exit);
    QCOMPARE(line.status, status);
    const QString printed = QString::fromStdString(line.toStdout);
    // The pattern must match the whole output, so a row with an empty pattern checks that nothing
    // was printed there.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(out)))
                 .match(printed)
                 .hasMatch(),
             qPrintable(printed));
    QCOMPARE(QByteArray::fromStdString(line.toStderr), err.replace("@", m_root));
}

// Tests run as root, who may read any folder; the check must go by the
// rights of the user who runs the program.
void TestCommandLine::folderThisUserCannotRead() {
    // QTemporaryDir makes its folder for the owner alone. Without this the other user could not
    // even reach "pics", and the first reading below would fail for the wrong reason.
    QVERIFY(::chmod(m_root.constData(), 0755) == 0);
    const QByteArray locked = m_root + "/locked";
    const QByteArray listOnly = m_root + "/list-only";
    // The group keeps its identity in this test, so group bits may apply in place of the others'
    // bits. Both modes give the two the same rights, and the result does not depend on which
    // applies.
    QVERIFY(::mkdir(locked.constData(), 0700) == 0);
    QVERIFY(::mkdir(listOnly.constData(), 0744) == 0); // others may read, not enter
    const uid_t nobody = 65534;
    // On Linux this changes only the user that file access is checked against, and only for this
    // thread. Leaving root this way also drops root's power to pass over file permissions. The
    // call returns the former id and reports no error.
    const int before = ::setfsuid(nobody);
    // The three readings are made first and checked after the id is back: a failed check returns
    // from the function at once and would leave later work running as the other user.
    const CommandLine fine = read({"@/pics"}, m_root);
    const CommandLine lockedOut = read({"@/pics", "@/locked"}, m_root);
    const CommandLine listedOnly = read({"--music", "@/list-only"}, m_root);
    ::setfsuid(static_cast<uid_t>(before));
    // An id of -1 is not valid, so this call changes nothing and returns the id in force, which
    // shows that the line above took effect.
    QCOMPARE(::setfsuid(static_cast<uid_t>(-1)), before);

    QVERIFY2(!fine.exit, fine.toStderr.c_str());
    QVERIFY(lockedOut.exit);
    QCOMPARE(lockedOut.status, 2);
    QCOMPARE(QByteArray::fromStdString(lockedOut.toStderr),
             "foldershow: " + locked + ": cannot be read (Permission denied)\n");
    QVERIFY(listedOnly.exit);
    QCOMPARE(listedOnly.status, 2);
    QCOMPARE(QByteArray::fromStdString(listedOnly.toStderr),
             "foldershow: " + listOnly + ": cannot be read (Permission denied)\n");
}

void TestCommandLine::showOptions_data() {
    QTest::addColumn<Args>("args");
    QTest::addColumn<QByteArray>("set");

    QTest::newRow("none given") << Args{"@/pics"} << QByteArray();
    QTest::newRow("interval with decimals")
        << Args{"--interval", "2.5"} << QByteArray("interval=2.5");
    // The later of two values holds, and 3600 itself is allowed.
    QTest::newRow("interval at its bounds, both spellings")
        << Args{"--interval=0.2", "--interval", "3600"} << QByteArray("interval=3600");
    QTest::newRow("interval as a bare fraction")
        << Args{"--interval", ".25"} << QByteArray("interval=0.25");
    QTest::newRow("fade chosen, its time left to the default")
        << Args{"--transition", "fade"} << QByteArray("transition=fade");
    // The transition is set although the line never names it.
    QTest::newRow("a fade time alone chooses the fade")
        << Args{"--fade", "0.3"} << QByteArray("transition=fade fade=0.3");
    // Half of 3 is 1.5, so a fade equal to the limit passes.
    QTest::newRow("half the interval is the longest fade")
        << Args{"--interval", "3", "--fade", "1.5"}
        << QByteArray("interval=3 transition=fade fade=1.5");
    // The fade time is still kept, though the cut makes no use of it here in choosing the
    // transition.
    QTest::newRow("a cut said outright wins over a fade time")
        << Args{"--fade", "0.3", "--transition", "none"} << QByteArray("transition=none fade=0.3");
    QTest::newRow("every order") << Args{"--order", "name"} << QByteArray("order=name");
    QTest::newRow("date order") << Args{"--order=date"} << QByteArray("order=date");
    QTest::newRow("walk order said outright")
        << Args{"--order", "walk"} << QByteArray("order=walk");
    QTest::newRow("caption") << Args{"--caption", "both"} << QByteArray("caption=both");
    QTest::newRow("no caption said outright")
        << Args{"--caption=none"} << QByteArray("caption=none");
    QTest::newRow("loop") << Args{"--loop"} << QByteArray("loop");
    QTest::newRow("screen by number") << Args{"--screen", "2"} << QByteArray("screen=2");
    QTest::newRow("screen by name") << Args{"--screen=HDMI-1"} << QByteArray("screen=HDMI-1");
    // "--loop" is typed first but comes last in the text, by the order of describe(). The folder
    // and "--play" are no show options and add no word.
    QTest::newRow("all at once among folders")
        << Args{"@/pics", "--loop",  "--interval", "10",    "--caption",
                "date",   "--order", "name",       "--play"}
        << QByteArray("interval=10 order=name caption=date loop");
}

void TestCommandLine::showOptions() {
    QFETCH(Args, args);
    QFETCH(QByteArray, set);

    const CommandLine line = read(args, m_root);
    QVERIFY2(!line.exit, line.toStderr.c_str());
    QCOMPARE(describe(line.options.show), set);
    // The overrides must call themselves empty exactly when describe() finds nothing set.
    QCOMPARE(line.options.show.empty(), set.isEmpty());
    QVERIFY(line.anythingAsked);
}

// Runs with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
