#include "platform/qt/qtcontrols.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>

namespace platform::qt {

namespace {

// The text a person reads: a mnemonic's marker is not part of it, and "&&"
// stands for one ampersand.
std::string visibleText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
        }
        shown.append(text[i]);
    }
    return shown.toStdString();
}

} // namespace

std::string QtButton::title() const {
    return m_button ? visibleText(m_button->text()) : std::string();
}

std::string QtCheckbox::title() const {
    return m_box ? visibleText(m_box->text()) : std::string();
}

int QtCheckbox::state() const {
    return m_box && m_box->isChecked() ? kOn : kOff;
}

void QtCheckbox::setState(int state) {
    if (!m_box) {
        return;
    }
    // The box's action follows its state changes; one made from code must
    // not send it.
    const QSignalBlocker quiet(m_box.data());
    m_box->setChecked(state != kOff);
}

std::string QtWindow::title() const {
    return m_window ? m_window->windowTitle().toStdString() : std::string();
}

} // namespace platform::qt
