// The pointer hidden and shown over the whole application.

#include "platform/qt/ui/qtpointer.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace platform::qt {

namespace {

bool haveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

void QtPointer::hide() {
    // Qt stacks override cursors; hides are not counted, so push only one.
    if (m_hidden || !haveGuiApplication()) {
        return;
    }
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    m_hidden = true;
}

void QtPointer::unhide() {
    if (!haveGuiApplication()) {
        return;
    }
    // One unhide shows the pointer, whatever was stacked on top of the blank.
    while (QGuiApplication::overrideCursor()) {
        QGuiApplication::restoreOverrideCursor();
    }
    m_hidden = false;
}

} // namespace platform::qt
