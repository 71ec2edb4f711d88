/*
 * Gives the view's hooks their do-nothing defaults and passes its operations on to the attached
 * ViewHost. Without a host, the operations fall back on the view's own fields, or do nothing and
 * return false or an empty list. The host is a plain pointer that is not deleted here, so it must
 * stay alive until it is detached.
 */
#include "platform/view.h"

namespace platform {

void View::drawRect(GraphicsContext& /*context*/, const Rect& /*dirtyRect*/) {}
void View::mouseDown(const MouseEvent& /*event*/) {}
void View::mouseUp(const MouseEvent& /*event*/) {}
void View::mouseDragged(const MouseEvent& /*event*/) {}
void View::keyDown(const KeyEvent& /*event*/) {}
bool View::acceptsFirstResponder() {
    return false;
}
bool View::becomeFirstResponder() {
    return true;
}

void View::setHidden(bool hidden) {
    // Kept even with a host, so that isHidden() still has the last value set here once the host is
    // detached.
    m_hidden = hidden;
    if (m_host) {
        m_host->setHidden(hidden);
    }
}

bool View::isHidden() const {
    return m_host ? m_host->isHidden() : m_hidden;
}

void View::display() {
    if (m_host) {
        m_host->display();
    }
}

Rect View::bounds() const {
    if (m_host) {
        return m_host->bounds();
    }
    // The origin is 0, 0 and not the frame's: drawing uses the view's own coordinates.
    return {0, 0, m_frame.width, m_frame.height};
}

bool View::enterFullScreenMode() {
    return m_host && m_host->enterFullScreenMode();
}

Rect View::fullScreenBounds() const {
    return m_host ? m_host->fullScreenBounds() : bounds();
}

void View::exitFullScreenMode() {
    if (m_host) {
        m_host->exitFullScreenMode();
    }
}

bool View::isInFullScreenMode() const {
    return m_host && m_host->isInFullScreenMode();
}

void View::setFullScreenScreen(const std::string& screen) {
    if (m_host) {
        m_host->setFullScreenScreen(screen);
    }
}

std::vector<std::string> View::screenNames() const {
    return m_host ? m_host->screenNames() : std::vector<std::string>{};
}

bool View::makeFirstResponder() {
    return m_host && m_host->makeFirstResponder();
}

void View::requestFrame() {
    if (m_host) {
        m_host->requestFrame();
    }
}

void View::cancelFrame() {
    if (m_host) {
        m_host->cancelFrame();
    }
}

} // namespace platform
