#include "platform/application.h"

#include "platform/qt/imagepluginguard.h"
#include "platform/qt/mainwindowassembly.h"
#include "platform/qt/realservices.h"

#include <QApplication>
#include <QIcon>

// Outside any namespace, as Qt's resource initialiser must be; the icon is
// compiled into a static library, which the linker would otherwise leave out.
static void initIconResource() {
    Q_INIT_RESOURCE(foldershow);
}

namespace platform {

int applicationMain(int argc, char** argv, const ApplicationParts& parts) {
    // Qt 6.4's FFmpeg media back end crashes when there is no sound device.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    }
    qt::refuseImagePlugins();
    QCoreApplication::setApplicationName(QStringLiteral("foldershow"));
    QGuiApplication::setDesktopFileName(QStringLiteral("foldershow"));

    QApplication application(argc, argv);
    initIconResource();
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("foldershow"), QIcon(QStringLiteral(":/foldershow.svg"))));

    const qt::RealServices services;
    qt::MainWindowAssembly assembly(parts);
    return assembly.run();
}

} // namespace platform
