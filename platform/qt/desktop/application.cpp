// The program's start: command line, display check, Qt, the services and
// the window, then the event loop.

#include "platform/application.h"

#include "platform/qt/desktop/commandline.h"
#include "platform/qt/desktop/displaycheck.h"
#include "platform/qt/desktop/fontwarmup.h"
#include "platform/qt/desktop/mprisservice.h"
#include "platform/qt/desktop/platformwarmup.h"
#include "platform/qt/desktop/quitsignals.h"
#include "platform/qt/images/imagepluginguard.h"
#include "platform/qt/runtime/realservices.h"
#include "platform/qt/ui/afterfirstpaint.h"
#include "platform/qt/ui/deferredstyleicons.h"
#include "platform/qt/ui/mainwindowassembly.h"
#include "platform/qt/ui/screens.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

// Outside any namespace, as Qt's resource initialiser must be; the icon is
// compiled into a static library, which the linker would otherwise leave out.
static void initIconResource() {
    Q_INIT_RESOURCE(foldershow);
}

namespace platform {

namespace {

void writeAll(std::FILE* stream, const std::string& text) {
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
}

} // namespace

int applicationMain(int argc, char** argv, const ApplicationParts& parts) {
    const qt::CommandLine commandLine = qt::readCommandLine(argc, argv);
    if (commandLine.exit) {
        writeAll(stdout, commandLine.toStdout);
        writeAll(stderr, commandLine.toStderr);
        return commandLine.status;
    }

    // On a Wayland session Qt 6.4 takes its Wayland platform by itself
    // (WAYLAND_DISPLAY set, the plugin installed), with X as its fallback.
    if (const std::string missing = qt::missingDisplay(); !missing.empty()) {
        writeAll(stderr, missing);
        return qt::kNoDisplayStatus;
    }
    qt::WarmUp platformLoads = qt::warmUpPlatform();
    qt::WarmUp fonts = qt::warmUpFonts();
    qt::WarmUp sessionBus = qt::warmUpSessionBus();
    qt::refuseImagePlugins();
    QCoreApplication::setApplicationName(QStringLiteral("foldershow"));
    QGuiApplication::setDesktopFileName(QStringLiteral("foldershow"));

    // The command line is ours alone: Qt is given only the program's name, so
    // that a folder called, say, "-reverse" is never taken for one of Qt's
    // own options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    qt::DisplayFailureGuard guard;
    QApplication application(qtArgc, qtArgv);
    guard.release();
    qt::WarmUp::WhileApplicationLives platformWhileApplicationLives(platformLoads);
    const qt::WarmUp::WhileApplicationLives fontsWhileApplicationLives(fonts);
    const qt::WarmUp::WhileApplicationLives sessionBusWhileApplicationLives(sessionBus);
    QApplication::setStyle(qt::desktopStyleWithDeferredIcons());
    initIconResource();
    // Only now are the screens known.
    if (const std::optional<std::string>& screen = commandLine.options.show.screen) {
        if (const std::string problem = qt::noSuchScreen(*screen); !problem.empty()) {
            writeAll(stderr, "foldershow: " + problem + "\n");
            return qt::kUsageStatus;
        }
    }
    // The icon theme's lookup and the drawing of the icon at every size the
    // window manager asks for cost more than the rest of the window: they
    // wait until the window is up.
    qt::afterFirstPaint([] {
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("foldershow"),
                                                     QIcon(QStringLiteral(":/foldershow.svg"))));
    });

    const qt::RealServices services;
    // The window is shown as soon as it is made, with its first cursor: the
    // reading of the cursor's settings ends first.
    platformWhileApplicationLives.finish();
    qt::MainWindowAssembly assembly(parts);
    const qt::QuitSignals quitSignals([&assembly] { assembly.quitAction().trigger(); });
    // The desktop's media controls: the delegate offers them at launch.
    qt::MprisService mpris(
        [&assembly] {
            QMainWindow& window = assembly.window();
            window.showNormal();
            window.raise();
            window.activateWindow();
        },
        [&assembly] { assembly.quitAction().trigger(); });
    Services withMedia = platform::services();
    withMedia.media = &mpris;
    const Services withoutMedia = installServices(withMedia);
    if (commandLine.anythingAsked) {
        // Queued: it runs from the event loop, once run() has launched.
        QTimer::singleShot(0, &assembly, [&assembly, options = commandLine.options] {
            assembly.delegate().applicationOpenOptions(options);
        });
    }
    const int status = assembly.run();
    mpris.stop();
    installServices(withoutMedia);
    return status;
}

} // namespace platform
