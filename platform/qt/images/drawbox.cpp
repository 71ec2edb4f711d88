// Drawing sizes as whole pixels; the screen's size.

#include "platform/qt/images/drawbox.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace platform::qt {

QSize boxOf(Size size) {
    auto side = [](double v) {
        // Written negated so that NaN, too, gives 1.
        if (!(v >= 1.0)) {
            return 1;
        }
        // Capped before the cast, which is undefined beyond int's range; 100.2 gives 101.
        return static_cast<int>(std::ceil(std::min(v, 1.0e6)));
    };
    return {side(size.width), side(size.height)};
}

QSize screenBox() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // QScreen's size is in logical pixels: 1280 x 720 at ratio 1.5 gives 1920 x 1080.
        return (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
    }
    return {};
}

} // namespace platform::qt
