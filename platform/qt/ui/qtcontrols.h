#pragma once

// The layout's controls as the delegate sees them.

#include "platform/controls.h"

#include <QLabel>
#include <QPointer>
#include <QSlider>

class QAbstractButton;
class QCheckBox;

class QWidget;

namespace platform::qt {

// The controls of a Qt layout as the delegate sees them. Each refers to its
// widget without owning it; once the widget is gone it reads as empty.

class QtButton : public platform::Button {
public:
    explicit QtButton(QAbstractButton* button) : m_button(button) {}
    std::string title() const override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    void takeFocus() override;
    QAbstractButton* widget() const { return m_button; }

private:
    QPointer<QAbstractButton> m_button;
};

class QtCheckbox : public platform::Checkbox {
public:
    explicit QtCheckbox(QCheckBox* box) : m_box(box) {}
    std::string title() const override;
    int state() const override;
    void setState(int state) override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    QCheckBox* widget() const { return m_box; }

private:
    QPointer<QCheckBox> m_box;
};

class QtSlider : public platform::Slider {
public:
    explicit QtSlider(QSlider* slider) : m_slider(slider) {}
    std::string title() const override;
    int intValue() const override;
    void setIntValue(int value) override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;

private:
    QPointer<QSlider> m_slider;
};

class QtLabel : public platform::Label {
public:
    explicit QtLabel(QLabel* label) : m_label(label) {}
    void setStringValue(const std::string& text) override;
    std::string stringValue() const override;
    void setToolTip(const std::string& text) override;
    std::string toolTip() const override;
    QLabel* widget() const { return m_label; }

private:
    QPointer<QLabel> m_label;
    std::string m_toolTip;
};

// Gives the widget the keyboard focus of its window, with the focus ring
// drawn as after a Tab: styles draw the ring only once the keyboard has moved
// the focus in that window.
void focusWithRing(QWidget* widget);

class QtWindow : public platform::Window {
public:
    explicit QtWindow(QWidget* window) : m_window(window) {}
    std::string title() const override;
    QWidget* widget() const { return m_window; }

private:
    QPointer<QWidget> m_window;
};

} // namespace platform::qt
