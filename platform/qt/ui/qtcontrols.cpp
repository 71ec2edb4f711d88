// The layout's buttons, switches and labels as the delegate sees them.

#include "platform/qt/ui/qtcontrols.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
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

namespace {

QString lossyText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

void QtButton::setEnabled(bool enabled) {
    if (m_button) {
        m_button->setEnabled(enabled);
    }
}

bool QtButton::isEnabled() const {
    return m_button && m_button->isEnabled();
}

void QtButton::setHidden(bool hidden) {
    if (m_button) {
        m_button->setHidden(hidden);
    }
}

bool QtButton::isHidden() const {
    return !m_button || m_button->isHidden();
}

void QtButton::takeFocus() {
    focusWithRing(m_button);
}

void QtCheckbox::setEnabled(bool enabled) {
    if (m_box) {
        m_box->setEnabled(enabled);
    }
}

bool QtCheckbox::isEnabled() const {
    return m_box && m_box->isEnabled();
}

void QtCheckbox::setHidden(bool hidden) {
    if (m_box) {
        m_box->setHidden(hidden);
    }
}

bool QtCheckbox::isHidden() const {
    return !m_box || m_box->isHidden();
}

std::string QtSlider::title() const {
    return m_slider ? m_slider->accessibleName().toStdString() : std::string();
}

int QtSlider::intValue() const {
    return m_slider ? m_slider->value() : 0;
}

void QtSlider::setIntValue(int value) {
    if (m_slider) {
        const QSignalBlocker quiet(m_slider.data());
        m_slider->setValue(value);
    }
}

void QtSlider::setEnabled(bool enabled) {
    if (m_slider) {
        m_slider->setEnabled(enabled);
    }
}

bool QtSlider::isEnabled() const {
    return m_slider && m_slider->isEnabled();
}

// Folder and file names are shown as they are: a name that looks like markup
// is not read as markup.
void QtLabel::setStringValue(const std::string& text) {
    if (m_label) {
        m_label->setTextFormat(Qt::PlainText);
        m_label->setText(lossyText(text));
    }
}

std::string QtLabel::stringValue() const {
    return m_label ? m_label->text().toStdString() : std::string();
}

// A tooltip has no plain-text mode: one that looks like markup is read as
// markup. So the text goes in escaped, as markup of its own.
void QtLabel::setToolTip(const std::string& text) {
    m_toolTip = text;
    if (!m_label) {
        return;
    }
    if (text.empty()) {
        m_label->setToolTip({});
        return;
    }
    QString escaped = lossyText(text).toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    m_label->setToolTip(QStringLiteral("<p style=\"white-space:pre\">") + escaped +
                        QStringLiteral("</p>"));
}

std::string QtLabel::toolTip() const {
    return m_toolTip;
}

void focusWithRing(QWidget* widget) {
    if (!widget || !widget->isEnabled()) {
        return;
    }
    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    widget->setFocus(Qt::TabFocusReason);
    widget->update();
}

std::string QtWindow::title() const {
    return m_window ? m_window->windowTitle().toStdString() : std::string();
}

} // namespace platform::qt
