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
#include <sys/stat.h>
#include <unistd.h>

#ifndef FOLDERSHOW_VERSION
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
    return QString::fromLatin1(arg);
}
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

CommandLine usageError(const std::string& message) {
    CommandLine out;
    out.exit = true;
    out.status = kUsageStatus;
    out.toStderr = std::string(kProgram) + ": " + message + "\nTry '" + kProgram +
                   " --help' for more information.\n";
    return out;
}

} // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the pictures of the given folders full screen, one a second, while "
                       "the music of the --music folders plays."));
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
    for (const QCommandLineOption* option :
         {&help, &version, &music, &shufflePictures, &noShufflePictures, &shuffleMusic,
          &noShuffleMusic, &allAudio, &play}) {
        parser.addOption(*option);
    }
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("A folder of pictures to show."),
                                 QStringLiteral("[FOLDER...]"));

    QStringList arguments;
    for (int i = 0; i < argc && argv[i]; ++i) {
        arguments.append(fromBytes(argv[i]));
    }
    if (arguments.isEmpty()) {
        arguments.append(QString::fromLatin1(kProgram));
    }
    if (!parser.parse(arguments)) {
        // Qt's texts end in a full stop, GNU's do not.
        std::string message = toBytes(parser.errorText());
        if (!message.empty() && message.back() == '.') {
            message.pop_back();
        }
        if (!message.empty()) {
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
        if (text.rfind(usage, 0) == 0) {
            const auto end = text.find(' ', usage.size());
            if (end != std::string::npos) {
                text.replace(usage.size(), end - usage.size(), kProgram);
            }
        }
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
    for (const QString& folder : parser.values(music)) {
        options.musicFolders.push_back(toBytes(folder));
    }
    // The last of two contrary options wins, as with other GNU tools.
    for (const QString& name : parser.optionNames()) {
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
    out.anythingAsked = arguments.size() > 1;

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
