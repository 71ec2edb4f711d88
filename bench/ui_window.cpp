// The application's main window built from its layout and shown, with none of
// the application behind it: the second baseline of the start-up figure, which
// tells what the window's widgets cost from what the application adds. Like
// the application, it keeps Qt's image-format plugins out, which Qt would
// otherwise load, every one, for the menu bar's icon.
#include "platform/qt/images/imagepluginguard.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    platform::qt::refuseImagePlugins();
    QApplication app(argc, argv);
    QMainWindow window;
    Ui::MainWindow layout;
    layout.setupUi(&window);
    window.show();
    return QApplication::exec();
}
