/*
 * Runs two callbacks one after the other on a single thread, with a wait between them that
 * release() ends. The first call of release() decides whether the second callback runs: the guard
 * object passes true, the WarmUp destructor false, and later calls change nothing. join() may be
 * repeated, so finish() and both destructors can each call it.
 */
#include "platform/qt/desktop/warmup.h"

#include <utility>

namespace platform::qt {

WarmUp::WarmUp(std::function<void()> beforeApplication, std::function<void()> withApplication)
    : m_withApplication(std::move(withApplication)),
      m_thread([this, before = std::move(beforeApplication)] { run(before); }) {}

WarmUp::~WarmUp() {
    release(false);
    join();
}

WarmUp::WhileApplicationLives::WhileApplicationLives(WarmUp& warmUp) : m_warmUp(warmUp) {
    m_warmUp.release(true);
}

WarmUp::WhileApplicationLives::~WhileApplicationLives() {
    m_warmUp.join();
}

void WarmUp::WhileApplicationLives::finish() {
    m_warmUp.join();
}

void WarmUp::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void WarmUp::release(bool applicationUp) {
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

void WarmUp::run(const std::function<void()>& beforeApplication) {
    if (beforeApplication) {
        beforeApplication();
    }
    bool applicationUp = false;
    {
        std::unique_lock lock(m_mutex);
        // The predicate also covers a release() that came before this wait began, whose
        // notification no one heard.
        m_changed.wait(lock, [this] { return m_released; });
        applicationUp = m_applicationUp;
    }
    if (applicationUp && m_withApplication) {
        m_withApplication();
    }
}

} // namespace platform::qt
