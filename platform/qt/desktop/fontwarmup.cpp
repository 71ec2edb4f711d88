#include "platform/qt/desktop/fontwarmup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

namespace platform::qt {

FontWarmUp::FontWarmUp() : m_thread([this] { run(); }) {}

FontWarmUp::~FontWarmUp() {
    release(false);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

FontWarmUp::WhileApplicationLives::WhileApplicationLives(FontWarmUp& warmUp) : m_warmUp(warmUp) {
    m_warmUp.release(true);
}

FontWarmUp::WhileApplicationLives::~WhileApplicationLives() {
    if (m_warmUp.m_thread.joinable()) {
        m_warmUp.m_thread.join();
    }
}

void FontWarmUp::release(bool applicationUp) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_released) {
            return;
        }
        m_released = true;
        m_applicationUp = applicationUp;
    }
    m_changed.notify_one();
}

void FontWarmUp::run() {
    // fontconfig takes whichever of two concurrent loads finishes first.
    FcInit();
    bool applicationUp = false;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
        applicationUp = m_applicationUp;
    }
    if (!applicationUp) {
        return;
    }
    // The database is shared by every thread; the font engine loaded here is
    // this thread's own, but loading it looks up the font's fallbacks, which
    // the database keeps for all.
    QFontDatabase::families();
    QFontMetrics(QGuiApplication::font()).height();
}

} // namespace platform::qt
