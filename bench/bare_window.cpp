// The least a Qt Widgets program does to put a window up: the baseline of
// start_ratio_vs_bare_qt.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(640, 480);
    window.show();
    return QApplication::exec();
}
