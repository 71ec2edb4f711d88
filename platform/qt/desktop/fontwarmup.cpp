#include "platform/qt/desktop/fontwarmup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

namespace platform::qt {

WarmUp warmUpFonts() {
    return WarmUp(
        [] {
            // fontconfig takes whichever of two concurrent loads finishes
            // first.
            FcInit();
        },
        [] {
            // The database is shared by every thread; the font engine loaded
            // here is this thread's own, but loading it looks up the font's
            // fallbacks, which the database keeps for all.
            QFontDatabase::families();
            QFontMetrics(QGuiApplication::font()).height();
        });
}

} // namespace platform::qt
