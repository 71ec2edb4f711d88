// The command line's options, folders and errors.

#include "platform/qt/desktop/commandline.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef FOLDERSHOW_VERSION
// Used when the build defines no version; --version then prints "foldershow 0".
#define FOLDERSHOW_VERSION "0"
#endif

namespace platform::qt {

namespace {

constexpr const char* kProgram = "foldershow";

// Each byte of an argument becomes one character, so that the parser, which
// looks only at ASCII option names, hands every value back byte for byte:
// decoding with the locale would turn a name that is not valid UTF-8 into
// replacement characters.
QString fromBytes(const char* arg) {
    // Latin-1 maps each byte 0x00 to 0xFF to the character of the same number: the two bytes C3 A9
    // become two characters, and toBytes makes the same two bytes of them again.
    return QString::fromLatin1(arg);
}
// The inverse of fromBytes. It is exact only for characters up to U+00FF, so it suits text that
// came from the arguments or from plain ASCII option texts, not any QString.
std::string toBytes(const QString& text) {
    return text.toLatin1().toStdString();
}

// Why a folder cannot be walked, or empty when it can: it must be a folder
// that this process may both list (read) and enter (search).
std::string folderProblem(const std::string& path) {
    struct stat status {};
    if (path.empty()) {
        return "no such folder";
    }
    // stat follows symbolic links, so a link to a folder is accepted. ENOTDIR arises when a part
    // inside the path is a file, as in "a.jpg/x", and is told as a missing folder too; other
    // errors keep the system's own words.
    if (::stat(path.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? "no such folder" : std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return "not a folder";
    }
    // The effective ids decide, as they do for the walk itself.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    }
    return {};
}

// The result for a line that cannot be followed: the caller writes toStderr and ends with status
// 2. The second line points to --help; bad show options and folders, reported further down, get
// one line without that hint.
CommandLine usageError(const std::string& message) {
    CommandLine out;
    out.exit = true;
    out.status = kUsageStatus;
    out.toStderr = std::string(kProgram) + ": " + message + "\nTry '" + kProgram +
                   " --help' for more information.\n";
    return out;
}

// The options of how the show runs. Each bad value is named in one line.
struct ShowOptionFlags {
    QCommandLineOption interval{
        QStringLiteral("interval"),
        QStringLiteral("Seconds each picture stays, from 0.2 to 3600 (default 1)."),
        QStringLiteral("SECONDS")};
    QCommandLineOption transition{QStringLiteral("transition"),
                                  QStringLiteral("From one picture to the next: none (a cut, the "
                                                 "default) or fade."),
                                  QStringLiteral("none|fade")};
    QCommandLineOption fade{QStringLiteral("fade"),
                            QStringLiteral("Seconds a fade takes, at most half the interval "
                                           "(default 0.6); implies --transition fade."),
                            QStringLiteral("SECONDS")};
    QCommandLineOption order{QStringLiteral("order"),
                             QStringLiteral("The pictures' order: walk (their folders', the "
                                            "default), name (natural order of file names) or "
                                            "date (taken)."),
                             QStringLiteral("walk|name|date")};
    QCommandLineOption caption{QStringLiteral("caption"),
                               QStringLiteral("What each slide says at its foot: none (the "
                                              "default), name, date or both."),
                               QStringLiteral("none|name|date|both")};
    // No value name is given, so this is a bare flag, unlike the other options here, which each
    // take a value.
    QCommandLineOption loop{QStringLiteral("loop"),
                            QStringLiteral("Start the show again after its last picture, until "
                                           "Esc or q.")};
    QCommandLineOption screen{QStringLiteral("screen"),
                              QStringLiteral("The screen the show fills, by its name or its "
                                             "number from 1 (default the main screen)."),
                              QStringLiteral("NAME|NUMBER")};

    // Has to run before the parser parses: an option it has not been told of is an error there.
    void addTo(QCommandLineParser& parser) const {
        for (const QCommandLineOption* option :
             {&interval, &transition, &fade, &order, &caption, &loop, &screen}) {
            parser.addOption(*option);
        }
    }

    // Empty, or the line that says what is wrong.
    std::string read(const QCommandLineParser& parser, ShowOptionOverrides& show) const {
        // With an option given twice, the parser's value() is the last one: "--interval 2
        // --interval 5" reads as 5.
        const auto value = [&parser](const QCommandLineOption& option) {
            return toBytes(parser.value(option));
        };
        const auto named = [](const QCommandLineOption& option) {
            return "--" + toBytes(option.names().constFirst());
        };
        // Checks only, and stores nothing: it returns the error line, or nullopt when the value is
        // a number from low to high, both ends included. The caller then reads the value again to
        // keep it.
        const auto seconds = [&](const QCommandLineOption& option, double low, double high,
                                 const std::string& range) -> std::optional<std::string> {
            const std::string text = value(option);
            const std::optional<double> read = secondsNamed(text);
            if (!read) {
                return named(option) + " '" + text + "': not a number of seconds";
            }
            if (*read < low || *read > high) {
                return named(option) + " '" + text + "': " + range;
            }
            return std::nullopt;
        };
        // The interval is read before the fade, because the fade's upper limit is worked out from
        // it.
        if (parser.isSet(interval)) {
            if (auto problem = seconds(interval, ShowOptions::kMinInterval,
                                       ShowOptions::kMaxInterval, "must be from 0.2 to 3600")) {
                return *problem;
            }
            show.interval = secondsNamed(value(interval));
        }
        if (parser.isSet(fade)) {
            // With "--interval 2" a fade may take up to 1 second. With no interval given, the
            // longest one allowed, 3600, sets the limit at 1800, since this code does not know
            // which interval will apply.
            const double most = show.interval.value_or(ShowOptions::kMaxInterval) / 2;
            if (auto problem = seconds(fade, 0, most,
                                       show.interval ? "must be at most half the interval, " +
                                                           secondsText(most)
                                                     : std::string("must be at most 1800"))) {
                return *problem;
            }
            show.fade = secondsNamed(value(fade));
            // Set before --transition is looked at, so an explicit --transition overrides it
            // wherever it stands on the line: "--fade 1 --transition none" ends with no fade as
            // the transition, though the fade's length is kept.
            show.transition = Transition::Fade;
        }
        // Handles an option that takes one of a few words. parse gives an empty optional for a
        // word it does not know, and words is the list shown to the user. An option that was not
        // given leaves into untouched, so that "not asked" stays distinct from any choice.
        const auto choice = [&](const QCommandLineOption& option, auto parse, auto& into,
                                const char* words) -> std::optional<std::string> {
            if (!parser.isSet(option)) {
                return std::nullopt;
            }
            const std::string text = value(option);
            // A bad word leaves into empty, which does no harm: readCommandLine then returns a
            // fresh failed result and drops these options.
            into = parse(text);
            if (!into) {
                return named(option) + " '" + text + "': must be " + words;
            }
            return std::nullopt;
        };
        if (auto problem = choice(transition, transitionNamed, show.transition, "none or fade")) {
            return *problem;
        }
        if (auto problem = choice(order, orderNamed, show.order, "walk, name or date")) {
            return *problem;
        }
        if (auto problem =
                choice(caption, captionNamed, show.caption, "none, name, date or both")) {
            return *problem;
        }
        // Only ever switched on: without the flag the field keeps its unset state and does not
        // count as a request for no loop.
        if (parser.isSet(loop)) {
            show.loop = true;
        }
        if (parser.isSet(screen)) {
            const std::string name = value(screen);
            // Catches "--screen=". Whether such a screen exists cannot be told yet, as the screens
            // are known only once the QApplication is made; applicationMain checks the name then.
            if (name.empty()) {
                return named(screen) + ": needs a screen's name or number";
            }
            show.screen = name;
        }
        return {};
    }
};

} // namespace

// Works in stages, and the first that has something to say ends it: parsing, help, version, option
// values, then the folders on disk. So "--help --volume 999" shows the help, while "--help" beside
// an unknown option is an error. It prints nothing and never exits itself; it needs no application
// object, and applicationMain calls it before making one.
CommandLine readCommandLine(int argc, const char* const* argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the pictures of the given folders full screen, one a second, while "
                       "the music of the --music folders plays."));
    // A single dash starts a run of one-letter options, so "-help" means -h, -e, -l and -p, and
    // fails at the unknown -e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption music(QStringLiteral("music"),
                                   QStringLiteral("A folder of music (MP3) to play; may be given "
                                                  "more than once."),
                                   QStringLiteral("FOLDER"));
    const QCommandLineOption shufflePictures(QStringLiteral("shuffle-pictures"),
                                             QStringLiteral("Show the pictures in random order."));
    const QCommandLineOption noShufflePictures(
        QStringLiteral("no-shuffle-pictures"),
        QStringLiteral("Show the pictures in the order of their folders."));
    const QCommandLineOption shuffleMusic(QStringLiteral("shuffle-music"),
                                          QStringLiteral("Play the music in random order."));
    const QCommandLineOption noShuffleMusic(
        QStringLiteral("no-shuffle-music"),
        QStringLiteral("Play the music in the order of its folders."));
    const QCommandLineOption allAudio(
        QStringLiteral("all-audio"),
        QStringLiteral("Play music of every audio format (FLAC, Ogg, Opus, M4A, WAV...), not "
                       "only MP3."));
    const QCommandLineOption play(
        QStringLiteral("play"),
        QStringLiteral("Start the show of the folders given here as soon as the window is up."));
    const QCommandLineOption volume(
        QStringLiteral("volume"),
        QStringLiteral("The music's volume for this run, from 0 to 100 (the window's is kept)."),
        QStringLiteral("0-100"));
    const QCommandLineOption replayGain(
        QStringLiteral("replaygain"),
        QStringLiteral("Even out the tracks' loudness by their ReplayGain tags: off (the "
                       "default), track, or album."),
        QStringLiteral("off|track|album"));
    for (const QCommandLineOption* option :
         {&help, &version, &music, &shufflePictures, &noShufflePictures, &shuffleMusic,
          &noShuffleMusic, &allAudio, &play, &volume, &replayGain}) {
        parser.addOption(*option);
    }
    const ShowOptionFlags showFlags;
    showFlags.addTo(parser);
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("A folder of pictures to show."),
                                 QStringLiteral("[FOLDER...]"));

    QStringList arguments;
    // The first argument is kept, because the parser takes the first entry as the program's name
    // and skips it.
    for (int i = 0; i < argc && argv[i]; ++i) {
        arguments.append(fromBytes(argv[i]));
    }
    if (arguments.isEmpty()) {
        arguments.append(QString::fromLatin1(kProgram));
    }
    // parse() only reports, where process() would print and exit by itself and would need an
    // application object.
    if (!parser.parse(arguments)) {
        // Qt's texts end in a full stop, GNU's do not.
        std::string message = toBytes(parser.errorText());
        if (!message.empty() && message.back() == '.') {
            message.pop_back();
        }
        if (!message.empty()) {
            // Only the first letter changes: "Unknown option 'X'." becomes "unknown option 'X'".
            // The cast is needed because tolower is undefined for negative char values.
            message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
        }
        return usageError(message);
    }

    CommandLine out;
    if (parser.isSet(help)) {
        out.exit = true;
        std::string text = toBytes(parser.helpText());
        // The program's name as a user types it, not the path it was started
        // by (nor Qt's placeholder when there is no application object yet).
        const std::string usage = "Usage: ";
        // rfind from position 0 tests only whether the text begins with this word. "Usage:
        // /usr/bin/foldershow [options]" becomes "Usage: foldershow [options]"; a help text that
        // begins otherwise is left as it is.
        if (text.rfind(usage, 0) == 0) {
            const auto end = text.find(' ', usage.size());
            if (end != std::string::npos) {
                text.replace(usage.size(), end - usage.size(), kProgram);
            }
        }
        // Help that was asked for is no error: it goes to standard output and the status stays 0.
        out.toStdout = text;
        return out;
    }
    if (parser.isSet(version)) {
        out.exit = true;
        out.toStdout = std::string(kProgram) + " " + FOLDERSHOW_VERSION + "\n";
        return out;
    }

    LaunchOptions& options = out.options;
    for (const QString& folder : parser.positionalArguments()) {
        options.pictureFolders.push_back(toBytes(folder));
    }
    // values() gives each --music folder in the order given, where value() would give just the
    // last.
    for (const QString& folder : parser.values(music)) {
        options.musicFolders.push_back(toBytes(folder));
    }
    // The last of two contrary options wins, as with other GNU tools.
    for (const QString& name : parser.optionNames()) {
        // optionNames() lists the options in the order they were typed, repeats included, so each
        // assignment here overwrites the earlier one. With neither of a pair given, the field is
        // left as LaunchOptions made it.
        if (name == shufflePictures.names().constFirst()) {
            options.shufflePictures = true;
        } else if (name == noShufflePictures.names().constFirst()) {
            options.shufflePictures = false;
        } else if (name == shuffleMusic.names().constFirst()) {
            options.shuffleMusic = true;
        } else if (name == noShuffleMusic.names().constFirst()) {
            options.shuffleMusic = false;
        }
    }
    if (parser.isSet(allAudio)) {
        options.allAudio = true;
    }
    options.play = parser.isSet(play);
    if (const std::string problem = showFlags.read(parser, options.show); !problem.empty()) {
        CommandLine failed;
        failed.exit = true;
        failed.status = kUsageStatus;
        failed.toStderr = std::string(kProgram) + ": " + problem + "\n";
        return failed;
    }
    if (parser.isSet(volume)) {
        // toInt returns 0 for text it cannot read, such as "abc", "50.5" or a number too large for
        // an int. Only this flag tells those from a real "0", which is a valid volume.
        bool whole = false;
        const QString given = parser.value(volume);
        const int percent = given.toInt(&whole);
        if (!whole || percent < 0 || percent > 100) {
            return usageError("--volume takes a whole number from 0 to 100, not '" +
                              toBytes(given) + "'");
        }
        options.volume = percent;
    }
    if (parser.isSet(replayGain)) {
        const QString given = parser.value(replayGain);
        // The words are compared exactly, so "Track" is refused.
        if (given == QLatin1String("off")) {
            options.replayGain = ReplayGain::Off;
        } else if (given == QLatin1String("track")) {
            options.replayGain = ReplayGain::Track;
        } else if (given == QLatin1String("album")) {
            options.replayGain = ReplayGain::Album;
        } else {
            return usageError("--replaygain takes off, track or album, not '" + toBytes(given) +
                              "'");
        }
    }
    // The first entry is the program's name, so anything beyond it counts as a request. When this
    // is true, applicationMain hands the options to the delegate from the event loop.
    out.anythingAsked = arguments.size() > 1;

    // The disk is looked at last, once the options are known to be sound. Picture folders come
    // before music folders, and the first bad one ends the run, named by the bytes the user typed.
    for (const auto* folders : {&options.pictureFolders, &options.musicFolders}) {
        for (const std::string& folder : *folders) {
            const std::string problem = folderProblem(folder);
            if (!problem.empty()) {
                CommandLine failed;
                failed.exit = true;
                failed.status = kUsageStatus;
                failed.toStderr = std::string(kProgram) + ": " + folder + ": " + problem + "\n";
                return failed;
            }
        }
    }
    return out;
}

} // namespace platform::qt
